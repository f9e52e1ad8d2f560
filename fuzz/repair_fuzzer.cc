// libFuzzer target: runs a whole repair job on arbitrary bytes through the
// in-memory file layer and checks what it produced (the copy, the size of
// every write and every progress report) against the reference model and
// against the byte-at-a-time pass the engine's pass must match. The
// fuzzer's input is read as a small header and a body:
//
//   byte 0      flags: bits 0-1 what fills the padding, bit 2 inject a fault,
//               bit 3 let the state serve another job first, bit 4 put
//               padding before the body
//   byte 1      which block or chunk edge the padding reaches (kEdges)
//   byte 2      a signed offset from that edge, so that the body lands on
//               and around the edges, far beyond the fuzzer's usual sizes
//   byte 3      the call to fail (when bit 2 is set), counted from 0
//   byte 4      how it fails
//   the rest    the body, placed after the padding
//
// Shorter inputs are used whole as the file. With a fault injected, the job
// must fail and leave the input, an earlier copy and the folder as they
// were, with every handle closed; the same state must then repair the file
// correctly.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "repair/files/output_path.h"
#include "repair/files/safe_output.h"
#include "repair/plain/byte_reader.h"
#include "repair/plain/repair_job.h"
#include "repair/plain/repair_state.h"
#include "repair/testing/byte_pass.h"
#include "repair/testing/fault_injecting_file_api.h"
#include "repair/testing/memory_file_api.h"
#include "repair/testing/reference_model.h"

