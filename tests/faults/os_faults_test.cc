// Faults the operating system itself raises, met by the real quelvara-repair
// program: a file-size limit, folders an ordinary user cannot write, inputs
// that are not files at all, names that are not valid UTF-8, output names
// that lead back to the input, and an input that is cut short or replaced
// while the program is reading it. In every case nothing may be lost: the
// input and an earlier copy keep every byte and no temporary file is left.
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

#include "repair/testing/scratch_folder.h"
#include "repair/testing/reference_model.h"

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

std::string Drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

struct Launch {
  std::vector<std::string> args;
  std::vector<std::string> prefix;         // e.g. setpriv ... --
  std::function<void()> inChild;           // runs in the child before exec
  std::function<bool(pid_t)> whileRunning; // a tracer, when the child stops itself
};

// Runs the tool and waits at most kTimeoutSeconds for it: a tool that blocks
// is killed and reported as timed out instead of hanging the test.
ToolRun RunTool(const Launch& launch) {
  std::vector<std::string> command = launch.prefix;
  command.push_back(QUELVARA_REPAIR_BINARY);
  command.insert(command.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (auto& a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    if (launch.inChild) launch.inChild();
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ToolRun run;
  int status = 0;
  if (launch.whileRunning) {
    if (!launch.whileRunning(pid)) ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  } else {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeoutSeconds);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        run.timedOut = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Small outputs: they fit in the pipes, so reading after the end is safe.
  run.out = Drain(out_pipe[0]);
  run.err = Drain(err_pipe[0]);
  run.status = run.timedOut ? -1
               : WIFEXITED(status) ? WEXITSTATUS(status)
                                   : 128 + WTERMSIG(status);
  return run;
}

ToolRun RunTool(const std::vector<std::string>& args) { return RunTool(Launch{args, {}, {}, {}}); }

const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups", "--"};

std::string Message(const std::string& sentence) { return "quelvara-repair: " + sentence + "\n"; }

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
      EXPECT_EQ(run.err, Message("No s'ha pogut escriure «" + out + "»: el fitxer és massa gran"));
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
  EXPECT_EQ(run.err, Message("No s'ha pogut crear la còpia reparada «" + out + "»: permís denegat"));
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
  EXPECT_EQ(run.err, Message("No s'ha pogut desar «" + out + "»: operació no permesa"));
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

  const std::string missing = "no existeix el fitxer o el directori";
  const std::string folder = "és un directori, no un fitxer";
  const std::string special = "no és un fitxer normal";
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
    const std::string start = "quelvara-repair: No s'ha pogut obrir «" + c.path + "»: ";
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

// File names are bytes: an invalid sequence counts as one character per byte
// when the last four characters are dropped, and comes out unchanged.
TEST_F(OsFaultTest, NamesThatAreNotValidUtf8AreRepairedAndReportedAsTheyAre) {
  const Bytes input = SampleInput(40000);
  const struct {
    std::string input;
    std::string output;
  } cases[] = {
      {"tema\xFF\xFE.mp3", "tema\xFF\xFE-fix.mp3"},
      {"can\xE7\xF3.mp3", "can\xE7\xF3-fix.mp3"},  // Latin-1 text
      {"so\xC3\xB1\xFF\xFE\xFD\xFC", "so\xC3\xB1-fix.mp3"},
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
            Message("No s'ha pogut obrir «" + absent + "»: no existeix el fitxer o el directori"));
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

  // A folder under the copy's name cannot be replaced by a file.
  fs::remove(dir / "tema-fix.mp3");
  fs::create_directory(dir / "tema-fix.mp3");
  Write(dir / "tema-fix.mp3" / "dins", other);
  const ToolRun run = RunTool({(dir / "tema.mp3").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, Message("No s'ha pogut desar «" + (dir / "tema-fix.mp3").string() +
                             "»: és un directori, no un fitxer"));
  EXPECT_EQ(Read(dir / "tema-fix.mp3" / "dins"), other);
  EXPECT_EQ(Names(), (std::set<std::string>{"altre", "tema-fix.mp3", "tema.mp3"}));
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
// waits; records every byte it writes to a temporary file; lets it go once
// it renames or removes a file, by which time every write is done.
struct Tracer {
  std::string input;
  std::function<void()> midJob;
  Bytes written;
  bool changed = false;

  bool operator()(pid_t pid) {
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
      if (WIFEXITED(status) || WIFSIGNALED(status)) return false;  // gone before renaming
      const int signal = WSTOPSIG(status);
      if (signal == SIGTRAP) continue;                     // the stop after exec
      if (signal != (SIGTRAP | 0x80)) { deliver = signal; continue; }
      user_regs_struct regs{};
      if (::ptrace(PTRACE_GETREGS, pid, 0, &regs) != 0) return false;
      inside = !inside;
      const long call = static_cast<long>(regs.orig_rax);
      if (inside) {
        if (call == SYS_rename || call == SYS_renameat || call == SYS_renameat2 ||
            call == SYS_unlink || call == SYS_unlinkat) {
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
      } else if (call == SYS_write && file.size() > 4 &&
                 file.compare(file.size() - 4, 4, ".tmp") == 0) {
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
  return RunTool(Launch{{input}, {}, [] {
    if (::ptrace(PTRACE_TRACEME, 0, 0, 0) != 0) ::_exit(125);
    ::raise(SIGSTOP);
  }, [&tracer](pid_t pid) { return tracer(pid); }});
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
              Message("No s'ha pogut llegir «" + in + "»: el fitxer s'ha escurçat mentre es llegia"));
    ASSERT_LE(tracer.written.size(), expected.size());
    EXPECT_TRUE(std::equal(tracer.written.begin(), tracer.written.end(), expected.begin()))
        << "the tool wrote bytes the input never had";
    EXPECT_LT(tracer.written.size(), expected.size());
    EXPECT_EQ(Read(out), kPrevious);
    EXPECT_EQ(Names(), (std::set<std::string>{"tema-fix.mp3", "tema.mp3"}));
  }
}

// Another file renamed over the input's name: the tool goes on reading the
// file it opened, and its copy is that file's, whole; the newcomer is kept.
TEST_F(OsFaultTest, InputReplacedWhileReadingGivesTheCopyOfTheFileOpened) {
  const Bytes input = SampleInput(5 * 32760 + 999);
  const Bytes expected = ReferenceRepair(input).output;
  const std::string in = (dir / "tema.mp3").string();
  const Bytes newcomer(3000, '\r');
  Write(in, input);
  Write(dir / "nou.mp3", newcomer);
  Tracer tracer;
  tracer.midJob = [&] { ASSERT_EQ(::rename((dir / "nou.mp3").c_str(), in.c_str()), 0); };
  const ToolRun run = RunTraced(in, tracer);
  ASSERT_TRUE(tracer.changed) << "the tool was not caught reading: " << run.err;
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(tracer.written, expected);
  EXPECT_EQ(Read(dir / "tema-fix.mp3"), expected);
  EXPECT_EQ(Read(in), newcomer);
  EXPECT_EQ(Names(), (std::set<std::string>{"tema-fix.mp3", "tema.mp3"}));
}

#endif  // __x86_64__

}  // namespace
