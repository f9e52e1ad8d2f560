// The copy's last steps on the real file system and in memory: what the
// copy's name may hold and be replaced, the permissions and times the copy
// gets, names as long as the file system allows, and the traces a job may
// leave when a signal ends it mid-way, with the copy unnamed and with the
// named temporary file used where the file system cannot keep it unnamed.
#include "repair/files/safe_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "repair/files/output_path.h"
#include "repair/files/posix_file_api.h"
#include "repair/files/signal_chain.h"
#include "repair/files/temporary_names.h"
#include "repair/plain/repair_job.h"
#include "repair/plain/repair_state.h"
#include "repair/testing/fault_injecting_file_api.h"
#include "repair/testing/memory_file_api.h"
#include "repair/testing/reference_model.h"
#include "repair/testing/scratch_folder.h"

namespace quelvara {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ToBytes;

enum class Mode { kUnnamed, kNamed };

FileApi& FilesFor(Mode mode) {
  static PosixFileApi namedOnly(PosixFileApi::UnnamedFiles::kNever);
  return mode == Mode::kUnnamed ? static_cast<FileApi&>(SystemFiles()) : namedOnly;
}

const char* ModeName(Mode mode) { return mode == Mode::kUnnamed ? "unnamed" : "named"; }

class SafeOutputDiskTest : public ::testing::Test {
 protected:
  static void Write(const fs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
  }
  static mode_t ModeOf(const fs::path& p) {
    struct stat info {};
    if (::lstat(p.c_str(), &info) != 0) return 0;
    return info.st_mode;
  }
  // The whole lifecycle with `content`; returns the first error.
  static int WriteCopy(FileApi& files, const std::string& path, const std::string& content,
                       SafeOutputOptions options = {}, FileHandle source = kNoFile) {
    SafeOutput output(files, path, options);
    output.CopyAttributesFrom(source);
    if (const int error = output.Create()) return error;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(content.data());
    if (const int error = output.Write(bytes, content.size())) return error;
    if (const int error = output.Close()) return error;
    return output.Commit();
  }
  quelvara::testing::ScratchFolder scratch{"quelvara-safe-output"};
  const fs::path dir = scratch.path();
};

// ---- the room reserved for the copy -----------------------------------------

// Answers Allocate and Truncate as told, and writes down what was asked.
class ReservingFileApi : public ForwardingFileApi {
 public:
  using ForwardingFileApi::ForwardingFileApi;
  int allocateError = 0;  // 0: passed on to the real layer
  int truncateError = 0;
  std::vector<std::string> calls;
  int Allocate(FileHandle handle, std::int64_t size) override {
    calls.push_back("allocate " + std::to_string(size));
    return allocateError != 0 ? allocateError : inner().Allocate(handle, size);
  }
  int Truncate(FileHandle handle, std::int64_t size) override {
    calls.push_back("truncate " + std::to_string(size));
    return truncateError != 0 ? truncateError : inner().Truncate(handle, size);
  }
};

// The room is reserved before the first write and what the copy does not
// fill is given back when it is closed; a file system that cannot reserve,
// or has not the room, still gets its copy; a failure to give the room back
// fails the copy and leaves nothing.
TEST_F(SafeOutputDiskTest, RoomIsReservedFirstAndWhatTheCopyDoesNotFillIsGivenBack) {
  const std::string content(100000, 'c');
  const std::int64_t reserve = std::int64_t{8} << 20;
  const struct {
    const char* name;
    int allocateError;
    int truncateError;
    std::vector<std::string> calls;
    int result;
  } cases[] = {
      {"reserved", 0, 0, {"allocate 8388608", "truncate 100000"}, 0},
      {"no support", EOPNOTSUPP, 0, {"allocate 8388608"}, 0},
      {"no room", ENOSPC, 0, {"allocate 8388608"}, 0},
      {"giving back fails", 0, EIO, {"allocate 8388608", "truncate 100000"}, EIO},
  };
  for (const bool unnamed : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (unnamed ? ", unnamed" : ", named"));
      const fs::path path = dir / "tema-fix.mp3";
      Write(path, "abans");
      PosixFileApi posix(unnamed ? PosixFileApi::UnnamedFiles::kWherePossible
                                 : PosixFileApi::UnnamedFiles::kNever);
      ReservingFileApi files(posix);
      files.allocateError = c.allocateError;
      files.truncateError = c.truncateError;
      SafeOutput output(files, path.string());
      ASSERT_EQ(output.Create(), 0);
      output.Reserve(reserve);
      struct stat during {};
      ASSERT_EQ(::fstat(output.handle(), &during), 0);
      // The size stays what is written; the room is reserved past it.
      EXPECT_EQ(during.st_size, 0);
      if (c.allocateError == 0) EXPECT_GE(during.st_blocks * 512, reserve);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(content.data());
      ASSERT_EQ(output.Write(bytes, content.size()), 0);
      int error = output.Close();
      if (error == 0) error = output.Commit();
      if (error != 0) output.Abandon();
      EXPECT_EQ(error, c.result);
      EXPECT_EQ(files.calls, c.calls);
      EXPECT_EQ(Read(path), c.result == 0 ? content : "abans");
      EXPECT_EQ(Names(), (std::set<std::string>{"tema-fix.mp3"}));
      struct stat after {};
      ASSERT_EQ(::stat(path.c_str(), &after), 0);
      EXPECT_LT(after.st_blocks * 512, std::int64_t{1} << 20) << "the reserved room was kept";
    }
  }
}