namespace {

using quelvara::RepairFile;
using quelvara::RepairResult;
using quelvara::RepairState;
using quelvara::testing::Bytes;
using quelvara::testing::ExpectedJob;
using quelvara::testing::Fault;
using quelvara::testing::FaultInjectingFileApi;
using quelvara::testing::MemoryFileApi;

constexpr std::size_t kHeader = 5;
// Multiples of the read block (32760) and of the chunk limit (32757).
constexpr std::size_t kEdges[] = {0, 32757, 32760, 65514, 65520, 98271, 98280};
const std::string kInput = "/f/tema.mp3";
const std::string kOutput = "/f/tema-fix.mp3";
const Bytes kPrevious = {'o', 'l', 'd'};

#define CHECK(condition)                                                        \
  do {                                                                          \
    if (!(condition)) {                                                         \
      std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #condition); \
      std::abort();                                                             \
    }                                                                           \
  } while (0)

Bytes MakeFile(const std::uint8_t* data, std::size_t size, std::uint8_t flags) {
  if (size < kHeader) return Bytes(data, data + size);
  std::size_t padding = 0;
  if (flags & 16) {
    const long edge = static_cast<long>(kEdges[data[1] % std::size(kEdges)]);
    const long at = edge + static_cast<std::int8_t>(data[2]);
    padding = at > 0 ? static_cast<std::size_t>(at) : 0;
  }
  const Bytes body(data + kHeader, data + size);
  Bytes file(padding + body.size(), 'x');
  switch (flags & 3) {
    case 1:  // the body over and over
      for (std::size_t i = 0; !body.empty() && i < padding; i += body.size()) {
        std::copy_n(body.begin(), std::min(body.size(), padding - i), file.begin() + i);
      }
      break;
    case 2:  // CR LF pairs
      for (std::size_t i = 0; i < padding; i += 2) file[i] = 0x0D;
      for (std::size_t i = 1; i < padding; i += 2) file[i] = 0x0A;
      break;
    case 3:
      std::fill_n(file.begin(), padding, 0x0D);
      break;
    default: break;
  }
  std::copy(body.begin(), body.end(), file.begin() + padding);
  return file;
}

struct Run {
  RepairResult result;
  std::vector<int> reports;
};

Run RunJob(RepairState& state, quelvara::FileApi& files) {
  Run run;
  run.result = RepairFile(state, files, kInput, quelvara::MakeOutputPath(kInput),
                          [&](const quelvara::Progress& p) { run.reports.push_back(p.percent); });
  return run;
}

void CheckGoodJob(const Run& run, const MemoryFileApi& memory, std::size_t firstCall,
                  const Bytes& file, const ExpectedJob& expected) {
  CHECK(run.result.ok);
  CHECK(run.result.outputPath == kOutput);
  CHECK(run.result.inputSize == static_cast<std::int64_t>(file.size()));
  CHECK(run.result.outputSize == static_cast<std::int64_t>(expected.output.size()));
  CHECK(memory.files.at(kOutput) == expected.output);
  CHECK(memory.files.at(kInput) == file);
  CHECK(memory.files.size() == 2);
  CHECK(memory.OpenHandles() == 0);
  CHECK(run.reports == expected.reports);
  std::vector<std::size_t> writes, reads;
  for (std::size_t i = firstCall; i < memory.calls.size(); ++i) {
    if (memory.calls[i].call == quelvara::testing::Call::kWrite) writes.push_back(memory.calls[i].count);
    if (memory.calls[i].call == quelvara::testing::Call::kRead) reads.push_back(memory.calls[i].count);
  }
  CHECK(writes == expected.writeSizes);
  const std::size_t blocks =
      (file.size() + quelvara::ReadChunkSize - 1) / quelvara::ReadChunkSize;
  CHECK(reads == std::vector<std::size_t>(blocks, quelvara::ReadChunkSize));
}

// What the byte-at-a-time pass does with `file`, opened as a job opens it.
struct BytePassRun {
  Bytes output;
  std::vector<std::size_t> writes, reads;
  std::vector<int> reports;
  std::int64_t written = 0;
  std::int64_t position = 0;
  std::uint8_t held = 0;
};

BytePassRun RunBytePass(const Bytes& file) {
  MemoryFileApi memory;
  memory.files[kInput] = file;
  RepairState state;
  state.Files = &memory;
  quelvara::ResetReader(state);
  CHECK(memory.OpenForReading(kInput, &state.InputHandle) == 0);
  quelvara::SafeOutput output(memory, kOutput);
  CHECK(output.Create() == 0);
  CHECK(memory.Measure(state.InputHandle, &state.InputSize) == 0);
  BytePassRun run;
  const quelvara::PassFailure failure = quelvara::testing::RunBytePass(
      state, output, [&](const quelvara::Progress& p) { run.reports.push_back(p.percent); }, &run.written);
  CHECK(failure.error == 0);
  run.output = memory.files.at(output.temporaryPath());
  run.writes = memory.WriteSizes();
  run.reads = memory.ReadSizes();
  run.position = state.InputPosition;
  run.held = state.HeldByte;
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t flags = size >= kHeader ? data[0] : 0;
  const bool injectFault = (flags & 4) != 0;
  const bool usedState = (flags & 8) != 0;
  const Bytes file = MakeFile(data, size, flags);
  const ExpectedJob expected = quelvara::testing::ReferenceRepair(file);

  RepairState state;
  if (usedState) {
    // Leave the buffers full of bytes the next job must never hand out.
    MemoryFileApi other;
    other.files["/o/x.mp3"] = Bytes(quelvara::ReadChunkSize + 3, 0x0D);
    CHECK(RepairFile(state, other, "/o/x.mp3", "/o/x-fix.mp3", nullptr).ok);
  }

  MemoryFileApi memory;
  memory.files[kInput] = file;
  memory.files[kOutput] = kPrevious;
  if (!injectFault) {
    const Run run = RunJob(state, memory);
    CheckGoodJob(run, memory, 0, file, expected);
    const BytePassRun bytes = RunBytePass(file);
    CHECK(memory.files.at(kOutput) == bytes.output);
    CHECK(memory.WriteSizes() == bytes.writes);
    CHECK(memory.ReadSizes() == bytes.reads);
    CHECK(run.reports == bytes.reports);
    CHECK(run.result.outputSize == bytes.written);
    CHECK(state.InputPosition == bytes.position);
    if (!file.empty()) CHECK(state.HeldByte == bytes.held);
    return 0;
  }

  static const int kErrors[] = {EIO, ENOSPC, EACCES, EDQUOT, EFBIG, EROFS};
  const std::uint8_t how = data[4];
  Fault fault;
  fault.kind = static_cast<Fault::Kind>((how >> 4) % 3);
  fault.error = kErrors[how % 6];
  FaultInjectingFileApi faulty(memory);
  faulty.FailAt(data[3] % 24, fault);
  const Run run = RunJob(state, faulty);
  if (faulty.InjectedFaults() == 0) {
    CheckGoodJob(run, memory, 0, file, expected);  // the job made fewer calls
    return 0;
  }
  CHECK(!run.result.ok);
  CHECK(run.result.failure.error != 0);
  CHECK(memory.files.at(kInput) == file);
  CHECK(memory.files.at(kOutput) == kPrevious);
  CHECK(memory.files.size() == 2);
  CHECK(memory.OpenHandles() == 0);
  CHECK(faulty.OpenHandles() == 0);

  // The same state then serves a good job.
  const std::size_t firstCall = memory.calls.size();
  CheckGoodJob(RunJob(state, memory), memory, firstCall, file, expected);
  return 0;
}
