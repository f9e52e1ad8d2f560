// The buffered layer under a repair job: the job's own calls, reports and
// copy are those of a job on the layer below it, while the layer below sees
// only large reads and large aligned writes; a write that fails below fails
// the job as a write and leaves the earlier copy as it was.
#include "repair/files/buffered_file_api.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "repair/plain/damage_check.h"
#include "repair/plain/repair_job.h"
#include "repair/plain/repair_state.h"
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

// The same, passing the reads without a copy and the lent write space of
// the layer below through as well: a read it views is written down as a
// read, a write it commits as a write. It counts which way each went.
class ZeroCopyRecordingFileApi : public RecordingFileApi {
 public:
  using RecordingFileApi::RecordingFileApi;
  std::size_t copiedReads = 0, viewedReads = 0, copiedWrites = 0, lentWrites = 0;

  int Read(FileHandle handle, std::uint8_t* buffer, std::size_t count,
           std::size_t* delivered) override {
    ++copiedReads;
    return RecordingFileApi::Read(handle, buffer, count, delivered);
  }
  int Write(FileHandle handle, const std::uint8_t* buffer, std::size_t count) override {
    ++copiedWrites;
    return RecordingFileApi::Write(handle, buffer, count);
  }
  bool ViewsReads(FileHandle handle) override { return inner().ViewsReads(handle); }
  int ReadView(FileHandle handle, std::size_t count, const std::uint8_t** data,
               std::size_t* delivered) override {
    ++viewedReads;
    calls.push_back("read " + std::to_string(count));
    return inner().ReadView(handle, count, data, delivered);
  }
  std::uint8_t* WriteSpace(FileHandle handle, std::size_t count) override {
    return inner().WriteSpace(handle, count);
  }
  int CommitWrite(FileHandle handle, std::size_t count) override {
    ++lentWrites;
    calls.push_back("write " + std::to_string(count));
    return inner().CommitWrite(handle, count);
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
  run.result = RepairFile(state, files, kInput, kOutput, [&](const Progress& p) { run.reports.push_back(p.percent); });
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
      {BufferedFileApi::kDefaultWriteBlock, BufferedFileApi::kDefaultReadBlock},
      {4096, 4096},        // smaller than a chunk: one chunk fills several blocks
      {100000, 65536},     // no multiple of a chunk or of a page
  };
  // The copy is made as a named temporary file or as an unnamed one: both
  // are buffered. The job reads and writes through copies (the layer above
  // hides the views and the lent space) or without them.
  for (const bool zeroCopy : {false, true})
  for (const bool unnamed : {false, true})
  for (const Input& input : Inputs()) {
    MemoryFileApi direct;
    direct.unnamedFiles = unnamed;
    direct.files[kInput] = input.bytes;
    const JobRun expected = RunJob(direct, direct);
    ASSERT_TRUE(expected.result.ok);
    for (const Blocks& blocks : blockSizes) {
      SCOPED_TRACE(input.name + ", blocks " + std::to_string(blocks.write) + "/" +
                   std::to_string(blocks.read) + (unnamed ? ", unnamed copy" : "") +
                   (zeroCopy ? ", without copies" : ", through copies"));
      MemoryFileApi below;
      below.unnamedFiles = unnamed;
      below.files[kInput] = input.bytes;
      BufferedFileApi buffered(below, blocks.write, blocks.read);
      std::unique_ptr<RecordingFileApi> above =
          zeroCopy ? std::make_unique<ZeroCopyRecordingFileApi>(buffered)
                   : std::make_unique<RecordingFileApi>(buffered);
      const JobRun run = RunJob(*above, below);
      if (zeroCopy) {
        // Every read is viewed and every chunk written in lent space; only
        // the closing one-byte write is copied.
        const auto& counted = static_cast<const ZeroCopyRecordingFileApi&>(*above);
        EXPECT_EQ(counted.copiedReads, 0u);
        EXPECT_EQ(counted.viewedReads, direct.ReadSizes().size());
        EXPECT_EQ(counted.copiedWrites, input.bytes.empty() ? 0u : 1u);
        EXPECT_EQ(counted.lentWrites + counted.copiedWrites, direct.WriteSizes().size());
      }

      ASSERT_TRUE(run.result.ok);
      EXPECT_EQ(above->calls, Describe(direct.calls));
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

// Runs a job over the buffered layer (with blocks of 1 MiB) over a
// fault-injecting one, with the fault `fault` in the call numbered `index`
// below; an earlier copy stands under the output's name.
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
  BufferedFileApi buffered(faults, std::size_t{1} << 20, std::size_t{1} << 20);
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

// A file read in a run of reads of the sizes given, through Read or
// through ReadView, over a layer with blocks of 100 bytes.
struct ReadRun {
  std::vector<int> errors;
  std::vector<std::size_t> delivered;
  Bytes bytes;
  std::vector<std::size_t> readsBelow;
  // For each read that stays inside one block, whether its bytes follow in
  // memory those of the read before it (no copy was made of them).
  std::size_t viewsInPlace = 0;
};

ReadRun ReadInRun(const Bytes& content, const std::vector<std::size_t>& counts, bool view,
                  std::size_t failingReadBelow = SIZE_MAX) {
  ReadRun run;
  MemoryFileApi memory;
  memory.files["/m/f"] = content;
  std::size_t readsSeen = 0;
  memory.fail = [&](const CallRecord& record) {
    return record.call == Call::kRead && readsSeen++ == failingReadBelow ? EIO : 0;
  };
  BufferedFileApi buffered(memory, 64, 100);
  FileHandle handle = kNoFile;
  EXPECT_EQ(buffered.OpenForReading("/m/f", &handle), 0);
  EXPECT_EQ(buffered.ViewsReads(handle), true);
  const std::uint8_t* previousEnd = nullptr;
  std::size_t offset = 0;
  for (const std::size_t count : counts) {
    std::size_t delivered = SIZE_MAX;
    int error = 0;
    Bytes got;
    if (view) {
      const std::uint8_t* data = nullptr;
      error = buffered.ReadView(handle, count, &data, &delivered);
      if (delivered > 0) got.assign(data, data + delivered);
      const bool inOneBlock = count > 0 && offset / 100 == (offset + count - 1) / 100;
      if (inOneBlock && offset % 100 != 0 && data == previousEnd) ++run.viewsInPlace;
      previousEnd = data + delivered;
    } else {
      got.resize(count);
      error = buffered.Read(handle, got.data(), count, &delivered);
      got.resize(std::min(delivered, count));
    }
    offset += delivered;
    run.errors.push_back(error);
    run.delivered.push_back(delivered);
    run.bytes.insert(run.bytes.end(), got.begin(), got.end());
  }
  EXPECT_EQ(buffered.Close(handle), 0);
  run.readsBelow = memory.ReadSizes();
  return run;
}

TEST(BufferedFileApiTest, ViewedReadsGiveTheBytesAndEffectsOfCopiedOnesAcrossBlockEdges) {
  Bytes content(1234);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 13 + i / 7);
  struct Case {
    std::string name;
    std::size_t size;
    std::vector<std::size_t> counts;
  };
  const Case cases[] = {
      {"inside blocks, then onto an edge", 1234, {30, 30, 40, 100, 1, 99}},
      {"over edges and over whole blocks", 1234, {70, 70, 250, 0, 3, 307, 10}},
      {"past the end, then at the end", 1234, {1200, 50, 10, 0}},
      {"a file of whole blocks", 1200, {100, 1000, 100, 5}},
      {"an empty file", 0, {10, 0, 10}},
  };
  for (const Case& c : cases) {
    const Bytes file(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(c.size));
    for (const std::size_t failing : {SIZE_MAX, std::size_t{0}, std::size_t{2}}) {
      SCOPED_TRACE(c.name + (failing == SIZE_MAX ? "" : ", read " + std::to_string(failing) +
                                                             " below fails"));
      const ReadRun copied = ReadInRun(file, c.counts, false, failing);
      const ReadRun viewed = ReadInRun(file, c.counts, true, failing);
      EXPECT_EQ(viewed.errors, copied.errors);
      EXPECT_EQ(viewed.delivered, copied.delivered);
      EXPECT_EQ(viewed.bytes, copied.bytes);
      EXPECT_EQ(viewed.readsBelow, copied.readsBelow);
      if (failing == SIZE_MAX) {
        const std::size_t total = std::min<std::size_t>(
            c.size, std::accumulate(c.counts.begin(), c.counts.end(), std::size_t{0}));
        EXPECT_EQ(copied.bytes, Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(total)));
      }
    }
  }
  // Reads inside a block are pointers into it, one after the other.
  EXPECT_EQ(ReadInRun(content, {30, 30, 40}, true).viewsInPlace, 2u);
}

TEST(BufferedFileApiTest, LentWritesMakeTheWritesAndTheFileOfCopiedOnes) {
  // Sizes of writes onto a layer with blocks of 64 bytes: inside a block,
  // onto its edge, over it and over several, empty, and larger than the
  // space the buffer can lend past its block.
  const std::vector<std::size_t> sizes = {10, 54, 0, 30, 50, 200, 1, 100000, 7, 63};
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "the second write below fails" : "no write fails");
    std::vector<int> results[2];
    std::vector<std::size_t> writesBelow[2];
    Bytes files[2];
    for (const bool lend : {false, true}) {
      MemoryFileApi memory;
      std::size_t writesSeen = 0;
      memory.fail = [&](const CallRecord& record) {
        return failing && record.call == Call::kWrite && writesSeen++ == 1 ? ENOSPC : 0;
      };
      BufferedFileApi buffered(memory, 64);
      std::string path;
      FileHandle handle = kNoFile;
      ASSERT_EQ(buffered.CreateTemporary("/m", "out", &path, &handle), 0);
      std::uint8_t next = 0;
      for (const std::size_t size : sizes) {
        Bytes data(size);
        for (std::uint8_t& b : data) b = next++;
        if (lend) {
          std::uint8_t* space = buffered.WriteSpace(handle, size);
          ASSERT_NE(space, nullptr);
          if (size > 0) std::memcpy(space, data.data(), size);
          results[lend].push_back(buffered.CommitWrite(handle, size));
        } else {
          results[lend].push_back(buffered.Write(handle, data.data(), size));
        }
      }
      // Space lent and never committed writes nothing.
      std::uint8_t* unused = buffered.WriteSpace(handle, 5);
      ASSERT_NE(unused, nullptr);
      std::memset(unused, 0xFF, 5);
      results[lend].push_back(buffered.Close(handle));
      writesBelow[lend] = memory.WriteSizes();
      files[lend] = memory.files[path];
    }
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(writesBelow[1], writesBelow[0]);
    EXPECT_EQ(files[1], files[0]);
    if (failing) {
      EXPECT_EQ(writesBelow[0].size(), 2u);
      EXPECT_EQ(results[0].back(), ENOSPC);
    } else {
      EXPECT_EQ(files[0].size(), std::accumulate(sizes.begin(), sizes.end(), std::size_t{0}));
      for (const std::size_t size : writesBelow[0]) EXPECT_LE(size, 64u);
    }
  }
}

TEST(BufferedFileApiTest, LayersThatDoNotBufferNeitherViewReadsNorLendSpace) {
  MemoryFileApi memory;
  memory.files["/m/f"] = Bytes(10, 'a');
  BufferedFileApi buffered(memory);
  RecordingFileApi above(buffered);
  FileHandle input = kNoFile, output = kNoFile;
  std::string path;
  ASSERT_EQ(above.OpenForReading("/m/f", &input), 0);
  ASSERT_EQ(above.CreateTemporary("/m", "out", &path, &output), 0);
  EXPECT_FALSE(memory.ViewsReads(input));
  EXPECT_FALSE(above.ViewsReads(input));  // it would bypass the layer's own Read
  EXPECT_EQ(above.WriteSpace(output, 10), nullptr);
  EXPECT_TRUE(buffered.ViewsReads(input));
  EXPECT_FALSE(buffered.ViewsReads(output));
  EXPECT_EQ(buffered.WriteSpace(input, 10), nullptr);
  EXPECT_NE(buffered.WriteSpace(output, 10), nullptr);
  EXPECT_EQ(above.Close(input), 0);
  EXPECT_EQ(above.Close(output), 0);
}

}  // namespace
}  // namespace quelvara
