// Faults the operating system itself raises, met by the real quelvara-repair
// program: a file-size limit, folders an ordinary user cannot write, inputs
// that are not files at all, names that are not valid UTF-8, output names
// that lead back to the input or through a symbolic link, an input that is
// cut short, grown or replaced while the program is reading it, and a signal
// between the link and the rename that name the copy. In every case nothing
// may be lost: the input and an earlier copy keep every byte and no
// temporary file is left.
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "repair/testing/child_process.h"
#include "repair/testing/reference_model.h"
#include "repair/testing/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using quelvara::testing::Bytes;
using quelvara::testing::ReferenceRepair;

constexpr int kTimeoutSeconds = 20;

struct ToolRun {
  int status = -1;  // exit status, 128 + signal, or -1 if it had to be killed
  bool timedOut = false;
  std::string out;
  std::string err;
};

struct Launch {
  std::vector<std::string> args;
  std::vector<std::string> prefix;         // e.g. setpriv ... --
  std::function<void()> inChild;           // runs in the child before exec
  // A tracer, when the child stops itself. It returns false to have the child
  // killed; when it has itself waited for the child's end, it stores the
  // wait status in its second argument.
  std::function<bool(pid_t, int*)> whileRunning;
};

// Runs the tool and waits at most kTimeoutSeconds for it: a tool that blocks
// is killed and reported as timed out instead of hanging the test.
ToolRun RunTool(const Launch& launch) {
  quelvara::testing::ChildLaunch child;
  child.argv = launch.prefix;
  child.argv.push_back(QUELVARA_REPAIR_BINARY);
  child.argv.insert(child.argv.end(), launch.args.begin(), launch.args.end());
  child.inChild = launch.inChild;
  child.whileRunning = launch.whileRunning;
  child.timeoutSeconds = kTimeoutSeconds;
  const quelvara::testing::ChildRun run = quelvara::testing::RunChild(child);
  return {run.status, run.timedOut, run.out, run.err};
}

ToolRun RunTool(const std::vector<std::string>& args) { return RunTool(Launch{args, {}, {}, {}}); }

const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups", "--"};

// The tool's line about `input`: its name between guillemets, then the
// engine's sentence in lower case, without naming the input twice.
std::string Message(const std::string& input, std::string sentence) {
  const std::string named = " «" + input + "»";
  if (const std::size_t at = sentence.find(named); at != std::string::npos) {
    sentence.erase(at, named.size());
  }
  if (!sentence.empty() && sentence[0] >= 'A' && sentence[0] <= 'Z') sentence[0] += 'a' - 'A';
  return "quelvara-repair: «" + input + "»: " + sentence + "\n";
}

class OsFaultTest : public ::testing::Test {
 protected:
  static void Write(const fs::path& p, const Bytes& content) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()),
               static_cast<std::streamsize>(content.size()));
  }
  static void Write(const fs::path& p, const std::string& content) {
    Write(p, Bytes(content.begin(), content.end()));
  }
  static Bytes Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
  }
  quelvara::testing::ScratchFolder scratch{"quelvara-os-faults"};
  const fs::path dir = scratch.path();
};

// Several blocks of a damaged file: every LF has a CR before it, with pairs
// throughout and on block edges, and lone CRs besides.
Bytes SampleInput(std::size_t size) {
  std::mt19937 random(static_cast<unsigned>(size));
  Bytes input(size);
  for (auto& b : input) b = static_cast<std::uint8_t>(random() % 17 == 0 ? 0x0D : random());
  for (std::size_t i = 30; i + 1 < size; i += 173) input[i] = 0x0D, input[i + 1] = 0x0A;
  for (std::size_t edge = 32759; edge + 1 < size; edge += 32760) input[edge] = 0x0D, input[edge + 1] = 0x0A;
  if (size > 0 && input[0] == 0x0A) input[0] = 'a';
  for (std::size_t i = 1; i < size; ++i) {
    if (input[i] == 0x0A) input[i - 1] = 0x0D;
  }
  return input;
}

const Bytes kPrevious = {'c', 'o', 'p', 'i', 'a', ' ', 'a', 'n', 't', 'e', 'r', 'i', 'o', 'r'};

// ---- a file-size limit ------------------------------------------------------

