// The MP3-aware repair on the real file system: what the operating system
// refuses is reported, and nothing is left behind. Permission checks run in
// a child process that has given up root, since root ignores permissions.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "repair/formats/mp3/mp3_parts.h"
#include "repair/formats/mp3/mp3_restorer.h"
#include "repair/files/output_path.h"
#include "repair/files/posix_file_api.h"
#include "repair/restoration/restoration_job.h"

namespace quelvara {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  bool ok = false;
  int operation = -1;
  int error = 0;
};

// Runs the repair (or the analysis) of `input` in a child process without
// root's rights (as user and group 65534 when the test runs as root) and
// returns what it reported.
Outcome RunUnprivileged(const std::string& input, bool analyze) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // Root gives up its rights; anyone else has none to give up.
    if (::getuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      _exit(3);
    }
    const Mp3Restorer restorer;
    const RepairResult r =
        analyze ? AnalyzeFile(SystemFiles(), restorer, input, nullptr)
                : RestoreFile(SystemFiles(), restorer, input, MakeOutputPath(input), nullptr,
                              nullptr);
    const int values[3] = {r.ok ? 1 : 0, static_cast<int>(r.failure.operation),
                           r.failure.error};
    const bool sent = ::write(fds[1], values, sizeof values) == static_cast<ssize_t>(sizeof values);
    _exit(sent ? 0 : 4);
  }
  ::close(fds[1]);
  int values[3] = {0, -1, 0};
  const bool got = ::read(fds[0], values, sizeof values) == static_cast<ssize_t>(sizeof values);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return {values[0] == 1, values[1], values[2]};
}

class Mp3RealFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quelvara-mp3real-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    fs::permissions(dir, fs::perms::all);  // the unprivileged child enters it
    std::ofstream(dir / "song.mp3", std::ios::binary) << std::string("\xff\xfb\x90\x40 data\r\n", 12);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir, ignored);
  }
  std::size_t Entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
  }
  fs::path dir;
};

TEST_F(Mp3RealFilesTest, UnreadableInputIsReportedAndNothingIsCreated) {
  fs::permissions(dir / "song.mp3", fs::perms::none);
  for (bool analyze : {false, true}) {
    SCOPED_TRACE(analyze ? "analysis" : "repair");
    const Outcome outcome = RunUnprivileged((dir / "song.mp3").string(), analyze);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.operation, static_cast<int>(FileOperation::kOpenInput));
    EXPECT_EQ(outcome.error, EACCES);
    EXPECT_EQ(Entries(), 1u);
  }
}

TEST_F(Mp3RealFilesTest, UnwritableFolderIsReportedAndTheInputKept) {
  fs::permissions(dir / "song.mp3", fs::perms::all);
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const Outcome outcome = RunUnprivileged((dir / "song.mp3").string(), false);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.operation, static_cast<int>(FileOperation::kCreateOutput));
  EXPECT_EQ(outcome.error, EACCES);
  EXPECT_EQ(Entries(), 1u);
  // The analysis writes nothing, so it succeeds in the same folder.
  EXPECT_TRUE(RunUnprivileged((dir / "song.mp3").string(), true).ok);
}

TEST_F(Mp3RealFilesTest, MissingInputAndFolderInputAreRefused) {
  const Mp3Restorer restorer;
  const RepairResult missing = RestoreFile(SystemFiles(), restorer, (dir / "none.mp3").string(),
                                           (dir / "none-fix.mp3").string(), nullptr, nullptr);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.failure.operation, FileOperation::kOpenInput);
  EXPECT_EQ(missing.failure.error, ENOENT);
  fs::create_directory(dir / "folder.mp3");
  const RepairResult folder =
      RestoreFile(SystemFiles(), restorer, (dir / "folder.mp3").string(),
                  (dir / "folder-fix.mp3").string(), nullptr, nullptr);
  EXPECT_FALSE(folder.ok);
  EXPECT_EQ(folder.failure.operation, FileOperation::kOpenInput);
  EXPECT_EQ(folder.failure.error, EISDIR);
  EXPECT_EQ(Entries(), 2u);
}

TEST_F(Mp3RealFilesTest, ReplacesAnEarlierCopyAndLeavesNoTemporaryFile) {
  std::ofstream(dir / "song-fix.mp3") << "old copy";
  RestorationSummary summary;
  const RepairResult result =
      RestoreFile(SystemFiles(), Mp3Restorer(), (dir / "song.mp3").string(),
                  (dir / "song-fix.mp3").string(), nullptr, &summary);
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.outputPath, (dir / "song-fix.mp3").string());
  std::ifstream in(dir / "song-fix.mp3", std::ios::binary);
  const std::string copy{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(copy, std::string("\xff\xfb\x90\x40 data\n", 11));  // not MPEG: the plain repair
  EXPECT_FALSE(summary.recognised && summary.Part(kAudioFrames).count > 0);
  EXPECT_EQ(Entries(), 2u);
}

}  // namespace
}  // namespace quelvara
