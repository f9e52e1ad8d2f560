// The repair job on the real file system: what the operating system itself
// refuses, and what must hold for files on disk.
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "repair/files/output_path.h"
#include "repair/files/posix_file_api.h"
#include "repair/plain/repair_job.h"
#include "repair/plain/repair_state.h"
#include "repair/testing/scratch_folder.h"

namespace quelvara {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Gives each test a scratch folder and a state of its own, since gtest builds a new fixture for
// each TEST_F, and runs jobs through the real SystemFiles under the name MakeOutputPath derives.
class RealFilesTest : public ::testing::Test {
 protected:
  static void WriteFile(const fs::path& path, const std::string& content) {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes it
    // before a job can read the file.
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    // Directory order is unspecified, so the names are sorted to be comparable. A temporary file
    // left behind by a job would show up as an extra name.
    std::sort(names.begin(), names.end());
    return names;
  }
  RepairResult Repair(const fs::path& input) {
    return RepairFile(state, SystemFiles(), input.string(), MakeOutputPath(input.string()), nullptr);
  }
  quelvara::testing::ScratchFolder scratch{"quelvara-test"};
  // Members are built in declaration order, so `scratch` must stay above `dir`, which takes its
  // path.
  const fs::path dir = scratch.path();
  RepairState state;
};

TEST_F(RealFilesTest, RepairsAFileBesideItWithNewFilePermissions) {
  // The 70000 filler bytes carry the job past two 32760-byte reads. `\r\r\n` must come out as
  // `\r\n`: only the CR next to the LF goes.
  const std::string input = "ID3\r\n\xFF\xFB\r\r\n\r\x00\n" + std::string(70000, 'z') + "\r\n";
  WriteFile(dir / "tema.mp3", input);
  // The mask belongs to the whole process, so it is put back before the first assertion that could
  // leave the test early.
  const mode_t old_mask = ::umask(027);
  const RepairResult result = Repair(dir / "tema.mp3");
  ::umask(old_mask);
  ASSERT_TRUE(result.ok) << result.failure.error;
  EXPECT_EQ(result.outputPath, (dir / "tema-fix.mp3").string());
  EXPECT_EQ(ReadFile(dir / "tema-fix.mp3"),
            "ID3\n\xFF\xFB\r\n\r\x00\n" + std::string(70000, 'z') + "\n");
  EXPECT_EQ(ReadFile(dir / "tema.mp3"), input);
  EXPECT_EQ(Names(), (std::vector<std::string>{"tema-fix.mp3", "tema.mp3"}));
  struct stat info {};
  ASSERT_EQ(::stat((dir / "tema-fix.mp3").c_str(), &info), 0);
  // The mask 027 takes group write and all rights of others from a new file's 0666, leaving 0640.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(RealFilesTest, InputsThatCannotBeRepairedFailAtOnceAndCreateNothing) {
  fs::create_directory(dir / "carpeta.mp3");
  ASSERT_EQ(::mkfifo((dir / "canal.mp3").c_str(), 0644), 0);
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {(dir / "absent.mp3").string(), ENOENT},
      {(dir / "carpeta.mp3").string(), EISDIR},
      {(dir / "canal.mp3").string(), kNotRegularFile},  // would block if read
      {"/dev/null", kNotRegularFile},
      {(dir / "absent" / "tema.mp3").string(), ENOENT},
  };
  for (const auto& c : cases) {
    const RepairResult result = RepairFile(state, SystemFiles(), c.path, MakeOutputPath(c.path), nullptr);
    EXPECT_FALSE(result.ok) << c.path;
    EXPECT_EQ(result.failure.operation, FileOperation::kOpenInput) << c.path;
    EXPECT_EQ(result.failure.error, c.error) << c.path;
    EXPECT_EQ(result.failure.path, c.path);
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"canal.mp3", "carpeta.mp3"}));
}

