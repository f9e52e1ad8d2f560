// Fails every file operation of a repair job in turn, with the errors that
// operation really gives, on the in-memory layer and on the real file
// system, and checks that nothing is ever lost: the job reports the failure,
// the input and an earlier repaired copy keep every byte, no temporary file
// stays behind and no handle stays open. Also checks that the real layer
// completes short and interrupted transfers instead of reporting them.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "repair/files/output_path.h"
#include "repair/files/pipelined_file_api.h"
#include "repair/files/posix_file_api.h"
#include "repair/plain/repair_job.h"
#include "repair/plain/repair_state.h"
#include "repair/testing/fault_injecting_file_api.h"
#include "repair/testing/memory_file_api.h"
#include "repair/testing/reference_model.h"

namespace quelvara {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::Fault;
using testing::FaultInjectingFileApi;
using testing::MemoryFileApi;
using testing::Operation;
using testing::OperationName;
using testing::OperationRecord;

// ---- where the job runs ----------------------------------------------------

// A folder holding the job's files, in memory or on disk.
class World {
 public:
  virtual ~World() = default;
  virtual FileApi& files() = 0;
  virtual std::string folder() const = 0;
  virtual void Put(const std::string& name, const Bytes& bytes) = 0;
  virtual std::optional<Bytes> Get(const std::string& name) = 0;
  virtual std::set<std::string> Names() = 0;
  // Handles open in the layer underneath (file descriptors for the disk).
  virtual std::size_t OpenHandles() = 0;
  std::string Path(const std::string& name) const { return folder() + "/" + name; }
};

class MemoryWorld : public World {
 public:
  explicit MemoryWorld(bool unnamedFiles) { memory_.unnamedFiles = unnamedFiles; }
  FileApi& files() override { return memory_; }
  std::string folder() const override { return "/m"; }
  void Put(const std::string& name, const Bytes& bytes) override {
    memory_.files[Path(name)] = bytes;
  }
  std::optional<Bytes> Get(const std::string& name) override {
    const auto it = memory_.files.find(Path(name));
    if (it == memory_.files.end()) return std::nullopt;
    return it->second;
  }
  std::set<std::string> Names() override {
    std::set<std::string> names;
    for (const auto& [path, bytes] : memory_.files) names.insert(fs::path(path).filename());
    return names;
  }
  std::size_t OpenHandles() override { return memory_.OpenHandles(); }