// ---- what the copy's name may hold ------------------------------------------

// Each kind of thing under the copy's name, for the copy beside the input
// (a link there is replaced, never written through) and for a name the user
// chose (only a regular file or nothing). Refused names are left as they
// were, checked before the copy is made.
TEST_F(SafeOutputDiskTest, OnlyAFileOrALinkBesideTheInputIsReplaced) {
  const bool root = ::geteuid() == 0;
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    int besideInput;  // the result with the default options
    int chosen;       // with regularFileOnly
  } cases[] = {
      {"nothing", [](const fs::path&) {}, 0, 0},
      {"regular file", [](const fs::path& p) { Write(p, "abans"); }, 0, 0},
      {"link to a file",
       [this](const fs::path& p) {
         Write(dir / "destí", "destí");
         fs::create_symlink(dir / "destí", p);
       },
       0, kOutputNotRegular},
      {"dangling link", [this](const fs::path& p) { fs::create_symlink(dir / "cap", p); }, 0,
       kOutputNotRegular},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, EISDIR, EISDIR},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       kOutputNotRegular, kOutputNotRegular},
      {"socket",
       [](const fs::path& p) {
         const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         ASSERT_LT(p.string().size(), sizeof address.sun_path);
         std::strcpy(address.sun_path, p.c_str());
         ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(sock);
       },
       kOutputNotRegular, kOutputNotRegular},
      {"character device (as root)",
       [root](const fs::path& p) {
         if (root) {
           ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
         }
       },
       root ? kOutputNotRegular : 0, root ? kOutputNotRegular : 0},
  };
  for (const Mode mode : {Mode::kUnnamed, Mode::kNamed}) {
    for (const bool chosen : {false, true}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(ModeName(mode)) + (chosen ? ", chosen name, " : ", ") + c.name);
        const fs::path out = dir / "n";
        c.make(out);
        const mode_t before = ModeOf(out);
        const std::set<std::string> namesBefore = Names();
        const int expected = chosen ? c.chosen : c.besideInput;
        SafeOutputOptions options;
        options.regularFileOnly = chosen;
        EXPECT_EQ(WriteCopy(FilesFor(mode), out.string(), "nou", options), expected);
        if (expected == 0) {
          EXPECT_TRUE(S_ISREG(ModeOf(out)));
          EXPECT_EQ(Read(out), "nou");
        } else {
          EXPECT_EQ(ModeOf(out), before);
          EXPECT_EQ(Names(), namesBefore);
        }
        if (fs::exists(dir / "destí")) {
          EXPECT_EQ(Read(dir / "destí"), "destí");
        }
        std::error_code ignored;
        fs::remove_all(out, ignored);
        fs::remove(dir / "destí", ignored);
        EXPECT_EQ(Names(), std::set<std::string>{});
      }
    }
  }
}