// The kernel refuses to grow a file past RLIMIT_FSIZE; with SIGXFSZ ignored
// the write fails with EFBIG (after a partial write when the limit falls
// inside one). The limit equal to the copy's size must still succeed.
TEST_F(OsFaultTest, FileSizeLimitFailsTheWriteAndKeepsThePreviousCopy) {
  const Bytes input = SampleInput(150000);
  const Bytes expected = ReferenceRepair(input).output;
  const auto size = static_cast<rlim_t>(expected.size());
  Write(dir / "tema.mp3", input);
  const std::string in = (dir / "tema.mp3").string();
  const std::string out = (dir / "tema-fix.mp3").string();
  const rlim_t limits[] = {0, 1, 32756, 32757, 32758, 65514, 100000, size - 1, size};
  for (const rlim_t limit : limits) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    Write(dir / "tema-fix.mp3", kPrevious);
    const ToolRun run = RunTool(Launch{{in}, {}, [limit] {
      ::signal(SIGXFSZ, SIG_IGN);
      const struct rlimit fsize {limit, limit};
      if (::setrlimit(RLIMIT_FSIZE, &fsize) != 0) ::_exit(126);
    }, {}});
    if (limit >= size) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, out + "\n");
      EXPECT_EQ(Read(out), expected);
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, Message(in, "No s'ha pogut escriure «" + out + "»: l'arxiu és massa gran"));
      EXPECT_EQ(Read(out), kPrevious);
    }
    EXPECT_EQ(Read(in), input);
    EXPECT_EQ(Names(), (std::set<std::string>{"tema-fix.mp3", "tema.mp3"}));
  }
}

// ---- folders an ordinary user cannot write ----------------------------------