 private:
  MemoryFileApi memory_;
};

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

class DiskWorld : public World {
 public:
  explicit DiskWorld(bool unnamedFiles) : unnamedFiles_(unnamedFiles) {
    char pattern[] = "/tmp/quelvara-faults-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    folder_ = pattern;
  }
  ~DiskWorld() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  FileApi& files() override {
    static PosixFileApi namedOnly(PosixFileApi::UnnamedFiles::kNever);
    return unnamedFiles_ ? static_cast<FileApi&>(SystemFiles()) : namedOnly;
  }
  std::string folder() const override { return folder_; }
  void Put(const std::string& name, const Bytes& bytes) override {
    std::ofstream(Path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  std::optional<Bytes> Get(const std::string& name) override {
    std::ifstream in(Path(name), std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  std::set<std::string> Names() override {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.insert(entry.path().filename());
    return names;
  }
  std::size_t OpenHandles() override { return OpenDescriptors(); }

 private:
  bool unnamedFiles_;
  std::string folder_;
};

// In memory or on disk, with the copy unnamed while it is written, or under
// a temporary name where the file system cannot do that.
enum class Where { kMemory, kMemoryNamed, kDisk, kDiskNamed };
constexpr Where kEveryWorld[] = {Where::kMemory, Where::kMemoryNamed, Where::kDisk,
                                 Where::kDiskNamed};

const char* WorldName(Where where) {
  switch (where) {
    case Where::kMemory: return "memory";
    case Where::kMemoryNamed: return "memory, named temporary file";
    case Where::kDisk: return "disk";
    case Where::kDiskNamed: return "disk, named temporary file";
  }
  return "?";
}

std::unique_ptr<World> MakeWorld(Where where) {
  switch (where) {
    case Where::kMemory: return std::make_unique<MemoryWorld>(true);
    case Where::kMemoryNamed: return std::make_unique<MemoryWorld>(false);
    case Where::kDisk: return std::make_unique<DiskWorld>(true);
    case Where::kDiskNamed: break;
  }
  return std::make_unique<DiskWorld>(false);
}

// ---- the representative job -------------------------------------------------

// Three whole blocks and part of a fourth, CR LF pairs throughout (one split
// across the first two blocks, one across the first two output chunks),
// lone CRs, and an earlier repaired copy beside it.
Bytes JobInput() {
  std::mt19937 random(6);
  Bytes input(3 * ReadChunkSize + 1234);
  for (auto& b : input) b = static_cast<std::uint8_t>(random() % 23 == 0 ? 0x0D : random());
  for (std::size_t i = 40; i + 1 < input.size(); i += 211) input[i] = 0x0D, input[i + 1] = 0x0A;
  input[ReadChunkSize - 1] = 0x0D, input[ReadChunkSize] = 0x0A;
  input[WriteChunkLimit + 150] = 0x0D, input[WriteChunkLimit + 151] = 0x0A;
  return input;
}

const Bytes kPrevious = {'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ', 'c', 'o', 'p', 'y'};
constexpr const char* kInputName = "tema.mp3";
constexpr const char* kOutputName = "tema-fix.mp3";

// The errors each operation can really give, and how it can come up short.
std::vector<Fault> FaultsFor(Operation operation) {
  auto errors = [](std::initializer_list<int> codes) {
    std::vector<Fault> faults;
    for (int code : codes) faults.push_back({Fault::kError, code});
    return faults;
  };
  switch (operation) {
    case Operation::kOpenForReading:
      return errors({EACCES, EIO, EMFILE, ENOENT, ELOOP});
    case Operation::kCreateTemporary:
    case Operation::kCreateUnnamed:  // EOPNOTSUPP is no failure: the named file is used
      return errors({EACCES, ENOSPC, EDQUOT, EROFS, EMFILE, EIO});
    case Operation::kLinkTemporary:
      return errors({EACCES, ENOSPC, EDQUOT, EROFS, EMLINK, EIO, ENOENT});
    case Operation::kInspect:
      return errors({EIO, EOVERFLOW});
    case Operation::kInspectName:  // ENOENT is no failure: the name is free
      return errors({EACCES, EIO, ELOOP, ENAMETOOLONG, ENOTDIR});
    case Operation::kSetPermissions:  // EPERM: a file system without permissions
      return errors({EIO, EROFS});
    case Operation::kSetTimes:
      return errors({EIO, EROFS, EPERM});
    case Operation::kMeasure:
      return errors({EIO, EOVERFLOW});
    case Operation::kRead: {
      std::vector<Fault> faults = errors({EIO});
      faults.push_back({Fault::kShortRead, 0});  // the file ended early
      return faults;
    }
    case Operation::kWrite: {
      std::vector<Fault> faults = errors({ENOSPC, EDQUOT, EFBIG, EIO});
      faults.push_back({Fault::kPartialWrite, ENOSPC});
      faults.push_back({Fault::kPartialWrite, EFBIG});
      return faults;
    }
    case Operation::kClose:  // delayed write errors, reported by close
      return errors({EIO, ENOSPC, EDQUOT});
    case Operation::kRename:
      return errors({EACCES, EPERM, EIO, ENOSPC, EDQUOT, EROFS, EXDEV, EBUSY, EISDIR});
    case Operation::kRenameNoReplace:  // EEXIST and EINVAL have answers of their own
      return errors({EACCES, EPERM, EIO, ENOSPC, EDQUOT, EROFS, EXDEV, EBUSY});
    case Operation::kRemove:
      return errors({EIO, EACCES});
  }
  return {};
}

// What a job reports for a failed call; `calls` is the fault-free run and
// `index` the failed call's place in it.
FileOperation ExpectedOperation(const std::vector<OperationRecord>& calls, std::size_t index,
                                const std::string& input) {
  const OperationRecord& record = calls[index];
  switch (record.operation) {
    case Operation::kOpenForReading: return FileOperation::kOpenInput;
    case Operation::kCreateTemporary:
    case Operation::kCreateUnnamed: return FileOperation::kCreateOutput;
    case Operation::kInspectName:  // the final name is checked on creation and at the end,
                                   // the input's once the copy is closed
      if (fs::path(record.path).filename() == fs::path(input).filename()) {
        return FileOperation::kMeasureInput;
      }
      return index + 2 == calls.size() ? FileOperation::kReplaceOutput
                                       : FileOperation::kCreateOutput;
    case Operation::kInspect:  // the input's permissions, taken as the copy is closed
    case Operation::kSetPermissions:
    case Operation::kSetTimes:
    case Operation::kLinkTemporary: return FileOperation::kCloseOutput;
    case Operation::kRenameNoReplace: return FileOperation::kReplaceOutput;
    case Operation::kMeasure: return FileOperation::kMeasureInput;
    case Operation::kRead: return FileOperation::kReadInput;
    case Operation::kWrite: return FileOperation::kWriteOutput;
    case Operation::kClose:
      return fs::path(record.path).filename() == fs::path(input).filename()
                 ? FileOperation::kCloseInput
                 : FileOperation::kCloseOutput;
    case Operation::kRename: return FileOperation::kReplaceOutput;
    case Operation::kRemove: break;
  }
  return FileOperation::kNone;
}

struct JobFiles {
  std::unique_ptr<World> world;
  std::string input;
  std::string output;
  std::size_t handlesBefore = 0;
};

JobFiles MakeJobFiles(Where where, const Bytes& input) {
  JobFiles s{MakeWorld(where), "", "", 0};
  s.world->Put(kInputName, input);
  s.world->Put(kOutputName, kPrevious);
  s.input = s.world->Path(kInputName);
  s.output = s.world->Path(kOutputName);
  s.handlesBefore = s.world->OpenHandles();
  return s;
}

// A state that already served a job on other bytes, so that stale buffer
// contents would show up in the output if a job ever used them.
void UseUp(RepairState& state) {
  MemoryFileApi other;
  other.files["/o/x.mp3"] = Bytes(2 * ReadChunkSize + 5, 0xEE);
  if (!RepairFile(state, other, "/o/x.mp3", MakeOutputPath("/o/x.mp3"), nullptr).ok) std::abort();
}

// The job straight on the layer the faults are injected into, or through
// the default command line's pipelined layer above it (on the caller's
// thread alone, so that the calls below come in a fixed order).
enum class Layer { kDirect, kPipelined };

const char* LayerName(Layer layer) {
  return layer == Layer::kDirect ? "direct" : "pipelined, one thread";
}

RepairResult RunRepair(Layer layer, RepairState& state, FileApi& files, const std::string& input) {
  if (layer == Layer::kDirect) return RepairFile(state, files, input, MakeOutputPath(input), nullptr);
  PipelinedFileApi pipelined(files, PipelinedFileApi::SingleThreadShape());
  return RepairFile(state, pipelined, input, MakeOutputPath(input), nullptr);
}

// The calls a fault-free run of the job makes.
std::vector<OperationRecord> CountOperations(Where where, const Bytes& input,
                                             Layer layer = Layer::kDirect) {
  JobFiles s = MakeJobFiles(where, input);
  FaultInjectingFileApi files(s.world->files());
  RepairState state;
  const RepairResult result = RunRepair(layer, state, files, s.input);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(s.world->Get(kOutputName), testing::ReferenceRepair(input).output);
  return files.log();
}

struct Counts {
  std::size_t operations = 0;
  std::size_t cases = 0;
};

// Fails each call of the job in turn with each error it can give.
void FailEachOperationInTurn(Where where, Layer layer, Counts& counts) {
  const Bytes input = JobInput();
  const Bytes expected = testing::ReferenceRepair(input).output;
  const std::vector<OperationRecord> calls = CountOperations(where, input, layer);
  counts.operations = calls.size();
  for (std::size_t index = 0; index < calls.size(); ++index) {
    for (const Fault& fault : FaultsFor(calls[index].operation)) {
      ++counts.cases;
      SCOPED_TRACE("call " + std::to_string(index) + " (" +
                   OperationName(calls[index].operation) + ") fault kind " +
                   std::to_string(fault.kind) + " error " + std::to_string(fault.error));
      JobFiles s = MakeJobFiles(where, input);
      FaultInjectingFileApi files(s.world->files());
      files.FailAt(index, fault);
      RepairState state;
      UseUp(state);
      const RepairResult result = RunRepair(layer, state, files, s.input);

      ASSERT_EQ(files.InjectedFaults(), 1u);
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.failure.operation, ExpectedOperation(calls, index, s.input));
      EXPECT_EQ(result.failure.error, fault.kind == Fault::kShortRead ? kInputShrank : fault.error);
      const bool aboutInput = result.failure.operation == FileOperation::kOpenInput ||
                              result.failure.operation == FileOperation::kMeasureInput ||
                              result.failure.operation == FileOperation::kReadInput ||
                              result.failure.operation == FileOperation::kCloseInput;
      EXPECT_EQ(result.failure.path, aboutInput ? s.input : s.output);
      // Once a call has failed nothing more is written, and nothing renamed.
      for (std::size_t later = index + 1; later < files.log().size(); ++later) {
        EXPECT_NE(files.log()[later].operation, Operation::kWrite) << "call " << later;
        EXPECT_NE(files.log()[later].operation, Operation::kRename) << "call " << later;
        EXPECT_NE(files.log()[later].operation, Operation::kRenameNoReplace) << "call " << later;
        EXPECT_NE(files.log()[later].operation, Operation::kLinkTemporary) << "call " << later;
      }
      EXPECT_EQ(s.world->Get(kInputName), input);
      EXPECT_EQ(s.world->Get(kOutputName), kPrevious);
      EXPECT_EQ(s.world->Names(), (std::set<std::string>{kInputName, kOutputName}));
      EXPECT_EQ(files.OpenHandles(), 0u);
      EXPECT_EQ(s.world->OpenHandles(), s.handlesBefore);

      // The same state then serves a good job as if nothing had happened.
      FaultInjectingFileApi clean(s.world->files());
      ASSERT_TRUE(RunRepair(layer, state, clean, s.input).ok);
      EXPECT_EQ(s.world->Get(kOutputName), expected);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Open, check the copy's name, create (unnamed, or refused and then named),
// measure, four reads, five writes, the input's permissions, the copy's,
// its temporary name (unnamed only), the copy's close, the input's name
// looked up, the input's close, the name checked again, rename. Under the
// pipelined layer the four reads are one and the five writes one.
TEST(FaultInjectionTest, EachOperationFailedInTurnLosesNothing) {
  for (Layer layer : {Layer::kDirect, Layer::kPipelined}) {
    for (Where where : kEveryWorld) {
      SCOPED_TRACE(std::string(WorldName(where)) + ", " + LayerName(layer));
      Counts counts;
      FailEachOperationInTurn(where, layer, counts);
      EXPECT_EQ(counts.operations, layer == Layer::kDirect ? 21u : 14u);
      std::cout << WorldName(where) << ", " << LayerName(layer) << ": " << counts.operations
                << " operations failed in turn, " << counts.cases << " cases\n";
    }
  }
}

// From some call on every call fails, the clean-up included, as when the
// disk goes away. The job still fails and keeps the input and the earlier
// copy; every handle is released; a temporary file can only stay behind
// when removing it failed too, and never under the final name.
TEST(FaultInjectionTest, EveryCallFailingFromSomePointOnStillLosesNothing) {
  const Bytes input = JobInput();
  for (Layer layer : {Layer::kDirect, Layer::kPipelined})
  for (Where where : kEveryWorld) {
    const std::size_t total = CountOperations(where, input, layer).size();
    for (std::size_t from = 0; from < total; ++from) {
      SCOPED_TRACE(std::string(WorldName(where)) + ", " + LayerName(layer) +
                   ", failing from call " + std::to_string(from));
      JobFiles s = MakeJobFiles(where, input);
      FaultInjectingFileApi files(s.world->files());
      files.FailFrom(from, EIO);
      RepairState state;
      const RepairResult result = RunRepair(layer, state, files, s.input);
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.failure.error, EIO);
      EXPECT_EQ(s.world->Get(kInputName), input);
      EXPECT_EQ(s.world->Get(kOutputName), kPrevious);
      EXPECT_EQ(files.OpenHandles(), 0u);
      EXPECT_EQ(s.world->OpenHandles(), s.handlesBefore);
      std::set<std::string> allowed = {kInputName, kOutputName};
      for (const OperationRecord& r : files.log()) {
        if (r.operation == Operation::kRemove && r.failed) allowed.insert(fs::path(r.path).filename());
      }
      for (const std::string& name : s.world->Names()) EXPECT_EQ(allowed.count(name), 1u) << name;
      // With a temporary file created, its removal was attempted.
      if (!files.temporaries().empty()) {
        bool removal_tried = false;
        for (const OperationRecord& r : files.log()) {
          removal_tried |= r.operation == Operation::kRemove && r.path == files.temporaries()[0];
        }
        EXPECT_TRUE(removal_tried);
      }
    }
  }
}

// ---- the input changes on disk while the job runs --------------------------

Bytes Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The input is cut short on disk after the job's first read: later reads
// come up short, and the job must fail, never fill the gap with stale bytes
// and never give the copy its final name.
TEST(InputChangesOnDiskTest, TruncatedWhileReadingFailsWithoutStaleBytes) {
  const Bytes input = JobInput();
  const Bytes expected = testing::ReferenceRepair(input).output;
  for (const std::size_t keep : {std::size_t{0}, std::size_t{ReadChunkSize},
                                 std::size_t{ReadChunkSize + 7000}, input.size() - 1}) {
    SCOPED_TRACE("truncated to " + std::to_string(keep));
    // A named temporary file, so that what reached it can be read back by
    // name once it is closed.
    JobFiles s = MakeJobFiles(Where::kDiskNamed, input);
    FaultInjectingFileApi files(s.world->files());
    Bytes written;  // what reached the temporary file
    int reads = 0;
    files.after = [&](const OperationRecord& r) {
      if (r.operation == Operation::kRead && ++reads == 1) {
        ASSERT_EQ(::truncate(s.input.c_str(), static_cast<off_t>(keep)), 0);
      }
      if (r.operation == Operation::kClose && r.path != s.input) written = Slurp(r.path);
    };
    RepairState state;
    UseUp(state);
    const RepairResult result = RepairFile(state, files, s.input, MakeOutputPath(s.input), nullptr);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.failure.operation, FileOperation::kReadInput);
    EXPECT_EQ(result.failure.error, kInputShrank);
    ASSERT_LE(written.size(), expected.size());
    const auto mismatch = std::mismatch(written.begin(), written.end(), expected.begin());
    EXPECT_TRUE(mismatch.first == written.end())
        << "the copy held bytes the input never had, from output byte "
        << mismatch.first - written.begin() << " of " << written.size();
    EXPECT_EQ(s.world->Get(kOutputName), kPrevious);
    EXPECT_EQ(s.world->Names(), (std::set<std::string>{kInputName, kOutputName}));
    EXPECT_EQ(s.world->OpenHandles(), s.handlesBefore);
  }
}

// Another file renamed over the input's name mid-job: the job reads on the
// file it opened, but its copy would not be of the file the name now gives,
// so it fails (kInputReplaced), gives no copy and leaves the newcomer alone.
TEST(InputChangesOnDiskTest, ReplacedWhileReadingFailsAndKeepsTheNewcomer) {
  const Bytes input = JobInput();
  JobFiles s = MakeJobFiles(Where::kDisk, input);
  s.world->Put("nou.mp3", Bytes(5000, '\r'));
  FaultInjectingFileApi files(s.world->files());
  int reads = 0;
  files.after = [&](const OperationRecord& r) {
    if (r.operation == Operation::kRead && ++reads == 2) {
      ASSERT_EQ(::rename(s.world->Path("nou.mp3").c_str(), s.input.c_str()), 0);
    }
  };
  RepairState state;
  const RepairResult result = RepairFile(state, files, s.input, MakeOutputPath(s.input), nullptr);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.failure.operation, FileOperation::kReadInput);
  EXPECT_EQ(result.failure.error, kInputReplaced);
  EXPECT_EQ(result.failure.path, s.input);
  EXPECT_EQ(reads, 4);
  EXPECT_EQ(s.world->Get(kOutputName), kPrevious);
  EXPECT_EQ(s.world->Get(kInputName), Bytes(5000, '\r'));
  EXPECT_EQ(s.world->Names(), (std::set<std::string>{kInputName, kOutputName}));
}

// ---- the real layer completes short and interrupted transfers -------------

std::atomic<int> signals_caught{0};
void CountSignal(int) { ++signals_caught; }

// SIGUSR1 with no SA_RESTART, so that a blocked read or write returns early
// (EINTR, or a short count once some bytes have moved).
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action {};
    action.sa_handler = CountSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGUSR1, &action, &old_);
  }
  ~InterruptingSignal() { ::sigaction(SIGUSR1, &old_, nullptr); }

