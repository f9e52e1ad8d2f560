// The pass alone, without the file system: each way of scanning this
// processor runs, on damaged random bytes and on damaged text, read from
// memory and written to a chunk that is thrown away. The input is a stretch
// of 32 blocks served over and over, so that it stays in the cache as the
// blocks a job reads do. Prints the median of seven runs of each, in GB/s
// of input.
//
//   quelvara_scan_bench [MiB]   (default 256)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "repair/files/file_api.h"
#include "repair/files/safe_output.h"
#include "repair/plain/byte_reader.h"
#include "repair/plain/fast_pass.h"
#include "repair/plain/repair_state.h"

namespace quelvara {
namespace {

// Reads come from memory without a copy; writes are lent a chunk and
// thrown away.
class MemoryPassFiles : public FileApi {
 public:
  MemoryPassFiles(const std::vector<std::uint8_t>& input, std::size_t total)
      : input_(input), total_(total) {}
  void Rewind() { at_ = 0; }

  int OpenForReading(const std::string&, FileHandle* handle) override { *handle = 3; return 0; }
  int CreateTemporary(const std::string&, const std::string&, std::string* path,
                      FileHandle* handle) override {
    *path = "/dev/null";
    *handle = 4;
    return 0;
  }
  int CreateUnnamed(const std::string&, FileHandle*) override { return EOPNOTSUPP; }
  int LinkTemporary(FileHandle, const std::string&, const std::string&, std::string*) override {
    return EOPNOTSUPP;
  }
  // Every read is of a whole block at a block's start, from the stretch.
  int Read(FileHandle, std::uint8_t* buffer, std::size_t count, std::size_t* delivered) override {
    const std::uint8_t* data = nullptr;
    ReadView(3, count, &data, delivered);
    std::memcpy(buffer, data, *delivered);
    return 0;
  }
  bool ViewsReads(FileHandle) override { return true; }
  int ReadView(FileHandle, std::size_t count, const std::uint8_t** data,
               std::size_t* delivered) override {
    *delivered = std::min(count, total_ - at_);
    *data = input_.data() + at_ % input_.size();
    at_ += *delivered;
    return 0;
  }
  int Write(FileHandle, const std::uint8_t*, std::size_t) override { return 0; }
  std::uint8_t* WriteSpace(FileHandle, std::size_t count) override {
    space_.resize(std::max(space_.size(), count));
    return space_.data();
  }
  int CommitWrite(FileHandle, std::size_t) override { return 0; }
  int Measure(FileHandle, std::int64_t* size) override {
    *size = static_cast<std::int64_t>(total_);
    return 0;
  }
  int Inspect(FileHandle, FileStatus* status) override { *status = {}; return 0; }
  int InspectName(const std::string&, FileStatus*) override { return ENOENT; }
  int SetPermissions(FileHandle, std::uint32_t) override { return 0; }
  int SetTimes(FileHandle, const FileTime&, const FileTime&) override { return 0; }
  int Close(FileHandle) override { return 0; }
  int Rename(const std::string&, const std::string&) override { return 0; }
  int RenameNoReplace(const std::string&, const std::string&) override { return 0; }
  int Remove(const std::string&) override { return 0; }

 private:
  const std::vector<std::uint8_t>& input_;
  std::size_t total_;
  std::size_t at_ = 0;
  std::vector<std::uint8_t> space_;
};

double SecondsOfPass(const std::vector<std::uint8_t>& input, std::size_t total,
                     ScanMethod method) {
  MemoryPassFiles files(input, total);
  static RepairState state;
  state.Files = &files;
  ResetReader(state);
  state.InputHandle = 3;
  state.InputSize = static_cast<std::int64_t>(total);
  state.InputPosition = 0;
  SafeOutput output(files, "/x/out");
  if (output.Create() != 0) std::abort();
  std::int64_t written = 0;
  DamageCounts counts;
  const auto start = std::chrono::steady_clock::now();
  if (RunFastPass(state, output, nullptr, &written, &counts, method).error != 0) std::abort();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count();
}

}  // namespace
}  // namespace quelvara

int main(int argc, char** argv) {
  using quelvara::ScanMethod;
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  std::mt19937 random(1);
  const std::size_t stretch = std::size_t{32} * quelvara::ReadChunkSize;
  std::vector<std::uint8_t> randomBytes, text;
  while (randomBytes.size() < stretch) {
    const auto b = static_cast<std::uint8_t>(random());
    if (b == 0x0A) randomBytes.push_back(0x0D);
    randomBytes.push_back(b);
  }
  while (text.size() < stretch) {
    const std::size_t length = 28 + random() % 20;
    for (std::size_t i = 0; i < length; ++i) {
      text.push_back(i % 6 == 5 ? ' ' : static_cast<std::uint8_t>('a' + random() % 26));
    }
    text.push_back(0x0D);
    text.push_back(0x0A);
  }
  randomBytes.resize(stretch);
  text.resize(stretch);
  const struct {
    const char* name;
    ScanMethod method;
  } methods[] = {{"portable", ScanMethod::kPortable},
                 {"avx2", ScanMethod::kAvx2},
                 {"avx512bw", ScanMethod::kAvx512},
                 {"compress", ScanMethod::kCompress}};
  std::printf("%-9s %12s %12s\n", "scan", "random GB/s", "text GB/s");
  for (const auto& m : methods) {
    if (!quelvara::ScanMethodSupported(m.method)) {
      std::printf("%-9s %12s %12s\n", m.name, "-", "-");
      continue;
    }
    double rates[2];
    int k = 0;
    for (const auto* input : {&randomBytes, &text}) {
      std::vector<double> runs;
      for (int i = 0; i < 7; ++i) runs.push_back(quelvara::SecondsOfPass(*input, mib << 20, m.method));
      std::sort(runs.begin(), runs.end());
      rates[k++] = static_cast<double>(mib << 20) / runs[3] / 1e9;
    }
    std::printf("%-9s %12.2f %12.2f\n", m.name, rates[0], rates[1]);
  }
  return 0;
}