TEST_F(RealFilesTest, OutputNameThatLinksToTheInputNeverWritesTheInput) {
  WriteFile(dir / "tema.mp3", "a\r\nb");
  // Opening the output name for writing would follow the link and truncate the input, so the copy
  // has to replace the link itself.
  fs::create_symlink(dir / "tema.mp3", dir / "tema-fix.mp3");
  ASSERT_TRUE(Repair(dir / "tema.mp3").ok);
  EXPECT_EQ(ReadFile(dir / "tema.mp3"), "a\r\nb");
  EXPECT_FALSE(fs::is_symlink(dir / "tema-fix.mp3"));
  EXPECT_EQ(ReadFile(dir / "tema-fix.mp3"), "a\nb");

  // A hard link shares the input's contents: replacing the name leaves them.
  WriteFile(dir / "b.mp3", "c\r\nd");
  fs::create_hard_link(dir / "b.mp3", dir / "b-fix.mp3");
  ASSERT_TRUE(Repair(dir / "b.mp3").ok);
  EXPECT_EQ(ReadFile(dir / "b.mp3"), "c\r\nd");
  EXPECT_EQ(ReadFile(dir / "b-fix.mp3"), "c\nd");
}

// Runs `body` in a child process, as an unprivileged user if asked (root
// would be allowed everything), and returns its exit status.
int RunInChild(const std::function<int()>& body, bool as_nobody) {
  // Giving up root or lowering a limit would last for the rest of the process, so it happens in a
  // child. The body answers by return code because a gtest failure recorded there would not reach
  // the parent.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The user id goes last, since without root the process may no longer change its groups.
    // Status 99 marks a child that could not shed its rights.
    if (as_nobody && ::getuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 ||
                            ::setuid(65534) != 0)) {
      ::_exit(99);
    }
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST_F(RealFilesTest, UnwritableFolderFailsAndLeavesThePreviousCopy) {
  WriteFile(dir / "tema.mp3", "a\r\nb");
  WriteFile(dir / "tema-fix.mp3", "previous");
  fs::permissions(dir, fs::perms::all);
  // Both files are open to everyone, so the refusal can only come from the folder.
  fs::permissions(dir / "tema.mp3", fs::perms::all);
  fs::permissions(dir / "tema-fix.mp3", fs::perms::all);
  // Mode 0755 lets another user enter the folder but not create names in it, which is enough when
  // root runs the test and the child changes user.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  // Without root the child is still the folder's owner, so the owner's write bit has to go as
  // well.
  if (::getuid() != 0) fs::permissions(dir, fs::perms::owner_write, fs::perm_options::remove);
  const std::string input = (dir / "tema.mp3").string();
  const int status = RunInChild([&] {
    RepairState child_state;
    const RepairResult r = RepairFile(child_state, SystemFiles(), input, MakeOutputPath(input), nullptr);
    // Distinct codes tell which expectation failed: 1 for an unexpected success, 2 for the wrong
    // operation, 3 for the wrong error.
    if (r.ok) return 1;
    if (r.failure.operation != FileOperation::kCreateOutput) return 2;
    if (r.failure.error != EACCES) return 3;
    return 0;
  }, /*as_nobody=*/true);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(dir / "tema-fix.mp3"), "previous");
  EXPECT_EQ(Names(), (std::vector<std::string>{"tema-fix.mp3", "tema.mp3"}));
}

TEST_F(RealFilesTest, UnreadableInputFailsToOpen) {
  WriteFile(dir / "tema.mp3", "a\r\nb");
  fs::permissions(dir, fs::perms::all);
  fs::permissions(dir / "tema.mp3", fs::perms::owner_read | fs::perms::owner_write);
  const std::string input = (dir / "tema.mp3").string();
  const int status = RunInChild([&] {
    RepairState child_state;
    const RepairResult r = RepairFile(child_state, SystemFiles(), input, MakeOutputPath(input), nullptr);
    return !r.ok && r.failure.operation == FileOperation::kOpenInput && r.failure.error == EACCES ? 0 : 1;
  }, /*as_nobody=*/true);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"tema.mp3"}));
}

TEST_F(RealFilesTest, WriteFailureMidJobLeavesNoPartialCopy) {
  // A file-size limit makes the kernel refuse writes past 40000 bytes.
  WriteFile(dir / "tema.mp3", std::string(100000, 'q'));
  WriteFile(dir / "tema-fix.mp3", "previous");
  const std::string input = (dir / "tema.mp3").string();
  const int status = RunInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the child.
    // The first chunk of 32757 bytes fits and the second would reach 65514, so the job fails with
    // part of the copy written.
    struct rlimit limit {40000, 40000};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 9;
    RepairState child_state;
    const RepairResult r = RepairFile(child_state, SystemFiles(), input, MakeOutputPath(input), nullptr);
    return !r.ok && r.failure.operation == FileOperation::kWriteOutput && r.failure.error == EFBIG ? 0 : 1;
  }, /*as_nobody=*/false);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(dir / "tema-fix.mp3"), "previous");
  EXPECT_EQ(Names(), (std::vector<std::string>{"tema-fix.mp3", "tema.mp3"}));
}