 private:
  struct sigaction old_ {};
};

// Waits until the handler has caught `count` signals in all.
bool WaitForSignals(int count) {
  for (int i = 0; i < 5000 && signals_caught < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return signals_caught >= count;
}

// Waits until thread `tid` sleeps inside system call `number`.
bool WaitUntilBlockedIn(pid_t tid, long number) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  for (int i = 0; i < 5000; ++i) {
    std::ifstream in(path);
    long current = -2;
    in >> current;
    if (current == number) {
      std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), {});
      const auto close = text.rfind(')');
      if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S') {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A pipe whose ends are closed when the test ends, and a thread that is
// then unblocked (by closing the end it waits on the other side of) and
// joined, so that a failed assertion ends the test instead of the process.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    if (::pipe(fds) != 0) std::abort();
    ::signal(SIGPIPE, SIG_IGN);
  }
  ~Pipe() { CloseBoth(); }
  void CloseBoth() {
    for (int& fd : fds) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
};

struct JoinOnExit {
  std::thread& thread;
  Pipe& pipe;
  ~JoinOnExit() {
    if (!thread.joinable()) return;
    pipe.CloseBoth();
    thread.join();
  }
};

Bytes Pattern(std::size_t n) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + i / 251);
  return bytes;
}

// A pipe hands out only what has arrived, so a read of a whole block gets
// it in many short pieces; the layer must gather them all.
TEST(PosixRetryTest, ReadGathersShortTransfersUntilTheBlockIsFull) {
  Pipe pipe;
  const int* fds = pipe.fds;
  const Bytes data = Pattern(ReadChunkSize);
  // The rest follows only once the single read below has had the first
  // piece, so that a busy machine cannot let the whole block arrive first.
  std::atomic<bool> firstRead{false};
  std::thread writer([&] {
    for (std::size_t at = 0; at < data.size(); at += 1000) {
      const std::size_t n = std::min<std::size_t>(1000, data.size() - at);
      if (::write(fds[1], data.data() + at, n) != static_cast<ssize_t>(n)) return;
      for (int waited = 0; at == 0 && !firstRead.load() && waited < 10000; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  JoinOnExit join{writer, pipe};
  // What a single read gets in the same situation: a short count.
  std::uint8_t first[ReadChunkSize];
  const ssize_t single = ::read(fds[0], first, sizeof first);
  firstRead.store(true);
  ASSERT_GT(single, 0);
  EXPECT_LT(single, ReadChunkSize) << "the pipe did not come up short; the test proves nothing";

  Bytes rest(data.size() - static_cast<std::size_t>(single));
  std::size_t delivered = 0;
  EXPECT_EQ(SystemFiles().Read(fds[0], rest.data(), rest.size(), &delivered), 0);
  writer.join();
  EXPECT_EQ(delivered, rest.size());
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), data.begin() + single));
}

// A signal arriving while the read waits makes read fail with EINTR: the
// layer reads again rather than report it.
TEST(PosixRetryTest, ReadInterruptedBySignalsIsRetried) {
  InterruptingSignal handler;
  Pipe pipe;
  const int* fds = pipe.fds;
  const Bytes data = Pattern(5000);
  Bytes got(data.size());
  std::atomic<pid_t> tid{0};
  int error = -1;
  std::size_t delivered = 0;
  std::thread reader([&] {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    error = SystemFiles().Read(fds[0], got.data(), got.size(), &delivered);
  });
  JoinOnExit join{reader, pipe};
  while (tid == 0) std::this_thread::yield();
  const int before = signals_caught;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(WaitUntilBlockedIn(tid, SYS_read));
    ::pthread_kill(reader.native_handle(), SIGUSR1);
    ASSERT_TRUE(WaitForSignals(before + i + 1));
  }
  ASSERT_TRUE(WaitUntilBlockedIn(tid, SYS_read));
  ASSERT_EQ(::write(fds[1], data.data(), 2000), 2000);  // a short piece first
  ASSERT_TRUE(WaitUntilBlockedIn(tid, SYS_read));
  ::pthread_kill(reader.native_handle(), SIGUSR1);
  ASSERT_EQ(::write(fds[1], data.data() + 2000, 3000), 3000);
  reader.join();
  EXPECT_EQ(signals_caught - before, 4);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(delivered, data.size());
  EXPECT_EQ(got, data);
}

