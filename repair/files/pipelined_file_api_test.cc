// The pipelined layer under a repair job: the job's copy, counts and
// reports are those of a job on the layer below, the layer below sees whole
// slots read and written (on the layer's threads once the file is large
// enough), a failed write or read below fails the job with its error and
// leaves the earlier copy, a cancelled job joins every thread, and the job
// never runs ahead of the writes by more than the ring.
#include "repair/files/pipelined_file_api.h"

#include <dirent.h>
#include <sched.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "repair/files/cancellable_file_api.h"
#include "repair/plain/repair_job.h"
#include "repair/plain/repair_state.h"
#include "repair/testing/memory_file_api.h"

namespace quelvara {
namespace {

using testing::Bytes;
using testing::MemoryFileApi;

constexpr std::uint8_t kCR = 0x0D;
constexpr std::uint8_t kLF = 0x0A;
constexpr char kInput[] = "/m/in.mp3";
constexpr char kOutput[] = "/m/in-fix.mp3";

// The in-memory layer made safe for the pipeline's threads: one call at a
// time. Records the sizes of the reads and writes below, whether any came
// from another thread than the test's, and fails the n-th read or write
// when told to.
class LockedFileApi : public ForwardingFileApi {
 public:
  explicit LockedFileApi(FileApi& inner) : ForwardingFileApi(inner) {}

  std::size_t failRead = SIZE_MAX;   // the ordinal of the read to fail
  std::size_t failWrite = SIZE_MAX;  // of the write
  int error = EIO;
  // How long each read or write takes, beyond its work: a slow disk on
  // either side makes the other side's thread wait for it.
  std::chrono::microseconds readDelay{0}, writeDelay{0};

  std::vector<std::size_t> reads, writes;
  std::size_t writesAfterFailure = 0;
  bool offThread = false;
  std::atomic<std::int64_t> bytesWritten{0};

#define QUELVARA_LOCKED(call) \
  std::lock_guard<std::mutex> lock(mutex_); \
  return call
  int OpenForReading(const std::string& path, FileHandle* handle) override {
    QUELVARA_LOCKED(inner().OpenForReading(path, handle));
  }
  int CreateTemporary(const std::string& folder, const std::string& stem, std::string* path,
                      FileHandle* handle) override {
    QUELVARA_LOCKED(inner().CreateTemporary(folder, stem, path, handle));
  }
  int CreateUnnamed(const std::string& folder, FileHandle* handle) override {
    QUELVARA_LOCKED(inner().CreateUnnamed(folder, handle));
  }
  int LinkTemporary(FileHandle handle, const std::string& folder, const std::string& stem,
                    std::string* path) override {
    QUELVARA_LOCKED(inner().LinkTemporary(handle, folder, stem, path));
  }
  int Measure(FileHandle handle, std::int64_t* size) override {
    QUELVARA_LOCKED(inner().Measure(handle, size));
  }
  int Inspect(FileHandle handle, FileStatus* status) override {
    QUELVARA_LOCKED(inner().Inspect(handle, status));
  }
  int InspectName(const std::string& path, FileStatus* status) override {
    QUELVARA_LOCKED(inner().InspectName(path, status));
  }
  int InspectTarget(const std::string& path, FileStatus* status) override {
    QUELVARA_LOCKED(inner().InspectTarget(path, status));
  }
  int SetPermissions(FileHandle handle, std::uint32_t permissions) override {
    QUELVARA_LOCKED(inner().SetPermissions(handle, permissions));
  }
  int SetTimes(FileHandle handle, const FileTime& accessed, const FileTime& modified) override {
    QUELVARA_LOCKED(inner().SetTimes(handle, accessed, modified));
  }
  int Close(FileHandle handle) override { QUELVARA_LOCKED(inner().Close(handle)); }
  int Rename(const std::string& from, const std::string& to) override {
    QUELVARA_LOCKED(inner().Rename(from, to));
  }
  int RenameNoReplace(const std::string& from, const std::string& to) override {
    QUELVARA_LOCKED(inner().RenameNoReplace(from, to));
  }
  int Remove(const std::string& path) override { QUELVARA_LOCKED(inner().Remove(path)); }
#undef QUELVARA_LOCKED

  int Read(FileHandle handle, std::uint8_t* buffer, std::size_t count,
           std::size_t* delivered) override {
    std::this_thread::sleep_for(readDelay);
    std::lock_guard<std::mutex> lock(mutex_);
    offThread |= std::this_thread::get_id() != test_;
    reads.push_back(count);
    if (reads.size() - 1 == failRead) {
      *delivered = 0;
      return error;
    }
    return inner().Read(handle, buffer, count, delivered);
  }
  int Write(FileHandle handle, const std::uint8_t* buffer, std::size_t count) override {
    std::this_thread::sleep_for(writeDelay);
    std::lock_guard<std::mutex> lock(mutex_);
    offThread |= std::this_thread::get_id() != test_;
    writes.push_back(count);
    if (writes.size() - 1 > failWrite) ++writesAfterFailure;
    if (writes.size() - 1 == failWrite) return error;
    const int result = inner().Write(handle, buffer, count);
    if (result == 0) bytesWritten += static_cast<std::int64_t>(count);
    return result;
  }