// A sparse input past 4 GiB, with CR LF pairs straddling 2^31 and 2^32:
// every byte is accounted for and every report is exact.
TEST_F(RealFilesTest, InputsPastFourGibibytesAreRepairedExactly) {
  const std::int64_t size = (std::int64_t{1} << 32) + 3 * 32760 + 17;
  // Each CR sits on the last offset below the power of two and its LF on the power itself, so a
  // position kept in 32 bits, signed or unsigned, would go wrong here.
  const std::int64_t pairs[] = {(std::int64_t{1} << 31) - 1, (std::int64_t{1} << 32) - 1};
  // The input is sparse, but the copy takes real room.
  struct statvfs disk {};
  ASSERT_EQ(::statvfs(dir.c_str(), &disk), 0);
  // Both factors are widened first so that the product is taken in 64 bits; 1 GiB must remain
  // beyond the copy.
  if (static_cast<std::int64_t>(disk.f_bavail) * static_cast<std::int64_t>(disk.f_frsize) <
      size + (std::int64_t{1} << 30)) {
    GTEST_SKIP() << "needs " << size / (1 << 20) << " MiB free in " << dir;
  }
  {
    const int fd = ::open((dir / "gran.mp3").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    for (std::int64_t at : pairs) ASSERT_EQ(::pwrite(fd, "\r\n", 2, at), 2);
    ::close(fd);
  }
  std::vector<int> reports;
  const std::string input = (dir / "gran.mp3").string();
  const RepairResult result = RepairFile(state, SystemFiles(), input, MakeOutputPath(input),
                                         [&](const Progress& p) { reports.push_back(p.percent); });
  ASSERT_TRUE(result.ok) << result.failure.error;
  const std::int64_t out_size = size - 2;
  EXPECT_EQ(result.outputSize, out_size);
  EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(dir / "gran-fix.mp3")), out_size);

  // Each dropped CR shifts the output back by one from there on.
  const int fd = ::open((dir / "gran-fix.mp3").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char around[3];
  // The first LF stood at 2^31 and one CR went before it, so it lands at pairs[0], the middle of
  // these three bytes. The second has lost two CRs and lands at pairs[1] - 1.
  ASSERT_EQ(::pread(fd, around, 3, pairs[0] - 1), 3);
  EXPECT_EQ(std::string(around, 3), std::string("\0\n\0", 3));
  ASSERT_EQ(::pread(fd, around, 3, pairs[1] - 2), 3);
  EXPECT_EQ(std::string(around, 3), std::string("\0\n\0", 3));
  ::close(fd);

  // Chunk c ends after output byte 32757*c, which sits at input position
  // 32757*c plus the CRs dropped before it; the job has then taken one more.
  const std::int64_t chunks = (out_size - 1 + 32756) / 32757;
  // The last output byte is written apart and brings no report, so the count covers out_size - 1
  // bytes, rounded up to whole chunks: 4295065590 bytes make 131120.
  ASSERT_EQ(static_cast<std::int64_t>(reports.size()), chunks);
  for (std::int64_t c = 1; c < chunks; ++c) {
    const std::int64_t last_output = 32757 * c;  // 1-based
    std::int64_t position = last_output;
    for (std::int64_t at : pairs) {
      // For example, chunk 65559 ends at output byte 2147516163, past 2^31, so its input position
      // is one further on.
      if (at + 2 - 1 <= last_output) ++position;  // LF at output index at+1 (1-based)
    }
    ASSERT_EQ(reports[static_cast<std::size_t>(c - 1)], (position + 1) * 100 / size)
        << "chunk " << c;
  }
  EXPECT_EQ(reports.back(), 100);
  fs::remove(dir / "gran-fix.mp3");
}

}  // namespace
}  // namespace quelvara