// A name that was free when the copy was begun may be taken before it is
// put in place: the copy then never replaces what took it unless that is a
// file it may replace.
TEST(SafeOutputMemoryTest, ANameTakenMeanwhileIsCheckedAgain) {
  const struct {
    const char* name;
    FileKind kind;
    int expected;
  } cases[] = {
      {"a file", FileKind::kRegular, 0},
      {"a folder", FileKind::kFolder, EISDIR},
      {"a device", FileKind::kOther, kOutputNotRegular},
      {"a link", FileKind::kSymbolicLink, 0},
  };
  for (const bool unnamed : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(unnamed ? "unnamed, " : "named, ") + c.name);
      testing::MemoryFileApi memory;
      memory.unnamedFiles = unnamed;
      testing::FaultInjectingFileApi files(memory);
      SafeOutput output(files, "/m/c");
      ASSERT_EQ(output.Create(), 0);
      const std::uint8_t byte = 'x';
      ASSERT_EQ(output.Write(&byte, 1), 0);
      ASSERT_EQ(output.Close(), 0);
      // Taken right after the last check found it free.
      bool taken = false;
      files.after = [&](const testing::OperationRecord& r) {
        if (r.operation != testing::Operation::kInspectName || taken) return;
        taken = true;
        if (c.kind == FileKind::kRegular) {
          memory.files["/m/c"] = ToBytes("altre");
        } else {
          memory.others["/m/c"] = c.kind;
        }
      };
      EXPECT_EQ(output.Commit(), c.expected);
      if (c.expected == 0) {
        EXPECT_EQ(memory.files["/m/c"], Bytes{'x'});
        EXPECT_EQ(memory.others.count("/m/c"), 0u);
      } else {
        EXPECT_EQ(memory.others.at("/m/c"), c.kind);
        EXPECT_EQ(memory.files.count("/m/c"), 0u);
      }
      EXPECT_EQ(memory.files.size(), c.expected == 0 ? 1u : 0u) << "a temporary file is left";
      // The free name was taken without replacing: with RENAME_NOREPLACE.
      bool noReplace = false;
      for (const auto& r : files.log()) noReplace |= r.operation == testing::Operation::kRenameNoReplace;
      EXPECT_TRUE(noReplace);
    }
  }
}

// ---- permissions and times ---------------------------------------------------

// A file system that cannot store permissions (FAT refuses fchmod with
// EPERM) still gets its copy, left as it was created: owner-only at most.
// Any other failure to set them fails the copy.
TEST(SafeOutputMemoryTest, PermissionsTheFileSystemCannotStoreDoNotFailTheCopy) {
  for (const int error : {EPERM, EOPNOTSUPP, EIO, EROFS}) {
    SCOPED_TRACE(error);
    testing::MemoryFileApi files;
    files.unnamedFiles = true;
    files.files["/m/in"] = ToBytes("x");
    files.attributes["/m/in"].permissions = 0644;
    files.fail = [&](const testing::CallRecord& r) {
      return r.call == testing::Call::kSetPermissions ? error : 0;
    };
    FileHandle input = kNoFile;
    ASSERT_EQ(files.OpenForReading("/m/in", &input), 0);
    SafeOutput output(files, "/m/c");
    output.CopyAttributesFrom(input);
    ASSERT_EQ(output.Create(), 0);
    const int closed = output.Close();
    const bool tolerated = error == EPERM || error == EOPNOTSUPP;
    EXPECT_EQ(closed, tolerated ? 0 : error);
    if (tolerated) {
      ASSERT_EQ(output.Commit(), 0);
      EXPECT_EQ(files.attributes.at("/m/c").permissions, 0600u);
    } else {
      output.Abandon();
      EXPECT_EQ(files.files.count("/m/c"), 0u);
    }
    EXPECT_EQ(files.files.size(), tolerated ? 2u : 1u) << "a temporary file is left";
    files.Close(input);
  }
}