// A write into a full pipe that a signal interrupts returns the count it
// managed (or EINTR when it managed none); the layer writes the rest.
TEST(PosixRetryTest, WriteInterruptedMidTransferWritesTheRest) {
  InterruptingSignal handler;
  Pipe pipe;
  const int* fds = pipe.fds;
  ASSERT_GT(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
  const Bytes data = Pattern(200000);

  // What one write call does here: it stops short at the signal.
  {
    std::atomic<pid_t> tid{0};
    ssize_t single = 0;
    std::thread writer([&] {
      tid = static_cast<pid_t>(::syscall(SYS_gettid));
      single = ::write(fds[1], data.data(), data.size());
    });
    JoinOnExit join{writer, pipe};
    while (tid == 0) std::this_thread::yield();
    ASSERT_TRUE(WaitUntilBlockedIn(tid, SYS_write));
    ::pthread_kill(writer.native_handle(), SIGUSR1);
    writer.join();
    ASSERT_GT(single, 0);
    ASSERT_LT(single, static_cast<ssize_t>(data.size()))
        << "the write was not cut short; the test proves nothing";
    Bytes drain(static_cast<std::size_t>(single));
    std::size_t n = 0;
    ASSERT_EQ(SystemFiles().Read(fds[0], drain.data(), drain.size(), &n), 0);
  }

  std::atomic<pid_t> tid{0};
  int error = -1;
  std::thread writer([&] {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    error = SystemFiles().Write(fds[1], data.data(), data.size());
  });
  JoinOnExit join{writer, pipe};
  while (tid == 0) std::this_thread::yield();
  Bytes got;
  const int before = signals_caught;
  int sent = 0;
  std::uint8_t piece[3000];
  while (got.size() < data.size()) {
    if (sent < 20 && WaitUntilBlockedIn(tid, SYS_write)) {
      ::pthread_kill(writer.native_handle(), SIGUSR1);
      ++sent;
      ASSERT_TRUE(WaitForSignals(before + sent));
    }
    pollfd ready{fds[0], POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 5000), 1) << "the writer gave up after " << got.size() << " bytes";
    const ssize_t n = ::read(fds[0], piece, sizeof piece);
    ASSERT_GT(n, 0);
    got.insert(got.end(), piece, piece + n);
  }
  writer.join();
  EXPECT_EQ(sent, 20);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(got, data);
}

}  // namespace
}  // namespace quelvara