 private:
  std::mutex mutex_;
  std::thread::id test_ = std::this_thread::get_id();
};

Bytes Damaged(std::mt19937& random, std::size_t size) {
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  for (std::size_t i = 1; i < size; ++i) {
    if (bytes[i] == kLF) bytes[i - 1] = kCR;
  }
  return bytes;
}

struct JobRun {
  RepairResult result;
  std::vector<int> reports;
  Bytes output;
};

JobRun RunJob(FileApi& files, MemoryFileApi& memory,
              const std::function<void(const Progress&)>& watch = nullptr) {
  JobRun run;
  RepairState state;
  run.result = RepairFile(state, files, kInput, kOutput, [&](const Progress& progress) {
    run.reports.push_back(progress.percent);
    if (watch) watch(progress);
  });
  if (const auto it = memory.files.find(kOutput); it != memory.files.end()) run.output = it->second;
  return run;
}

struct NamedShape {
  const char* name;
  PipelinedFileApi::Shape shape;
  bool threads;
};

std::vector<NamedShape> Shapes() {
  PipelinedFileApi::Shape small;
  // Slots that are no multiple of a read or of a chunk, so that reads
  // straddle two slots and chunks carry over into the next one; threads
  // from the first slot on, on a ring short enough to wrap many times.
  small.read = {3, 5000, 1};
  small.write = {3, 4096, 1};
  // The same on a ring of eight, where each side's thread sleeps until
  // several slots are ready for it, and on the shortest rings there are.
  PipelinedFileApi::Shape eight = small;
  eight.read.slots = eight.write.slots = 8;
  PipelinedFileApi::Shape shortest = small;
  shortest.read.slots = 1;
  shortest.write.slots = 2;
  // One small slot each way and no thread: a chunk's carried bytes move to
  // the start of the slot they came from.
  PipelinedFileApi::Shape oneSmall = small;
  oneSmall.read = {1, 5000, RingShape::kNoThread};
  oneSmall.write = {1, 4096, RingShape::kNoThread};
  PipelinedFileApi::Shape standard;
  return {{"default shape, threads", standard, true},
          {"small slots, threads", small, true},
          {"eight small slots, threads", eight, true},
          {"shortest rings, threads", shortest, true},
          {"one small slot each way, single thread", oneSmall, false},
          {"single thread", PipelinedFileApi::SingleThreadShape(), false}};
}

struct Input {
  std::string name;
  Bytes bytes;
};

std::vector<Input> Inputs() {
  std::mt19937 random(23);
  std::vector<Input> inputs = {{"empty", {}}, {"one byte", {'A'}}, {"CR LF", {kCR, kLF}}};
  for (std::size_t size : {std::size_t{100000}, (std::size_t{5} << 20) + 12345}) {
    inputs.push_back({"damaged, " + std::to_string(size), Damaged(random, size)});
  }
  Bytes lines;
  while (lines.size() < (std::size_t{3} << 20)) {
    for (int i = 0; i < 37; ++i) lines.push_back(static_cast<std::uint8_t>('a' + random() % 26));
    lines.push_back(kCR);
    lines.push_back(kLF);
  }
  inputs.push_back({"text lines", lines});
  return inputs;
}

TEST(PipelinedFileApiTest, JobGivesTheDirectLayersCopyAndTheLayerBelowSeesWholeSlots) {
  for (const Input& input : Inputs()) {
    MemoryFileApi direct;
    direct.files[kInput] = input.bytes;
    const JobRun expected = RunJob(direct, direct);
    ASSERT_TRUE(expected.result.ok);
    for (const NamedShape& shape : Shapes()) {
      SCOPED_TRACE(input.name + ", " + shape.name);
      MemoryFileApi memory;
      memory.files[kInput] = input.bytes;
      LockedFileApi below(memory);
      JobRun run;
      {
        PipelinedFileApi pipelined(below, shape.shape);
        run = RunJob(pipelined, memory);
      }
      ASSERT_TRUE(run.result.ok) << run.result.failure.error;
      EXPECT_EQ(run.output, expected.output);
      EXPECT_EQ(run.reports, expected.reports);
      EXPECT_EQ(run.result.outputSize, expected.result.outputSize);
      EXPECT_EQ(run.result.damage, expected.result.damage);
      EXPECT_EQ(memory.OpenHandles(), 0u);
      // Whole slots below, each write at a multiple of the slot size.
      const std::size_t writeSlot = shape.shape.write.slotSize;
      std::vector<std::size_t> writes;
      for (std::size_t left = expected.output.size(); left > 0; left -= std::min(left, writeSlot)) {
        writes.push_back(std::min(left, writeSlot));
      }
      EXPECT_EQ(below.writes, writes);
      const std::size_t readSlot = shape.shape.read.slotSize;
      const std::size_t reads = input.bytes.empty() ? 0 : input.bytes.size() / readSlot + 1;
      EXPECT_EQ(below.reads, std::vector<std::size_t>(reads, readSlot));
      // Files past a few slots are read or written on the layer's threads,
      // and only where it may have them.
      const bool large =
          input.bytes.size() >= shape.shape.read.threadAfter * readSlot ||
          expected.output.size() > shape.shape.write.threadAfter * writeSlot;
      EXPECT_EQ(below.offThread, shape.threads && large);
    }
  }
}

// Whichever side is the slowest (the reads below, the job, or the writes
// below), the other threads sleep until it has done several slots and are
// woken then: the copy, its reports and the calls below stay the same.
TEST(PipelinedFileApiTest, SlowReadsSlowWritesOrASlowJobGiveTheSameCopy) {
  std::mt19937 random(12);
  const Bytes input = Damaged(random, (std::size_t{1} << 20) + 4321);
  MemoryFileApi direct;
  direct.files[kInput] = input;
  const JobRun expected = RunJob(direct, direct);
  ASSERT_TRUE(expected.result.ok);
  const struct {
    const char* name;
    std::chrono::microseconds read, write, job;
  } paces[] = {
      {"slow reads", std::chrono::microseconds(300), {}, {}},
      {"slow writes", {}, std::chrono::microseconds(300), {}},
      {"slow job", {}, {}, std::chrono::microseconds(300)},
  };
  for (const auto& pace : paces) {
    for (const NamedShape& shape : Shapes()) {
      if (!shape.threads) continue;
      SCOPED_TRACE(std::string(pace.name) + ", " + shape.name);
      MemoryFileApi memory;
      memory.files[kInput] = input;
      LockedFileApi below(memory);
      below.readDelay = pace.read;
      below.writeDelay = pace.write;
      JobRun run;
      {
        PipelinedFileApi pipelined(below, shape.shape);
        run = RunJob(pipelined, memory,
                     [&](const Progress&) { std::this_thread::sleep_for(pace.job); });
      }
      ASSERT_TRUE(run.result.ok) << run.result.failure.error;
      EXPECT_EQ(run.output, expected.output);
      EXPECT_EQ(run.reports, expected.reports);
      EXPECT_TRUE(below.offThread);
      EXPECT_EQ(memory.OpenHandles(), 0u);
    }
  }
}

TEST(PipelinedFileApiTest, FailedReadOrWriteBelowFailsTheJobWithItsErrorAndLeavesNoCopy) {
  std::mt19937 random(8);
  const Bytes input = Damaged(random, (std::size_t{1} << 20) + 777);
  const Bytes previous = {'o', 'l', 'd'};
  MemoryFileApi direct;
  direct.files[kInput] = input;
  const std::size_t plainSize = RunJob(direct, direct).output.size();
  for (const NamedShape& shape : Shapes()) {
    for (const bool failWrite : {true, false}) {
      // The number of writes or reads below, the last a short one.
      const std::size_t slot = failWrite ? shape.shape.write.slotSize : shape.shape.read.slotSize;
      const std::size_t calls = failWrite ? (plainSize + slot - 1) / slot : input.size() / slot + 1;
      for (std::size_t nth : {std::size_t{0}, std::size_t{1}, calls / 2, calls - 1}) {
        for (const int error : {ENOSPC, EIO}) {
          if (!failWrite && error == ENOSPC) continue;
          SCOPED_TRACE(std::string(shape.name) + (failWrite ? ", write " : ", read ") +
                       std::to_string(nth) + " fails with " + std::to_string(error));
          MemoryFileApi memory;
          memory.files[kInput] = input;
          memory.files[kOutput] = previous;
          LockedFileApi below(memory);
          (failWrite ? below.failWrite : below.failRead) = nth;
          below.error = error;
          JobRun run;
          {
            PipelinedFileApi pipelined(below, shape.shape);
            run = RunJob(pipelined, memory);
          }
          EXPECT_FALSE(run.result.ok);
          EXPECT_EQ(run.result.failure.operation,
                    failWrite ? FileOperation::kWriteOutput : FileOperation::kReadInput);
          EXPECT_EQ(run.result.failure.error, error);
          EXPECT_EQ(below.writesAfterFailure, 0u);
          EXPECT_EQ(memory.files.size(), 2u) << "a temporary file was left";
          EXPECT_EQ(memory.files.at(kOutput), previous);
          EXPECT_EQ(memory.OpenHandles(), 0u);
        }
      }
    }
  }
}

std::size_t Threads() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

// The threads of the process once those that have ended are gone from its
// list (a joined thread may stay listed for a moment): at most `expected`,
// waited for up to two seconds.
std::size_t ThreadsOnceEnded(std::size_t expected) {
  std::size_t count = Threads();
  for (int i = 0; i < 200 && count > expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = Threads();
  }
  return count;
}

TEST(PipelinedFileApiTest, CancelledJobStopsAndJoinsEveryThreadAndLeavesNoCopy) {
  std::mt19937 random(9);
  const Bytes input = Damaged(random, std::size_t{12} << 20);
  for (const NamedShape& shape : Shapes()) {
    SCOPED_TRACE(shape.name);
    MemoryFileApi memory;
    memory.files[kInput] = input;
    LockedFileApi below(memory);
    std::atomic<bool> cancelled{false};
    // Only the test's own thread (and a sanitizer's, where there is one).
    const std::size_t before = ThreadsOnceEnded(1);
    std::size_t during = 0;
    JobRun run;
    PipelinedFileApi pipelined(below, shape.shape);
    CancellableFileApi cancellable(pipelined, cancelled);
    run = RunJob(cancellable, memory, [&](const Progress& progress) {
      if (progress.done > (std::int64_t{6} << 20) && !cancelled) {
        during = Threads();
        cancelled = true;
      }
    });
    EXPECT_FALSE(run.result.ok);
    EXPECT_EQ(run.result.failure.error, ECANCELED);
    EXPECT_EQ(during, shape.threads ? before + 2 : before);
    EXPECT_EQ(ThreadsOnceEnded(before), before) << "a thread of the layer was left running";
    EXPECT_EQ(memory.files.size(), 1u) << "a copy was left";
    EXPECT_EQ(memory.OpenHandles(), 0u);
  }
}

TEST(PipelinedFileApiTest, ReportsRunAheadOfTheWritesBelowByAtMostTheRing) {
  // No CR at all: the copy the job has handed on after taking `done` bytes
  // is done - 1 bytes (the last byte taken is held).
  Bytes input(std::size_t{24} << 20);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>('a' + i % 23);
  for (const NamedShape& shape : Shapes()) {
    SCOPED_TRACE(shape.name);
    MemoryFileApi memory;
    memory.files[kInput] = input;
    LockedFileApi below(memory);
    const RingShape ring = shape.shape.write;
    // The full slots queued, the one filling and the lent space past it.
    const auto ahead = static_cast<std::int64_t>((ring.slots + 1) * ring.slotSize + (64 << 10));
    std::int64_t furthest = 0;
    PipelinedFileApi pipelined(below, shape.shape);
    const JobRun run = RunJob(pipelined, memory, [&](const Progress& progress) {
      furthest = std::max(furthest, progress.done - 1 - below.bytesWritten.load());
    });
    ASSERT_TRUE(run.result.ok);
    EXPECT_GT(furthest, 0);
    EXPECT_LE(furthest, ahead);
  }
}

// A ring's slots share one mapping: each starts on a page, keeps its place,
// and holds its whole size without touching another's bytes.
TEST(RingMemoryTest, SlotsArePageAlignedAndHoldTheirWholeSizeApart) {
  for (const std::size_t slotSize : {std::size_t{1}, std::size_t{5000}, std::size_t{256} << 10}) {
    SCOPED_TRACE(slotSize);
    RingMemory memory(5, slotSize);
    std::vector<std::uint8_t*> slots;
    for (std::size_t i = 0; i < 5; ++i) {
      std::uint8_t* slot = memory.Slot(i);
      ASSERT_NE(slot, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(slot) % 4096, 0u);
      EXPECT_EQ(memory.Slot(i), slot);
      std::fill(slot, slot + slotSize, static_cast<std::uint8_t>(i + 1));
      slots.push_back(slot);
    }
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(std::count(slots[i], slots[i] + slotSize, static_cast<std::uint8_t>(i + 1)),
                static_cast<std::ptrdiff_t>(slotSize));
    }
  }
}

TEST(PipelinedFileApiTest, OneProcessorGivesTheSingleThreadLoop) {
  // Run where the affinity mask allows one processor only.
  std::size_t processors = 0;
  bool threadsInShape = true;
  std::thread pinned([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<int>(sched_getcpu()), &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) return;
    processors = ProcessorsAvailable();
    const PipelinedFileApi::Shape shape = PipelinedFileApi::DefaultShape();
    threadsInShape = shape.read.threadAfter != RingShape::kNoThread ||
                     shape.write.threadAfter != RingShape::kNoThread;
  });
  pinned.join();
  EXPECT_EQ(processors, 1u);
  EXPECT_FALSE(threadsInShape);
}

}  // namespace
}  // namespace quelvara