// The copy of a private file stays private: it gets the input's permission
// bits, narrowed by the umask only where the input is more open than a new
// file would be. Set-user-ID and the like are never copied.
TEST_F(SafeOutputDiskTest, TheCopyGetsTheInputsPermissionsWithinTheUmask) {
  const struct {
    mode_t input;
    mode_t umask;
    mode_t copy;
  } cases[] = {
      {0600, 022, 0600}, {0640, 022, 0640}, {0644, 022, 0644}, {0666, 022, 0644},
      {0755, 022, 0755}, {0400, 022, 0400}, {0604, 077, 0600}, {0664, 002, 0664},
      {0666, 002, 0664}, {04755, 022, 0755}, {0777, 027, 0750},
  };
  for (const Mode mode : {Mode::kUnnamed, Mode::kNamed}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(ModeName(mode)) + ": input " + std::to_string(c.input) +
                   ", umask " + std::to_string(c.umask) + " (octal shown as decimal)");
      Write(dir / "tema.mp3", "a\r\nb");
      ASSERT_EQ(::chmod((dir / "tema.mp3").c_str(), c.input), 0);
      RepairState state;
      const mode_t old = ::umask(c.umask);
      const RepairResult result =
          RepairFile(state, FilesFor(mode), (dir / "tema.mp3").string(),
                     MakeOutputPath((dir / "tema.mp3").string()), nullptr);
      ::umask(old);
      ASSERT_TRUE(result.ok) << result.failure.error;
      EXPECT_EQ(ModeOf(dir / "tema-fix.mp3") & 07777, c.copy);
      EXPECT_EQ(Read(dir / "tema-fix.mp3"), "a\nb");
      fs::remove(dir / "tema-fix.mp3");
    }
  }
}

