// The buffered layer under a repair job: the job's own calls, reports and
// copy are those of a job on the layer below it, while the layer below sees
// only large reads and large aligned writes; a write that fails below fails
// the job as a write and leaves the earlier copy as it was.
#include "repair/buffered_file_api.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "repair/damage_check.h"
#include "repair/repair_job.h"
#include "repair/testing/fault_injecting_file_api.h"
#include "repair/testing/memory_file_api.h"

namespace quelvara {
namespace {

using testing::Bytes;
using testing::Call;
using testing::CallRecord;
using testing::Fault;
using testing::FaultInjectingFileApi;
using testing::MemoryFileApi;
using testing::Operation;

constexpr std::uint8_t kCR = 0x0D;
constexpr std::uint8_t kLF = 0x0A;
constexpr char kInput[] = "/m/in.mp3";
constexpr char kOutput[] = "/m/in-fix.mp3";

// Writes down the calls that reach it, in the words used for the in-memory
// layer's own record below.
class RecordingFileApi : public ForwardingFileApi {
 public:
  using ForwardingFileApi::ForwardingFileApi;
  std::vector<std::string> calls;

  int OpenForReading(const std::string& path, FileHandle* handle) override {
    calls.push_back("open " + path);
    return ForwardingFileApi::OpenForReading(path, handle);
  }
  int CreateTemporary(const std::string& folder, const std::string& stem, std::string* path,
                      FileHandle* handle) override {
    const int error = ForwardingFileApi::CreateTemporary(folder, stem, path, handle);
    calls.push_back("create " + *path);
    return error;
  }
  int CreateUnnamed(const std::string& folder, FileHandle* handle) override {
    calls.push_back("create unnamed in " + folder + "/");
    return ForwardingFileApi::CreateUnnamed(folder, handle);
  }
  int LinkTemporary(FileHandle handle, const std::string& folder, const std::string& stem,
                    std::string* path) override {
    const int error = ForwardingFileApi::LinkTemporary(handle, folder, stem, path);
    calls.push_back("link " + *path);
    return error;
  }
  int Read(FileHandle handle, std::uint8_t* buffer, std::size_t count,
           std::size_t* delivered) override {
    calls.push_back("read " + std::to_string(count));
    return ForwardingFileApi::Read(handle, buffer, count, delivered);
  }
  int Write(FileHandle handle, const std::uint8_t* buffer, std::size_t count) override {
    calls.push_back("write " + std::to_string(count));
    return ForwardingFileApi::Write(handle, buffer, count);
  }
  int Measure(FileHandle handle, std::int64_t* size) override {
    calls.push_back("measure");
    return ForwardingFileApi::Measure(handle, size);
  }
  int Close(FileHandle handle) override {
    calls.push_back("close");
    return ForwardingFileApi::Close(handle);
  }
  int Rename(const std::string& from, const std::string& to) override {
    calls.push_back("rename " + from);
    return ForwardingFileApi::Rename(from, to);
  }
  int Remove(const std::string& path) override {
    calls.push_back("remove " + path);
    return ForwardingFileApi::Remove(path);
  }
};

std::vector<std::string> Describe(const std::vector<CallRecord>& records) {
  std::vector<std::string> calls;
  for (const CallRecord& record : records) {
    switch (record.call) {
      case Call::kOpenForReading: calls.push_back("open " + record.path); break;
      case Call::kCreateTemporary: calls.push_back("create " + record.path); break;
      case Call::kRead: calls.push_back("read " + std::to_string(record.count)); break;
      case Call::kWrite: calls.push_back("write " + std::to_string(record.count)); break;
      case Call::kMeasure: calls.push_back("measure"); break;
      case Call::kClose: calls.push_back("close"); break;
      case Call::kRename: calls.push_back("rename " + record.path); break;
      case Call::kRemove: calls.push_back("remove " + record.path); break;
      case Call::kCreateUnnamed: calls.push_back("create unnamed in " + record.path); break;
      case Call::kLinkTemporary: calls.push_back("link " + record.path); break;
      // What the copy's name holds, and its permissions and times: asked of
      // the file as the writes left it, not part of the job's own sequence.
      case Call::kInspect:
      case Call::kInspectName:
      case Call::kSetPermissions:
      case Call::kSetTimes:
      case Call::kRenameNoReplace:
        break;
    }
  }
  return calls;
}

struct JobRun {
  RepairResult result;
  std::vector<int> reports;
  Bytes output;
};

JobRun RunJob(FileApi& files, MemoryFileApi& memory) {
  JobRun run;
  RepairState state;
  state.ReadBuffer.fill(0xEE);
  state.WriteBuffer.fill(0xEE);
  run.result = RepairFile(state, files, kInput, kOutput, [&](int p) { run.reports.push_back(p); });
  if (memory.files.count(kOutput) != 0) run.output = memory.files[kOutput];
  return run;
}

Bytes Damaged(std::mt19937& random, std::size_t size) {
  Bytes input;
  while (input.size() < size) {
    const auto b = static_cast<std::uint8_t>(random());
    if (b == kLF) input.push_back(kCR);
    input.push_back(b);
  }
  input.resize(size);
  return input;
}

Bytes TextLines(std::mt19937& random, std::size_t size) {
  Bytes input;
  while (input.size() < size) {
    for (std::size_t i = random() % 60; i > 0; --i) input.push_back('a' + random() % 26);
    if (random() % 9 == 0) input.push_back(kCR);  // now and then a CR CR LF
    input.push_back(kCR);
    input.push_back(kLF);
  }
  input.resize(size);
  return input;
}

struct Input {
  std::string name;
  Bytes bytes;
};

std::vector<Input> Inputs() {
  std::mt19937 random(20261218);
  std::vector<Input> inputs = {
      {"empty", {}},
      {"one byte", {'A'}},
      {"CR LF (a zero-byte chunk)", {kCR, kLF}},
      {"LF without CR", {'a', kLF, 'b'}},
  };
  for (std::size_t size : {std::size_t{100000}, std::size_t{3 * ReadChunkSize + 1},
                           std::size_t{1} << 20, (std::size_t{3} << 20) + 12345}) {
    inputs.push_back({"damaged, " + std::to_string(size), Damaged(random, size)});
    inputs.push_back({"text, " + std::to_string(size), TextLines(random, size)});
  }
  // Pairs at the start of each chunk's first block: the first chunk takes
  // 32757 bytes, a pair, and leaves room for nothing more.
  Bytes edges(2 * ReadChunkSize + 7, 'x');
  edges[WriteChunkLimit] = kCR, edges[WriteChunkLimit + 1] = kLF;
  edges[ReadChunkSize - 1] = kCR, edges[ReadChunkSize] = kLF;
  inputs.push_back({"pairs on the edges", edges});
  return inputs;
}

TEST(BufferedFileApiTest, JobMakesTheDirectLayersCallsAndTheLayerBelowSeesLargeOnes) {
  struct Blocks {
    std::size_t write;
    std::size_t read;
  };
  const Blocks blockSizes[] = {
      {BufferedFileApi::kDefaultBlock, BufferedFileApi::kDefaultBlock},
      {4096, 4096},        // smaller than a chunk: one chunk fills several blocks
      {100000, 65536},     // no multiple of a chunk or of a page
  };
  // The copy is made as a named temporary file or as an unnamed one: both
  // are buffered.
  for (const bool unnamed : {false, true})
  for (const Input& input : Inputs()) {
    MemoryFileApi direct;
    direct.unnamedFiles = unnamed;
    direct.files[kInput] = input.bytes;
    const JobRun expected = RunJob(direct, direct);
    ASSERT_TRUE(expected.result.ok);
    for (const Blocks& blocks : blockSizes) {
      SCOPED_TRACE(input.name + ", blocks " + std::to_string(blocks.write) + "/" +
                   std::to_string(blocks.read) + (unnamed ? ", unnamed copy" : ""));
      MemoryFileApi below;
      below.unnamedFiles = unnamed;
      below.files[kInput] = input.bytes;
      BufferedFileApi buffered(below, blocks.write, blocks.read);
      RecordingFileApi above(buffered);
      const JobRun run = RunJob(above, below);

      ASSERT_TRUE(run.result.ok);
      EXPECT_EQ(above.calls, Describe(direct.calls));
      EXPECT_EQ(run.reports, expected.reports);
      EXPECT_EQ(run.output, expected.output);
      EXPECT_EQ(run.result.outputSize, expected.result.outputSize);
      EXPECT_EQ(run.result.damage, expected.result.damage);
      EXPECT_EQ(below.OpenHandles(), 0u);

      // Below: reads of whole blocks, writes of whole blocks but the last,
      // so each starts at a multiple of the block size.
      const std::size_t outputSize = expected.output.size();
      std::vector<std::size_t> writes;
      for (std::size_t left = outputSize; left > 0; left -= std::min(left, blocks.write)) {
        writes.push_back(std::min(left, blocks.write));
      }
      EXPECT_EQ(below.WriteSizes(), writes);
      const std::size_t reads = input.bytes.empty() ? 0 : input.bytes.size() / blocks.read + 1;
      EXPECT_EQ(below.ReadSizes(), std::vector<std::size_t>(reads, blocks.read));
    }
  }
}

// Runs a job over the buffered layer over a fault-injecting one, with the
// fault `fault` in the call numbered `index` below; an earlier copy stands
// under the output's name.
struct FaultRun {
  JobRun job;
  std::vector<testing::OperationRecord> log;
  MemoryFileApi memory;
};

const Bytes kPrevious = testing::ToBytes("copia anterior");

void RunWithFault(const Bytes& input, std::size_t index, Fault fault, FaultRun& run,
                  std::int64_t measuredSize = -1) {
  run.memory.files[kInput] = input;
  run.memory.files[kOutput] = kPrevious;
  if (measuredSize >= 0) run.memory.sizeOverride[kInput] = measuredSize;
  FaultInjectingFileApi faults(run.memory);
  if (index != SIZE_MAX) faults.FailAt(index, fault);
  BufferedFileApi buffered(faults);
  run.job = RunJob(buffered, run.memory);
  run.log = faults.log();
}

// The calls below the buffered layer of a fault-free job, by operation.
std::vector<std::size_t> CallsBelow(const Bytes& input, Operation operation) {
  FaultRun run;
  RunWithFault(input, SIZE_MAX, {}, run);
  EXPECT_TRUE(run.job.result.ok);
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < run.log.size(); ++i) {
    if (run.log[i].operation == operation) indices.push_back(i);
  }
  return indices;
}

void ExpectNothingLeft(const FaultRun& run, const Bytes& input) {
  EXPECT_EQ(run.memory.files.size(), 2u) << "a temporary file was left";
  EXPECT_EQ(run.memory.files.at(kInput), input);
  EXPECT_EQ(run.memory.files.at(kOutput), kPrevious);
  EXPECT_EQ(run.memory.OpenHandles(), 0u);
  for (const auto& record : run.log) EXPECT_NE(record.operation, Operation::kRename);
}

TEST(BufferedFileApiTest, WriteFailingBelowFailsTheJobAsAWriteAndKeepsTheEarlierCopy) {
  std::mt19937 random(5);
  // Three writes below: two full blocks while the pass runs, the rest when
  // the job flushes before closing.
  const Bytes input = Damaged(random, (std::size_t{5} << 19) + 999);
  const std::vector<std::size_t> writes = CallsBelow(input, Operation::kWrite);
  ASSERT_EQ(writes.size(), 3u);
  const Fault faults[] = {{Fault::kError, ENOSPC}, {Fault::kPartialWrite, EFBIG},
                          {Fault::kError, EIO}};
  for (std::size_t which = 0; which < writes.size(); ++which) {
    for (const Fault& fault : faults) {
      SCOPED_TRACE("write " + std::to_string(which) + " below, error " +
                   std::to_string(fault.error));
      FaultRun run;
      RunWithFault(input, writes[which], fault, run);
      EXPECT_FALSE(run.job.result.ok);
      EXPECT_EQ(run.job.result.failure.operation, FileOperation::kWriteOutput);
      EXPECT_EQ(run.job.result.failure.error, fault.error);
      EXPECT_EQ(run.job.result.failure.path, kOutput);
      ExpectNothingLeft(run, input);
      // No write reaches the file after the one that failed.
      std::size_t writesBelow = 0;
      for (const auto& record : run.log) writesBelow += record.operation == Operation::kWrite;
      EXPECT_EQ(writesBelow, which + 1);
    }
  }
}

TEST(BufferedFileApiTest, ReadFailingBelowFailsTheJobAsARead) {
  std::mt19937 random(6);
  const Bytes input = TextLines(random, (std::size_t{5} << 19) + 999);
  const std::vector<std::size_t> reads = CallsBelow(input, Operation::kRead);
  ASSERT_EQ(reads.size(), 3u);
  for (std::size_t which = 0; which < reads.size(); ++which) {
    for (const Fault& fault : {Fault{Fault::kError, EIO}, Fault{Fault::kShortRead, 0}}) {
      SCOPED_TRACE("read " + std::to_string(which) + " below, kind " +
                   std::to_string(fault.kind));
      FaultRun run;
      RunWithFault(input, reads[which], fault, run);
      EXPECT_FALSE(run.job.result.ok);
      EXPECT_EQ(run.job.result.failure.operation, FileOperation::kReadInput);
      EXPECT_EQ(run.job.result.failure.error, fault.kind == Fault::kShortRead ? kInputShrank : EIO);
      EXPECT_EQ(run.job.result.failure.path, kInput);
      ExpectNothingLeft(run, input);
    }
  }
  // A file that holds less than it measured.
  FaultRun run;
  RunWithFault(input, SIZE_MAX, {}, run, static_cast<std::int64_t>(input.size()) + 1);
  EXPECT_EQ(run.job.result.failure.operation, FileOperation::kReadInput);
  EXPECT_EQ(run.job.result.failure.error, kInputShrank);
  ExpectNothingLeft(run, input);
}

TEST(BufferedFileApiTest, CloseWritesWhatIsHeldAndReportsItsFailure) {
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "failing write below" : "write below succeeds");
    MemoryFileApi memory;
    BufferedFileApi buffered(memory, 64);
    std::string path;
    FileHandle handle = kNoFile;
    ASSERT_EQ(buffered.CreateTemporary("/m", "out", &path, &handle), 0);
    const Bytes data(100, 'z');
    ASSERT_EQ(buffered.Write(handle, data.data(), data.size()), 0);  // 64 written, 36 held
    ASSERT_EQ(buffered.Write(handle, data.data(), 0), 0);
    EXPECT_EQ(memory.WriteSizes(), std::vector<std::size_t>{64});
    if (failing) {
      memory.fail = [](const CallRecord& record) {
        return record.call == Call::kWrite ? ENOSPC : 0;
      };
    }
    EXPECT_EQ(buffered.Close(handle), failing ? ENOSPC : 0);
    EXPECT_EQ(memory.OpenHandles(), 0u);  // released either way
    EXPECT_EQ(memory.files[path].size(), failing ? 64u : 100u);
  }
  // After a failure every later write fails too, without reaching below.
  MemoryFileApi memory;
  BufferedFileApi buffered(memory, 8);
  std::string path;
  FileHandle handle = kNoFile;
  ASSERT_EQ(buffered.CreateTemporary("/m", "out", &path, &handle), 0);
  memory.fail = [](const CallRecord& record) { return record.call == Call::kWrite ? EIO : 0; };
  const Bytes data(8, 'z');
  EXPECT_EQ(buffered.Write(handle, data.data(), data.size()), EIO);
  memory.fail = nullptr;
  EXPECT_EQ(buffered.Write(handle, data.data(), data.size()), EIO);
  EXPECT_EQ(buffered.Flush(handle), EIO);
  EXPECT_EQ(buffered.Close(handle), EIO);
  EXPECT_EQ(memory.WriteSizes(), std::vector<std::size_t>{8});
  EXPECT_TRUE(memory.files[path].empty());
}

}  // namespace
}  // namespace quelvara
