/*
 * Connects a child process to pipes or pseudo-terminals made before the fork: the child moves its
 * ends to descriptors 0 to 2 and executes the program, while the parent closes its copies of those
 * ends. Threads feed standard input and drain the outputs while the calling thread waits for the
 * child, and they are joined before the result is returned. An empty argv, or a pipe or openpty
 * call that fails, gives a default ChildRun: status -1 with timedOut false.
 */
#include "repair/testing/child_process.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <random>
#include <thread>

namespace quelvara::testing {
namespace {

// Takes over `fd` and closes it when done. A read error other than EINTR ends the loop just as end
// of file does, and the text read so far is kept.
std::string Drain(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // end of file, or EIO once a terminal's other side is gone
    }
  }
  ::close(fd);
  return text;
}

}  // namespace

ChildRun RunChild(const ChildLaunch& launch) {
  std::vector<std::string> command = launch.argv;
  int in_pipe[2] = {-1, -1}, out_pipe[2], err_pipe[2];
  if (command.empty()) return {};
  if (launch.stdoutTerminal) {
    // Raw, so that the bytes arrive as written (no LF made CR LF).
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(launch.columns);
    if (::openpty(&out_pipe[0], &out_pipe[1], nullptr, nullptr, &size) != 0) return {};
    struct termios raw {};
    if (::tcgetattr(out_pipe[1], &raw) == 0) {
      ::cfmakeraw(&raw);
      ::tcsetattr(out_pipe[1], TCSANOW, &raw);
    }
  } else if (::pipe(out_pipe) != 0) {
    return {};
  }
  // A reader gone before the program starts: closed before the fork, so the
  // program's first write already finds no reader, however fast it is.
  if (launch.closeStdoutEarly) {
    ::close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  if (launch.stdinBytes && ::pipe(in_pipe) != 0) return {};
  int err_read = -1, err_write = -1;
  if (launch.stderrTerminal) {
    // No raw mode is set here, so this terminal keeps its default modes, under which Linux
    // delivers an LF as CR LF.
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(launch.columns);
    if (::openpty(&err_read, &err_write, nullptr, nullptr, &size) != 0) return {};
  } else if (!launch.stderrToStdout) {
    if (::pipe(err_pipe) != 0) return {};
    err_read = err_pipe[0];
    err_write = err_pipe[1];
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(launch.stderrToStdout ? out_pipe[1] : err_write, 2);
    if (launch.stdinBytes) {
      ::dup2(in_pipe[0], 0);
    } else {
      const int in = ::open(launch.stdinFile.empty() ? "/dev/null" : launch.stdinFile.c_str(),
                            O_RDONLY);
      ::dup2(in, 0);
    }
    // Comes after the open above, which takes the lowest free number and could otherwise land on
    // descriptor 1.
    if (launch.noStdout) ::close(1);
    // Among these is the child's copy of the stdin pipe's write end; left open, it would keep the
    // program from ever seeing the end of its input.
    for (int fd = 3; fd < 256; ++fd) ::close(fd);
    if (launch.inChild) launch.inChild();
    std::vector<char*> argv;
    for (auto& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    const std::string message = "cannot start " + command[0] + "\n";
    if (::write(2, message.data(), message.size()) < 0) {
      // Nothing more to say.
    }
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  // As long as the parent held a write end, Drain would never reach the end of the output and the
  // joins below would hang.
  if (err_write >= 0) ::close(err_write);
  std::thread feeder;
  // The parent's copy of the read end goes first: with it open, a write after the child stopped
  // reading could block instead of failing with EPIPE.
  if (launch.stdinBytes) {
    ::close(in_pipe[0]);
    // A program that stops reading its input early shows up as EPIPE on
    // the feeder's write below, not as a signal that ends the test.
    static const bool pipeSignalIgnored = [] {
      std::signal(SIGPIPE, SIG_IGN);
      return true;
    }();
    (void)pipeSignalIgnored;
    // The same pieceSeed gives the same sequence of sizes. The thread uses `launch` and its bytes
    // by reference, which holds because it is joined before RunChild returns.
    feeder = std::thread([fd = in_pipe[1], &launch] {
      std::mt19937 random(launch.pieceSeed);
      const std::string& bytes = *launch.stdinBytes;
      std::size_t at = 0;
      while (at < bytes.size()) {
        // Odd sizes from 1 to about 9000 bytes.
        const std::size_t piece =
            std::min<std::size_t>(1 + 2 * (random() % 4500), bytes.size() - at);
        const ssize_t n = ::write(fd, bytes.data() + at, piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the program stopped reading
        at += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
  }
  ChildRun run;
  std::thread errReader;
  if (err_read >= 0) errReader = std::thread([&] { run.err = Drain(err_read); });
  std::thread outReader;
  if (!launch.closeStdoutEarly) outReader = std::thread([&] { run.out = Drain(out_pipe[0]); });
  int status = 0;
  // With whileRunning set, timeoutSeconds has no effect. A negative `ended` means that the
  // callback has not collected the child, so it is waited for here.
  if (launch.whileRunning) {
    int ended = -1;
    const bool keep = launch.whileRunning(pid, &ended);
    if (ended >= 0) {
      status = ended;
    } else {
      if (!keep) ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
  } else if (launch.timeoutSeconds > 0) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(launch.timeoutSeconds);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        run.timedOut = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  } else {
    ::waitpid(pid, &status, 0);
  }
  if (outReader.joinable()) outReader.join();
  if (errReader.joinable()) errReader.join();
  if (feeder.joinable()) feeder.join();
  // An exit with 3 gives 3; an end by SIGKILL (9) gives 137, also when whileRunning asked for the
  // kill, since only the timeout gives -1.
  run.status = run.timedOut          ? -1
               : WIFEXITED(status) ? WEXITSTATUS(status)
                                   : 128 + WTERMSIG(status);
  return run;
}

}  // namespace quelvara::testing