// Until it is complete the copy is its owner's alone, whatever it will get.
TEST_F(SafeOutputDiskTest, TheCopyIsOwnerOnlyUntilClosed) {
  Write(dir / "tema.mp3", "x");
  ASSERT_EQ(::chmod((dir / "tema.mp3").c_str(), 0644), 0);
  for (const Mode mode : {Mode::kUnnamed, Mode::kNamed}) {
    SCOPED_TRACE(ModeName(mode));
    SafeOutput output(FilesFor(mode), (dir / "c").string());
    ASSERT_EQ(output.Create(), 0);
    struct stat info {};
    ASSERT_EQ(::fstat(output.handle(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(output.Close(), 0);
    ASSERT_EQ(output.Commit(), 0);
    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(ModeOf(dir / "c") & 0777, 0666u & ~mask);  // no input: a new file's
    fs::remove(dir / "c");
  }
}

// On request the copy keeps the input's access and modification times, to
// the nanosecond; otherwise it has the times of its making.
TEST_F(SafeOutputDiskTest, KeepTimesGivesTheCopyTheInputsTimes) {
  Write(dir / "tema.mp3", "x\r\n");
  const struct timespec times[2] = {{1000000007, 123456789}, {946684800, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "tema.mp3").c_str(), times, 0), 0);
  for (const Mode mode : {Mode::kUnnamed, Mode::kNamed}) {
    for (const bool keep : {true, false}) {
      SCOPED_TRACE(std::string(ModeName(mode)) + (keep ? ", kept" : ", not kept"));
      const int input = ::open((dir / "tema.mp3").c_str(), O_RDONLY);
      ASSERT_GE(input, 0);
      SafeOutputOptions options;
      options.keepTimes = keep;
      EXPECT_EQ(WriteCopy(FilesFor(mode), (dir / "c").string(), "x\n", options, input), 0);
      ::close(input);
      struct stat info {};
      ASSERT_EQ(::stat((dir / "c").c_str(), &info), 0);
      if (keep) {
        EXPECT_EQ(info.st_atim.tv_sec, times[0].tv_sec);
        EXPECT_EQ(info.st_atim.tv_nsec, times[0].tv_nsec);
        EXPECT_EQ(info.st_mtim.tv_sec, times[1].tv_sec);
        EXPECT_EQ(info.st_mtim.tv_nsec, times[1].tv_nsec);
      } else {
        EXPECT_GT(info.st_mtim.tv_sec, times[1].tv_sec + 3600);
      }
      fs::remove(dir / "c");
    }
  }
}

// Every call of the lifecycle with kept times, for a name that is free and
// one that holds an earlier copy, failed in turn: the failure is reported,
// the name keeps what it held and nothing else is left.
TEST_F(SafeOutputDiskTest, EachCallWithKeptTimesFailedInTurnLeavesNoTrace) {
  using testing::FaultInjectingFileApi;
  Write(dir / "tema.mp3", "x\r\n");
  for (const Mode mode : {Mode::kUnnamed, Mode::kNamed}) {
    for (const bool earlier : {false, true}) {
      SafeOutputOptions options;
      options.keepTimes = true;
      auto run = [&](FaultInjectingFileApi& files) {
        const int input = ::open((dir / "tema.mp3").c_str(), O_RDONLY);
        const int error = WriteCopy(files, (dir / "c").string(), "nou", options, input);
        ::close(input);
        return error;
      };
      auto reset = [&] {
        std::error_code ignored;
        fs::remove(dir / "c", ignored);
        if (earlier) Write(dir / "c", "abans");
      };
      reset();
      FaultInjectingFileApi counting(FilesFor(mode));
      ASSERT_EQ(run(counting), 0);
      const std::size_t calls = counting.log().size();
      bool timesSet = false;
      for (const auto& r : counting.log()) timesSet |= r.operation == testing::Operation::kSetTimes;
      EXPECT_TRUE(timesSet);
      for (std::size_t index = 0; index < calls; ++index) {
        SCOPED_TRACE(std::string(ModeName(mode)) + (earlier ? ", earlier copy" : ", free name") +
                     ", call " + std::to_string(index) + " (" +
                     testing::OperationName(counting.log()[index].operation) + ")");
        reset();
        FaultInjectingFileApi files(FilesFor(mode));
        files.FailAt(index, {testing::Fault::kError, EIO});
        EXPECT_EQ(run(files), EIO);
        if (earlier) {
          EXPECT_EQ(Read(dir / "c"), "abans");
        } else {
          EXPECT_FALSE(fs::exists(dir / "c"));
        }
        EXPECT_EQ(Names(), earlier ? (std::set<std::string>{"c", "tema.mp3"})
                                   : (std::set<std::string>{"tema.mp3"}));
        EXPECT_EQ(files.OpenHandles(), 0u);
      }
    }
  }
}

// ---- long names --------------------------------------------------------------

// A copy's name may be as long as the file system allows (255 bytes): the
// temporary name, unnamed or short, never makes it too long.
TEST_F(SafeOutputDiskTest, NamesUpTo255BytesWork) {
  for (const Mode mode : {Mode::kUnnamed, Mode::kNamed}) {
    for (const std::size_t length : {std::size_t{242}, std::size_t{250}, std::size_t{251}}) {
      SCOPED_TRACE(std::string(ModeName(mode)) + ", input name of " + std::to_string(length) +
                   " bytes");
      // ".mp3" becomes "-fix.mp3": the copy's name is four bytes longer.
      const std::string stem = std::string(length - 6, 'a') + "\xC3\xA7";  // ends in "ç"
      const fs::path input = dir / (stem + ".mp3");
      Write(input, "a\r\nb\r\n");
      RepairState state;
      const RepairResult result = RepairFile(state, FilesFor(mode), input.string(),
                                             MakeOutputPath(input.string()), nullptr);
      ASSERT_TRUE(result.ok) << result.failure.error;
      EXPECT_EQ(fs::path(result.outputPath).filename().string().size(), length + 4);
      EXPECT_EQ(Read(result.outputPath), "a\nb\n");
      EXPECT_EQ(Names(), (std::set<std::string>{stem + ".mp3", stem + "-fix.mp3"}));
      fs::remove(result.outputPath);
      fs::remove(input);
    }
  }
}

// ---- what a signal leaves behind ---------------------------------------------

// A layer that stops the job at a chosen call and tells the parent: the
// child is then killed there.
class PausingFileApi : public ForwardingFileApi {
 public:
  PausingFileApi(FileApi& inner, int tell, bool atLink)
      : ForwardingFileApi(inner), tell_(tell), atLink_(atLink) {}
  int Write(FileHandle handle, const std::uint8_t* buffer, std::size_t count) override {
    const int error = inner().Write(handle, buffer, count);
    if (!atLink_ && ++writes_ == 2) Pause();
    return error;
  }
  int LinkTemporary(FileHandle handle, const std::string& folder, const std::string& stem,
                    std::string* path) override {
    const int error = inner().LinkTemporary(handle, folder, stem, path);
    if (atLink_) Pause();
    return error;
  }

 private:
  void Pause() {
    const char ready = 'r';
    if (::write(tell_, &ready, 1) != 1) ::_exit(3);
    for (;;) ::pause();
  }
  int tell_;
  bool atLink_;
  int writes_ = 0;
};

// A child process runs a job on a file of several blocks, stops mid-way,
// and is sent `signal`. Returns the child's wait status.
int KillJobMidWay(const fs::path& input, Mode mode, bool atLink, int signal) {
  int pipe[2];
  if (::pipe(pipe) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    PausingFileApi files(FilesFor(mode), pipe[1], atLink);
    RepairState state;
    RepairFile(state, files, input.string(), MakeOutputPath(input.string()), nullptr);
    ::_exit(4);  // the job ended without being stopped
  }
  ::close(pipe[1]);
  char ready = 0;
  const bool stopped = ::read(pipe[0], &ready, 1) == 1;
  ::close(pipe[0]);
  ::kill(child, stopped ? signal : SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  return stopped ? status : -1;
}

// Killed while writing, or as the complete copy has just been given its
// temporary name: nothing stays in the folder but the input and the earlier
// copy. SIGKILL cannot be caught, so only the unnamed copy is safe from it.
TEST_F(SafeOutputDiskTest, ASignalMidJobLeavesNoTrace) {
  const std::string input(5 * 32760 + 17, '\r');
  Write(dir / "tema.mp3", input);
  Write(dir / "tema-fix.mp3", "còpia anterior");
  const struct {
    Mode mode;
    bool atLink;
    int signal;
  } cases[] = {
      {Mode::kUnnamed, false, SIGKILL}, {Mode::kUnnamed, false, SIGINT},
      {Mode::kUnnamed, false, SIGTERM}, {Mode::kUnnamed, true, SIGINT},
      {Mode::kUnnamed, true, SIGHUP},   {Mode::kNamed, false, SIGINT},
      {Mode::kNamed, false, SIGTERM},   {Mode::kNamed, false, SIGHUP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(ModeName(c.mode)) + (c.atLink ? ", after naming" : ", writing") +
                 ", signal " + std::to_string(c.signal));
    const int status = KillJobMidWay(dir / "tema.mp3", c.mode, c.atLink, c.signal);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the job was not stopped mid-way: " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal) << "the signal's own end was not kept";
    EXPECT_EQ(Names(), (std::set<std::string>{"tema-fix.mp3", "tema.mp3"}));
    EXPECT_EQ(Read(dir / "tema-fix.mp3"), "còpia anterior");
    EXPECT_EQ(Read(dir / "tema.mp3"), input);
  }
}

// The same with the named temporary file and SIGKILL shows what the
// fallback cannot do, and that the stop really comes mid-job: the file is
// there, under its short name.
TEST_F(SafeOutputDiskTest, TheNamedFallbackIsUsedWhereUnnamedFilesAreRefused) {
  Write(dir / "tema.mp3", std::string(5 * 32760, 'z'));
  const int status = KillJobMidWay(dir / "tema.mp3", Mode::kNamed, false, SIGKILL);
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::set<std::string> names = Names();
  ASSERT_EQ(names.size(), 2u);
  const std::string left = *names.begin();  // ".tema-fix.mp3.XXXXXXXX.tmp" sorts first
  EXPECT_EQ(left.substr(0, 14), ".tema-fix.mp3.");
  EXPECT_EQ(left.size(), 14u + 8 + 4);
  EXPECT_EQ(fs::file_size(dir / left), 2u * 32757);
}

// A name listed for a file before the link that gives it that name is
// removed by a signal only while it names that file: a name not made yet is
// left alone, and so is a name another file took first (where the link
// would fail), while the file's own name is removed.
TEST_F(SafeOutputDiskTest, ANameListedBeforeItsLinkIsRemovedOnlyWhileItNamesTheFile) {
  Write(dir / "nostre", "nostre");
  Write(dir / "altre", "altre");
  struct stat ours {};
  ASSERT_EQ(::stat((dir / "nostre").c_str(), &ours), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const auto device = static_cast<std::uint64_t>(ours.st_dev);
    const auto inode = static_cast<std::uint64_t>(ours.st_ino);
    if (!ListTemporaryName((dir / "nostre").string(), device, inode) ||
        !ListTemporaryName((dir / "altre").string(), device, inode) ||
        !ListTemporaryName((dir / "encara-no").string(), device, inode)) {
      ::_exit(5);
    }
    ::raise(SIGTERM);
    ::_exit(6);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(Names(), (std::set<std::string>{"altre"}));
  EXPECT_EQ(Read(dir / "altre"), "altre");
}

// Other threads go on while the handler runs: a file another thread is
// making as the signal comes (here, slowly, after the signal) is waited for
// and removed, not left behind once the handler has looked at the list.
TEST_F(SafeOutputDiskTest, AFileMadeOnAnotherThreadAsTheSignalComesIsRemovedToo) {
  const std::string late = (dir / ".tard.tmp").string();
  const pid_t child = ::fork();
  if (child == 0) {
    // A slow handler behind the removal's keeps the process alive long
    // enough for a file made after the removal to outlive it.
    ChainSignalHandler({SIGTERM}, [] {
      struct timespec pause {0, 600000000};
      ::nanosleep(&pause, nullptr);
    });
    // The removal's handlers are installed by the first listing.
    if (!ListTemporaryName((dir / "encara-no").string())) ::_exit(5);
    std::atomic<bool> inside{false};
    std::thread maker([&] {
      const TemporaryNameCreation creation;
      if (!creation.allowed()) ::_exit(7);
      inside.store(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const int fd = ::open(late.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
      if (fd < 0 || !ListTemporaryName(late)) ::_exit(8);
      ::close(fd);
    });
    while (!inside.load()) std::this_thread::yield();
    ::raise(SIGTERM);  // handled on this thread, while the maker is inside
    maker.join();
    ::_exit(6);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(Names(), (std::set<std::string>{}));
}

// A signal the process ignores (nohup) stays ignored.
TEST(TemporaryNamesTest, AnIgnoredSignalStaysIgnored) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGHUP, SIG_IGN);
    if (!ListTemporaryName("/nonexistent/quelvara-test")) ::_exit(5);
    ::raise(SIGHUP);
    UnlistTemporaryName("/nonexistent/quelvara-test");
    ::_exit(ListedTemporaryNames() == 0 ? 0 : 6);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quelvara
