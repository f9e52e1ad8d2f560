/*
 * Checks the eraser in forked children, since the signals under test are meant to end the process
 * that takes them. The parent judges each child by its wait status, by what it wrote to standard
 * error and by whether its temporary file is gone.
 */
#include "cli/bar_eraser.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "repair/files/temporary_names.h"

namespace quelvara {
namespace {

// In a child process with standard error on a pipe: installs the eraser and
// the engine's temporary-file handlers in the order asked, lists `path`,
// then takes `signal`. Returns what reached standard error.
std::string RunSignalled(bool eraserFirst, bool barShown, int signal, const std::string& path,
                         int* status) {
  int err[2];
  if (::pipe(err) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err[1], 2);
    ::close(err[0]);
    ::close(err[1]);
    if (eraserFirst) InstallBarEraser();
    // Exit codes 3 and 4 mark a failed listing and a signal that did not end the child; either way
    // WIFSIGNALED is false in the parent.
    if (!ListTemporaryName(path)) ::_exit(3);
    if (!eraserFirst) InstallBarEraser();
    SetBarOnScreen(barShown);
    ::raise(signal);
    ::_exit(4);  // the signal ends the process before this
  }
  ::close(err[1]);
  std::string text;
  char buffer[256];
  // Reads until end of file, which comes only once every write end is closed; that is why the
  // parent closes its own copy first.
  for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(err[0]);
  ::waitpid(pid, status, 0);
  return text;
}

TEST(BarEraserTest, ErasesAShownBarAndTheEnginesHandlerStillRemovesItsFileInEitherOrder) {
  for (const int signal : {SIGINT, SIGTERM}) {
    for (const bool eraserFirst : {true, false}) {
      for (const bool shown : {true, false}) {
        SCOPED_TRACE(std::to_string(signal) + (eraserFirst ? " eraser first" : " engine first") +
                     (shown ? ", bar shown" : ", no bar"));
        // Declared inside the loop because mkstemp overwrites the X's, and each round needs a
        // fresh template.
        char path[] = "/tmp/quelvara-eraser-XXXXXX";
        const int fd = ::mkstemp(path);
        ASSERT_GE(fd, 0);
        ::close(fd);
        int status = 0;
        const std::string err = RunSignalled(eraserFirst, shown, signal, path, &status);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_EQ(err, shown ? "\r\033[K" : "");
        EXPECT_NE(::access(path, F_OK), 0) << "the temporary file is still there";
        ::unlink(path);
      }
    }
  }
}

TEST(BarEraserTest, AnIgnoredSignalStaysIgnored) {
  // The signal is ignored in a child so that the test process keeps its own handling of SIGTERM.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGTERM, SIG_IGN);
    InstallBarEraser();
    SetBarOnScreen(true);
    ::raise(SIGTERM);
    ::_exit(7);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Code 7 is reached only if raise returned, so the installed handler did not replace SIG_IGN.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
}

}  // namespace
}  // namespace quelvara
