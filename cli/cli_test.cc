// Runs the real quelvara-repair program, as a user would from a terminal.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status = -1;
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

// Runs the tool with `args`; `prefix` goes before it (setpriv, for one).
ToolRun RunTool(const std::vector<std::string>& args,
                const std::vector<std::string>& prefix = {}) {
  std::vector<std::string> command = prefix;
  command.push_back(QUELVARA_REPAIR_BINARY);
  command.insert(command.end(), args.begin(), args.end());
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
    std::vector<char*> argv;
    for (auto& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ToolRun run;
  // Small outputs: reading one pipe after the other cannot dead-lock here.
  run.out = Drain(out_pipe[0]);
  run.err = Drain(err_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quelvara-cli-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir, ignored);
  }
  static void Write(const fs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  fs::path dir;
};

TEST_F(CliTest, RepairsEachFileAndPrintsTheCopysPath) {
  Write(dir / "cançó.mp3", "ID3\r\n\xFF\xFB\r\r\nfi\r\n");
  Write(dir / "-guió.MP3", "a\r\n");
  const ToolRun run =
      RunTool({(dir / "cançó.mp3").string(), "--", (dir / "-guió.MP3").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, (dir / "cançó-fix.mp3").string() + "\n" + (dir / "-guió-fix.mp3").string() + "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Read(dir / "cançó-fix.mp3"), "ID3\n\xFF\xFB\r\nfi\n");
  EXPECT_EQ(Read(dir / "-guió-fix.mp3"), "a\n");
  EXPECT_EQ(Read(dir / "cançó.mp3"), "ID3\r\n\xFF\xFB\r\r\nfi\r\n");
}

TEST_F(CliTest, FailuresAreReportedAndTheNextFileIsStillRepaired) {
  fs::create_directory(dir / "carpeta");
  ASSERT_EQ(::mkfifo((dir / "canal.mp3").c_str(), 0644), 0);
  Write(dir / "bo.mp3", "x\r\ny");
  const ToolRun run = RunTool({(dir / "absent.mp3").string(), (dir / "carpeta").string(),
                               (dir / "canal.mp3").string(), "/dev/null",
                               (dir / "bo.mp3").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, (dir / "bo-fix.mp3").string() + "\n");
  EXPECT_EQ(Read(dir / "bo-fix.mp3"), "x\ny");
  const std::string expected[] = {
      "quelvara-repair: No s'ha pogut obrir «" + (dir / "absent.mp3").string() +
          "»: no existeix el fitxer o el directori\n",
      "quelvara-repair: No s'ha pogut obrir «" + (dir / "carpeta").string() +
          "»: és un directori, no un fitxer\n",
      "quelvara-repair: No s'ha pogut obrir «" + (dir / "canal.mp3").string() +
          "»: no és un fitxer normal\n",
      "quelvara-repair: No s'ha pogut obrir «/dev/null»: no és un fitxer normal\n",
  };
  EXPECT_EQ(run.err, expected[0] + expected[1] + expected[2] + expected[3]);
  EXPECT_FALSE(fs::exists(dir / "absent-fix.mp3"));
  EXPECT_FALSE(fs::exists(dir / "carp-fix.mp3"));
}

TEST_F(CliTest, UnwritableFolderIsRefusedForAnOrdinaryUser) {
  Write(dir / "tema.mp3", "a\r\nb");
  Write(dir / "tema-fix.mp3", "anterior");
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(dir / "tema.mp3", fs::perms::all);
  const ToolRun run =
      RunTool({(dir / "tema.mp3").string()},
              {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "quelvara-repair: No s'ha pogut crear la còpia reparada «" +
                         (dir / "tema-fix.mp3").string() + "»: permís denegat\n");
  EXPECT_EQ(Read(dir / "tema-fix.mp3"), "anterior");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 2);
}

TEST(CliUsageTest, CommandLineErrorsHelpAndVersion) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out_starts;
    std::string err;
  } cases[] = {
      {{}, 2, "",
       "quelvara-repair: cal indicar almenys un fitxer\n"
       "Proveu «quelvara-repair --help» per a més informació.\n"},
      {{"--desconeguda", "a.mp3"}, 2, "",
       "quelvara-repair: opció desconeguda: --desconeguda\n"
       "Proveu «quelvara-repair --help» per a més informació.\n"},
      {{"--help"}, 0, "Ús: quelvara-repair [OPCIÓ]... FITXER...\n", ""},
      {{"-h", "x"}, 0, "Ús: quelvara-repair", ""},
      {{"--version"}, 0, "quelvara-repair ", ""},
  };
  for (const auto& c : cases) {
    const ToolRun run = RunTool(c.args);
    SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args[0]);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out.substr(0, c.out_starts.size()), c.out_starts);
    if (c.out_starts.empty()) {
      EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