// Root may write anywhere, so these run the tool as nobody.
TEST_F(OsFaultTest, FolderTheUserCannotWriteKeepsThePreviousCopy) {
  ASSERT_EQ(::getuid(), 0u) << "needs root, to hand the files to another user";
  const Bytes input = SampleInput(70000);
  const std::string in = (dir / "tema.mp3").string();
  const std::string out = (dir / "tema-fix.mp3").string();

  // A folder of root's that others may only read. The earlier copy itself
  // may be written by anyone: the tool must not overwrite it in place.
  Write(in, input);
  Write(out, kPrevious);
  fs::permissions(dir, static_cast<fs::perms>(0755));
  fs::permissions(in, static_cast<fs::perms>(0644));
  fs::permissions(out, static_cast<fs::perms>(0666));
  ToolRun run = RunTool(Launch{{in}, kAsNobody, {}, {}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, Message(in, "No s'ha pogut crear la còpia reparada «" + out + "»: permís denegat"));
  EXPECT_EQ(Read(out), kPrevious);
  EXPECT_EQ(Read(in), input);
  EXPECT_EQ(Names(), (std::set<std::string>{"tema-fix.mp3", "tema.mp3"}));

  // A shared folder with the sticky bit, like /tmp: nobody may create the
  // new copy there but not replace root's earlier copy, so the very last
  // step fails and the finished new copy must be thrown away.
  fs::permissions(dir, static_cast<fs::perms>(01777));
  fs::permissions(out, static_cast<fs::perms>(0644));
  run = RunTool(Launch{{in}, kAsNobody, {}, {}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, Message(in, "No s'ha pogut desar «" + out + "»: operació no permesa"));
  EXPECT_EQ(Read(out), kPrevious);
  EXPECT_EQ(Read(in), input);
  EXPECT_EQ(Names(), (std::set<std::string>{"tema-fix.mp3", "tema.mp3"}));
}

// ---- inputs that are not regular files --------------------------------------

TEST_F(OsFaultTest, InputsThatAreNotFilesFailAtOnceWithoutBlocking) {
  fs::create_directory(dir / "carpeta.mp3");
  ASSERT_EQ(::mkfifo((dir / "canal.mp3").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((dir / "obert.mp3").c_str(), 0644), 0);
  // A FIFO with a writer that never writes: opening would not wait, reading
  // would wait for ever.
  const int writer = ::open((dir / "obert.mp3").c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string sock_path = (dir / "sòcol.mp3").string();
  ASSERT_LT(sock_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, sock_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  fs::create_directory_symlink(dir / "carpeta.mp3", dir / "enllaç.mp3");
  fs::create_symlink(dir / "no-hi-és.mp3", dir / "penjat.mp3");
  const std::set<std::string> before = Names();

  const std::string missing = "no existeix l'arxiu o el directori";
  const std::string folder = "és un directori, no un arxiu";
  const std::string special = "no és un arxiu normal";
  const struct {
    std::string path;
    std::string reason;  // empty: any reason will do
  } cases[] = {
      {(dir / "absent.mp3").string(), missing},
      {(dir / "carpeta.mp3").string(), folder},
      {(dir / "enllaç.mp3").string(), folder},
      {(dir / "penjat.mp3").string(), missing},
      {(dir / "canal.mp3").string(), special},
      {(dir / "obert.mp3").string(), special},
      {sock_path, ""},
      {"/dev/null", special},
      {"/dev/zero", special},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const ToolRun run = RunTool({c.path});
    EXPECT_FALSE(run.timedOut) << "the tool blocked";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    const std::string start = "quelvara-repair: «" + c.path + "»: no s'ha pogut obrir: ";
    if (c.reason.empty()) {
      EXPECT_EQ(run.err.substr(0, start.size()), start);
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    } else {
      EXPECT_EQ(run.err, start + c.reason + "\n");
    }
  }
  EXPECT_EQ(Names(), before);
  EXPECT_FALSE(fs::exists("/dev/-fix.mp3"));
  ::close(writer);
  ::close(sock);
}

// ---- names that are not valid UTF-8 ----------------------------------------

// File names are bytes: an invalid sequence comes out unchanged, in the copy's
// name as in the messages.
TEST_F(OsFaultTest, NamesThatAreNotValidUtf8AreRepairedAndReportedAsTheyAre) {
  const Bytes input = SampleInput(40000);
  const struct {
    std::string input;
    std::string output;
  } cases[] = {
      {"tema\xFF\xFE.mp3", "tema\xFF\xFE-fix.mp3"},
      {"can\xE7\xF3.mp3", "can\xE7\xF3-fix.mp3"},  // Latin-1 text
      {"so\xC3\xB1\xFF\xFE\xFD\xFC", "so\xC3\xB1\xFF\xFE\xFD\xFC-fix"},
      {"x\xE2\x82.mp3", "x\xE2\x82-fix.mp3"},  // a cut-off sequence
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    Write(dir / c.input, input);
    const ToolRun run = RunTool({(dir / c.input).string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, (dir / c.output).string() + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Read(dir / c.output), ReferenceRepair(input).output);
    EXPECT_EQ(Read(dir / c.input), input);
  }
  const std::string absent = (dir / "absent\xFF.mp3").string();
  const ToolRun run = RunTool({absent});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            Message(absent, "No s'ha pogut obrir «" + absent + "»: no existeix l'arxiu o el directori"));
  EXPECT_EQ(Names().size(), 8u);
}

// ---- output names that lead somewhere else ----------------------------------

TEST_F(OsFaultTest, OutputNameThatIsALinkIsReplacedAndItsTargetKept) {
  const Bytes input = SampleInput(50000);
  const Bytes expected = ReferenceRepair(input).output;
  fs::create_directory(dir / "altre");
  const Bytes other = {'a', 'l', 't', 'r', 'e'};
  const struct {
    const char* name;
    std::function<void(const fs::path& in, const fs::path& out)> make;
  } cases[] = {
      {"symbolic link to the input",
       [](const fs::path& in, const fs::path& out) { fs::create_symlink(in.filename(), out); }},
      {"hard link to the input",
       [](const fs::path& in, const fs::path& out) { fs::create_hard_link(in, out); }},
      {"symbolic link to a file elsewhere",
       [this](const fs::path&, const fs::path& out) {
         fs::create_symlink(dir / "altre" / "fitxer.mp3", out);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(dir / "altre" / "fitxer.mp3", other);
    Write(dir / "tema.mp3", input);
    std::error_code ignored;
    fs::remove(dir / "tema-fix.mp3", ignored);
    c.make(dir / "tema.mp3", dir / "tema-fix.mp3");
    const ToolRun run = RunTool({(dir / "tema.mp3").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Read(dir / "tema.mp3"), input);
    EXPECT_EQ(fs::hard_link_count(dir / "tema.mp3"), 1u);
    EXPECT_FALSE(fs::is_symlink(dir / "tema-fix.mp3"));
    EXPECT_EQ(Read(dir / "tema-fix.mp3"), expected);
    EXPECT_EQ(Read(dir / "altre" / "fitxer.mp3"), other);
    EXPECT_EQ(Names(), (std::set<std::string>{"altre", "tema-fix.mp3", "tema.mp3"}));
  }

  // A folder under the copy's name cannot be replaced by a file: the tool
  // says so before it makes the copy.
  fs::remove(dir / "tema-fix.mp3");
  fs::create_directory(dir / "tema-fix.mp3");
  Write(dir / "tema-fix.mp3" / "dins", other);
  const ToolRun run = RunTool({(dir / "tema.mp3").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, Message((dir / "tema.mp3").string(), "No s'ha pogut crear la còpia reparada «" +
                             (dir / "tema-fix.mp3").string() +
                             "»: és un directori, no un arxiu"));
  EXPECT_EQ(Read(dir / "tema-fix.mp3" / "dins"), other);
  EXPECT_EQ(Names(), (std::set<std::string>{"altre", "tema-fix.mp3", "tema.mp3"}));
}

// A symbolic link under the name given with -o is refused in every mode,
// from a file or from standard input, before anything is written: the link
// stays as it was, and its target, an existing file elsewhere or a name
// nothing has yet, is neither written nor made.
TEST_F(OsFaultTest, OutputGivenWithDashOThatIsALinkIsRefusedAndNothingIsWrittenThroughIt) {
  const Bytes input = SampleInput(40000);
  const std::string in = (dir / "tema.mp3").string();
  const std::string link = (dir / "enllaç.mp3").string();
  fs::create_directory(dir / "altre");
  const fs::path target = dir / "altre" / "destí.mp3";
  Write(in, input);
  const struct {
    const char* name;
    std::vector<std::string> args;
    bool fromStandardInput;
  } modes[] = {
      {"default", {"-o", link, in}, false},
      {"--plain", {"--plain", "-o", link, in}, false},
      {"--mp3", {"--mp3", "-o", link, in}, false},
      {"-k", {"-k", "-o", link, in}, false},
      {"standard input", {"-o", link, "-"}, true},
  };
  for (const bool dangling : {false, true}) {
    for (const auto& mode : modes) {
      SCOPED_TRACE(std::string(mode.name) + (dangling ? ", dangling link" : ", link to a file"));
      std::error_code ignored;
      fs::remove(target, ignored);
      if (!dangling) Write(target, kPrevious);
      fs::create_symlink(target, link);
      const ToolRun run = RunTool(Launch{mode.args, {}, [&] {
        if (!mode.fromStandardInput) return;
        const int fd = ::open(in.c_str(), O_RDONLY);
        if (fd < 0 || ::dup2(fd, STDIN_FILENO) < 0) ::_exit(125);
      }, {}});
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, Message(mode.fromStandardInput ? "-" : in, "No s'ha pogut crear la còpia reparada «" + link +
                                 "»: aquest nom ja és d'una altra cosa que un arxiu normal, i "
                                 "no se substitueix"));
      EXPECT_TRUE(fs::is_symlink(link));
      EXPECT_EQ(fs::read_symlink(link), target);
      if (dangling) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
      } else {
        EXPECT_EQ(Read(target), kPrevious);
      }
      EXPECT_EQ(Read(in), input);
      EXPECT_EQ(Names(), (std::set<std::string>{"altre", "enllaç.mp3", "tema.mp3"}));
      fs::remove(link);
    }
  }
}

// ---- what the copy's name may hold, and what the copy gets -----------------

// Only a regular file (or nothing) under a name given with -o is replaced;
// beside the input a link is replaced too, but never a FIFO, socket or
// device. The tool says so before it makes the copy, and leaves the name as
// it was.
TEST_F(OsFaultTest, NamesHoldingSomethingElseThanAFileAreNotReplaced) {
  const bool root = ::geteuid() == 0;
  const Bytes input = SampleInput(40000);
  Write(dir / "tema.mp3", input);
  Write(dir / "altre.mp3", kPrevious);
  const std::string refused = "aquest nom ja és d'una altra cosa que un arxiu normal, i no se substitueix";
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
    bool chosen;  // given with -o, or the copy's own name beside the input
  } cases[] = {
      {"a FIFO beside the input", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       false},
      {"a FIFO given with -o", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       true},
      {"a link given with -o",
       [this](const fs::path& p) { fs::create_symlink(dir / "altre.mp3", p); }, true},
      {"a character device given with -o (as root)",
       [root](const fs::path& p) {
         if (root) {
           ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
         } else {
           ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
         }
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = c.chosen ? dir / "null" : dir / "tema-fix.mp3";
    c.make(out);
    struct stat before {};
    ASSERT_EQ(::lstat(out.c_str(), &before), 0);
    std::vector<std::string> args = {(dir / "tema.mp3").string()};
    if (c.chosen) args = {"-o", out.string(), (dir / "tema.mp3").string()};
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, Message((dir / "tema.mp3").string(), "No s'ha pogut crear la còpia reparada «" + out.string() + "»: " +
                               refused));
    struct stat after {};
    ASSERT_EQ(::lstat(out.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    EXPECT_EQ(Read(dir / "altre.mp3"), kPrevious);
    EXPECT_EQ(Read(dir / "tema.mp3"), input);
    EXPECT_EQ(Names(), (std::set<std::string>{"altre.mp3", "tema.mp3", out.filename().string()}));
    fs::remove(out);
  }
}

// A private file's copy stays private; one more open than a new file would
// be is narrowed by the umask.
TEST_F(OsFaultTest, TheCopyGetsTheInputsPermissions) {
  const Bytes input = SampleInput(40000);
  const struct {
    mode_t input;
    mode_t copy;  // with umask 022
  } cases[] = {{0600, 0600}, {0640, 0640}, {0666, 0644}, {0755, 0755}};
  for (const auto& c : cases) {
    SCOPED_TRACE("input mode " + std::to_string(c.input) + " (decimal)");
    Write(dir / "tema.mp3", input);
    ASSERT_EQ(::chmod((dir / "tema.mp3").c_str(), c.input), 0);
    const ToolRun run = RunTool(Launch{{(dir / "tema.mp3").string()}, {}, [] { ::umask(022); }, {}});
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat info {};
    ASSERT_EQ(::stat((dir / "tema-fix.mp3").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.copy);
    EXPECT_EQ(Read(dir / "tema-fix.mp3"), ReferenceRepair(input).output);
  }
}

// Names as long as the file system allows, and short names without an
// extension, whose copy stays in their own folder.
TEST_F(OsFaultTest, LongAndShortNamesGetACopyInTheirOwnFolder) {
  const Bytes input = SampleInput(40000);
  fs::create_directory(dir / "sub");
  const std::string longStem(247, 'n');  // 251 bytes with ".mp3", 255 for the copy
  const struct {
    std::string input;
    std::string output;
  } cases[] = {
      {longStem + ".mp3", longStem + "-fix.mp3"},
      {"sub/ab", "sub/ab-fix"},
      {"sub/01", "sub/01-fix"},
      {"abc", "abc-fix"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    Write(dir / c.input, input);
    const ToolRun run = RunTool({(dir / c.input).string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, (dir / c.output).string() + "\n");
    EXPECT_EQ(Read(dir / c.output), ReferenceRepair(input).output);
  }
  EXPECT_EQ(Names(), (std::set<std::string>{longStem + ".mp3", longStem + "-fix.mp3", "sub",
                                            "abc", "abc-fix"}));
}

// ---- the input changes while the tool reads it -----------------------------

#if defined(__x86_64__)

std::string LinkOf(pid_t pid, long fd) {
  char target[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// Follows the tool's system calls (it stops itself before exec). After its
// first read of `input` that delivered bytes, runs `midJob` while the tool
// waits; records every byte it writes to its copy (any other file in the
// input's folder, named or not); lets it go once it closes the copy, renames
// or removes a file, by which time every write is done.
struct Tracer {
  std::string input;
  std::function<void()> midJob;
  Bytes written;
  bool changed = false;
  pid_t pid = 0;

  bool operator()(pid_t traced, int* ended) {
    pid = traced;
    const std::string folder = fs::path(input).parent_path().string() + "/";
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return false;
    if (::ptrace(PTRACE_SETOPTIONS, pid, 0, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
      return false;
    }
    bool inside = false;  // between a system call's entry and its exit
    int deliver = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (::ptrace(PTRACE_SYSCALL, pid, 0, deliver) != 0) return false;
      deliver = 0;
      if (::waitpid(pid, &status, 0) != pid) return false;
      if (WIFEXITED(status) || WIFSIGNALED(status)) {  // gone before renaming
        *ended = status;
        return false;
      }
      const int signal = WSTOPSIG(status);
      if (signal == SIGTRAP) continue;                     // the stop after exec
      if (signal != (SIGTRAP | 0x80)) { deliver = signal; continue; }
      user_regs_struct regs{};
      if (::ptrace(PTRACE_GETREGS, pid, 0, &regs) != 0) return false;
      inside = !inside;
      const long call = static_cast<long>(regs.orig_rax);
      if (inside) {
        // Closing the copy (named or not) also ends its writes, and comes
        // before the process ends, which a sanitizer must see untraced.
        const bool closingCopy =
            call == SYS_close && LinkOf(pid, static_cast<long>(regs.rdi)).rfind(folder, 0) == 0 &&
            LinkOf(pid, static_cast<long>(regs.rdi)) != input;
        if (call == SYS_rename || call == SYS_renameat || call == SYS_renameat2 ||
            call == SYS_unlink || call == SYS_unlinkat || closingCopy) {
          return ::ptrace(PTRACE_DETACH, pid, 0, 0) == 0;
        }
        continue;
      }
      const long result = static_cast<long>(regs.rax);
      if (result <= 0) continue;
      const std::string file = LinkOf(pid, static_cast<long>(regs.rdi));
      if (call == SYS_read && !changed && file == input) {
        midJob();
        changed = true;
      } else if (call == SYS_write && file != input && file.rfind(folder, 0) == 0) {
        Bytes piece(static_cast<std::size_t>(result));
        iovec local{piece.data(), piece.size()};
        iovec remote{reinterpret_cast<void*>(regs.rsi), piece.size()};
        if (::process_vm_readv(pid, &local, 1, &remote, 1, 0) != result) return false;
        written.insert(written.end(), piece.begin(), piece.end());
      }
    }
    return false;
  }
};

ToolRun RunTraced(const std::string& input, Tracer& tracer) {
  tracer.input = input;
  // The plain repair reads its input in one pass: the one the tracer follows.
  return RunTool(Launch{{"--plain", input}, {}, [] {
    if (::ptrace(PTRACE_TRACEME, 0, 0, 0) != 0) ::_exit(125);
    ::raise(SIGSTOP);
  }, [&tracer](pid_t pid, int* ended) { return tracer(pid, ended); }});
}

// Cut short after the first block has been read: the tool must notice that
// the file ended early, write nothing the file did not hold, and keep the
// previous copy.
TEST_F(OsFaultTest, InputCutShortWhileReadingFailsAndWritesNoStaleBytes) {
  // Larger than the tool's first read (it reads files in blocks of 1 MiB),
  // so the cut comes while it is still reading.
  const Bytes input = SampleInput((3 << 20) + 999);
  const Bytes expected = ReferenceRepair(input).output;
  const std::string in = (dir / "tema.mp3").string();
  const std::string out = (dir / "tema-fix.mp3").string();
  for (const off_t keep : {off_t{0}, off_t{40000}, off_t{4 * 32760}}) {
    SCOPED_TRACE("cut to " + std::to_string(keep));
    Write(in, input);
    Write(out, kPrevious);
    Tracer tracer;
    tracer.midJob = [&] { ASSERT_EQ(::truncate(in.c_str(), keep), 0); };
    const ToolRun run = RunTraced(in, tracer);
    ASSERT_TRUE(tracer.changed) << "the tool was not caught reading: " << run.err;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              Message(in, "No s'ha pogut llegir «" + in + "»: l'arxiu s'ha escurçat mentre es llegia"));
    ASSERT_LE(tracer.written.size(), expected.size());
    EXPECT_TRUE(std::equal(tracer.written.begin(), tracer.written.end(), expected.begin()))
        << "the tool wrote bytes the input never had";
    EXPECT_LT(tracer.written.size(), expected.size());
    EXPECT_EQ(Read(out), kPrevious);
    EXPECT_EQ(Names(), (std::set<std::string>{"tema-fix.mp3", "tema.mp3"}));
  }
}

// Another file renamed over the input's name: the tool reads on the file it
// opened, but that is no longer the file the name gives, so it fails with
// the word for it, makes no copy and keeps the newcomer.
TEST_F(OsFaultTest, InputReplacedWhileReadingFailsAndMakesNoCopy) {
  const Bytes input = SampleInput(5 * 32760 + 999);
  const std::string in = (dir / "tema.mp3").string();
  const Bytes newcomer(3000, '\r');
  Write(in, input);
  Write(dir / "nou.mp3", newcomer);
  Tracer tracer;
  tracer.midJob = [&] { ASSERT_EQ(::rename((dir / "nou.mp3").c_str(), in.c_str()), 0); };
  const ToolRun run = RunTraced(in, tracer);
  ASSERT_TRUE(tracer.changed) << "the tool was not caught reading: " << run.err;
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, Message(in, "No s'ha pogut llegir «" + in +
                             "»: l'arxiu s'ha substituït per un altre mentre es reparava"));
  EXPECT_EQ(Read(in), newcomer);
  EXPECT_EQ(Names(), (std::set<std::string>{"tema.mp3"}));
}

// Stopped by a signal mid-job, SIGKILL included, the tool leaves nothing
// behind: the input and the earlier copy are as they were.
TEST_F(OsFaultTest, ASignalMidJobLeavesNoTrace) {
  const Bytes input = SampleInput(5 * 32760 + 999);
  const std::string in = (dir / "tema.mp3").string();
  const std::string out = (dir / "tema-fix.mp3").string();
  for (const int signal : {SIGKILL, SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    Write(in, input);
    Write(out, kPrevious);
    Tracer tracer;
    tracer.midJob = [&] { ASSERT_EQ(::kill(tracer.pid, signal), 0); };
    const ToolRun run = RunTraced(in, tracer);
    ASSERT_TRUE(tracer.changed) << "the tool was not caught reading: " << run.err;
    EXPECT_EQ(run.status, 128 + signal);
    EXPECT_EQ(Read(out), kPrevious);
    EXPECT_EQ(Read(in), input);
    EXPECT_EQ(Names(), (std::set<std::string>{"tema-fix.mp3", "tema.mp3"}));
  }
}

// Stops the tool on its way out of the system call that links its unnamed
// copy under the hidden name it is then renamed from, sends it `signal`
// there and lets it go untraced: the signal arrives before the tool's next
// instruction, between the link and the rename.
struct LinkStopper {
  int signal = 0;
  bool stopped = false;

  bool operator()(pid_t pid, int* ended) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return false;
    if (::ptrace(PTRACE_SETOPTIONS, pid, 0, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
      return false;
    }
    bool inside = false;
    int deliver = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (::ptrace(PTRACE_SYSCALL, pid, 0, deliver) != 0) return false;
      deliver = 0;
      if (::waitpid(pid, &status, 0) != pid) return false;
      if (WIFEXITED(status) || WIFSIGNALED(status)) {
        *ended = status;
        return false;
      }
      const int stop = WSTOPSIG(status);
      if (stop == SIGTRAP) continue;
      if (stop != (SIGTRAP | 0x80)) { deliver = stop; continue; }
      user_regs_struct regs{};
      if (::ptrace(PTRACE_GETREGS, pid, 0, &regs) != 0) return false;
      inside = !inside;
      if (inside || static_cast<long>(regs.orig_rax) != SYS_linkat) continue;
      if (static_cast<long>(regs.rax) != 0) continue;  // a name already taken: tried again
      stopped = true;
      // Pending while the tool is stopped, delivered once it runs on.
      if (::kill(pid, signal) != 0) return false;
      return ::ptrace(PTRACE_DETACH, pid, 0, 0) == 0;
    }
    return false;
  }
};

// Follows the tool's system calls until its first write of repaired bytes
// (to standard output or a file in the input's folder, after a read of
// `input` delivered bytes; a sanitizer's own writes to its pipes are not),
// or with `whileReading` until that first read; runs `change` there and lets
// the tool go on untraced.
struct ChangeBeforeFirstWrite {
  std::function<void()> change;
  bool whileReading = false;
  std::string input;
  bool changed = false;

  bool operator()(pid_t pid, int* ended) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return false;
    if (::ptrace(PTRACE_SETOPTIONS, pid, 0, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
      return false;
    }
    bool inside = false;
    bool read = false;  // a read of the input delivered bytes
    int deliver = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (::ptrace(PTRACE_SYSCALL, pid, 0, deliver) != 0) return false;
      deliver = 0;
      if (::waitpid(pid, &status, 0) != pid) return false;
      if (WIFEXITED(status) || WIFSIGNALED(status)) {
        *ended = status;
        return false;
      }
      const int stop = WSTOPSIG(status);
      if (stop == SIGTRAP) continue;
      if (stop != (SIGTRAP | 0x80)) { deliver = stop; continue; }
      user_regs_struct regs{};
      if (::ptrace(PTRACE_GETREGS, pid, 0, &regs) != 0) return false;
      inside = !inside;
      const long call = static_cast<long>(regs.orig_rax);
      if (!inside && call == SYS_read && static_cast<long>(regs.rax) > 0 &&
          LinkOf(pid, static_cast<long>(regs.rdi)) == input) {
        read = true;
      }
      if (!read) continue;
      if (whileReading) {
        if (inside || call != SYS_read) continue;
      } else {
        if (!inside || call != SYS_write) continue;
        const long fd = static_cast<long>(regs.rdi);
        const std::string file = LinkOf(pid, fd);
        const std::string folder = fs::path(input).parent_path().string() + "/";
        if (fd != STDOUT_FILENO && (file.rfind(folder, 0) != 0 || file == input)) continue;
      }
      change();
      changed = true;
      return ::ptrace(PTRACE_DETACH, pid, 0, 0) == 0;
    }
    return false;
  }
};

// An input that grows, shrinks or is replaced after the tool has read some
// of it and before it writes the repaired bytes (while it reads, for a
// restoration to standard output, which writes only once it has checked the
// input) fails the job in every mode, with the word for what changed: no
// copy is made, and an earlier one is kept.
TEST_F(OsFaultTest, AnInputThatChangesDuringTheJobFailsInEveryMode) {
  const Bytes input = SampleInput(5 * 32760 + 999);
  const std::string in = (dir / "tema.mp3").string();
  const std::string out = (dir / "tema-fix.mp3").string();
  const std::string grew = Message(in, "No s'ha pogut llegir «" + in +
                                   "»: l'arxiu ha crescut mentre es reparava");
  const std::string shrank = Message(in, "No s'ha pogut llegir «" + in +
                                     "»: l'arxiu s'ha escurçat mentre es llegia");
  const std::string replaced = Message(in, "No s'ha pogut llegir «" + in +
                                       "»: l'arxiu s'ha substituït per un altre mentre es reparava");
  const struct {
    const char* name;
    std::vector<std::string> args;
    bool whileReading;
  } modes[] = {
      {"--plain", {"--plain", in}, false},
      {"default", {in}, false},
      {"--mp3", {"--mp3", in}, false},
      {"-o FILE", {"-o", out, in}, false},
      {"--plain -o -", {"--plain", "-o", "-", in}, false},
      {"--mp3 -o -", {"--mp3", "-o", "-", in}, true},
  };
  const struct {
    const char* name;
    std::function<void()> change;
    const std::string& message;
  } changes[] = {
      {"grows", [&] { std::ofstream(in, std::ios::binary | std::ios::app) << std::string(5000, 'n'); },
       grew},
      {"shrinks", [&] { ASSERT_EQ(::truncate(in.c_str(), 40000), 0); }, shrank},
      {"is replaced",
       [&] {
         Write(dir / "nou.mp3", Bytes(3000, '\r'));
         ASSERT_EQ(::rename((dir / "nou.mp3").c_str(), in.c_str()), 0);
       },
       replaced},
  };
  for (const auto& mode : modes) {
    for (const auto& change : changes) {
      // A copy to standard output is checked for its size only.
      const bool toStream = std::find(mode.args.begin(), mode.args.end(), "-") != mode.args.end();
      if (toStream && &change.message == &replaced) continue;
      SCOPED_TRACE(std::string(mode.name) + ", " + change.name);
      Write(in, input);
      Write(out, kPrevious);
      ChangeBeforeFirstWrite tracer;
      tracer.change = change.change;
      tracer.whileReading = mode.whileReading;
      tracer.input = in;
      const ToolRun run = RunTool(Launch{mode.args, {}, [] {
        if (::ptrace(PTRACE_TRACEME, 0, 0, 0) != 0) ::_exit(125);
        ::raise(SIGSTOP);
      }, [&tracer](pid_t pid, int* ended) { return tracer(pid, ended); }});
      ASSERT_TRUE(tracer.changed) << "the tool was not caught before writing: " << run.err;
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, change.message);
      EXPECT_EQ(Read(out), kPrevious);
      EXPECT_EQ(Names(), (std::set<std::string>{"tema-fix.mp3", "tema.mp3"}));
    }
  }
}

// Can `folder` hold a file with no name (O_TMPFILE), so that the copy is
// linked under its hidden name only once complete?
bool HoldsUnnamedFiles(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// A signal between the link that gives the complete copy its hidden name and
// the rename to its final name removes that name: the earlier copy stays as
// it was and nothing else is left in the folder.
TEST_F(OsFaultTest, ASignalBetweenTheLinkAndTheRenameLeavesNoHiddenCopy) {
  if (!HoldsUnnamedFiles(dir)) GTEST_SKIP() << "no O_TMPFILE in " << dir;
  const Bytes input = SampleInput(3 * 32760 + 999);
  const std::string in = (dir / "tema.mp3").string();
  const std::string out = (dir / "tema-fix.mp3").string();
  const struct {
    const char* name;
    std::vector<std::string> args;
  } modes[] = {
      {"default", {in}},
      {"--plain", {"--plain", in}},
      {"-o", {"-o", out, in}},
  };
  for (const auto& mode : modes) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(mode.name) + ", signal " + std::to_string(signal));
      Write(in, input);
      Write(out, kPrevious);
      LinkStopper stopper;
      stopper.signal = signal;
      const ToolRun run = RunTool(Launch{mode.args, {}, [] {
        if (::ptrace(PTRACE_TRACEME, 0, 0, 0) != 0) ::_exit(125);
        ::raise(SIGSTOP);
      }, [&stopper](pid_t pid, int* ended) { return stopper(pid, ended); }});
      ASSERT_TRUE(stopper.stopped) << "the tool was not caught linking its copy: " << run.err;
      EXPECT_EQ(run.status, 128 + signal);
      EXPECT_EQ(Read(out), kPrevious);
      EXPECT_EQ(Read(in), input);
      EXPECT_EQ(Names(), (std::set<std::string>{"tema-fix.mp3", "tema.mp3"}));
    }
  }
}

#endif  // __x86_64__

}  // namespace
