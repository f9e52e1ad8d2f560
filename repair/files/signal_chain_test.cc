// Chained signal handlers, each in a child process that takes the signal:
// the order the works and the earlier actions run in, the signal's end of
// the process, the signals left alone, errno, and the signals blocked while
// a work runs. Every work and handler here writes one letter to a pipe.
#include "repair/files/signal_chain.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

namespace quelvara {
namespace {

int out = -1;  // the child's end of the pipe

void Put(char c) {
  if (::write(out, &c, 1) != 1) ::_exit(90);
}
void WorkA() { Put('A'); }
void WorkB() { Put('B'); }
void WorkThatSpoilsErrno() {
  Put('E');
  errno = EIO;
}
// Raises SIGTERM inside the work: it must wait until the handler is done.
void WorkThatRaisesAnother() {
  Put('[');
  ::raise(SIGTERM);
  Put(']');
}
extern "C" void EarlierHandler(int) { Put('P'); }

// A handler in place before the chain's, that lets the process go on.
void InstallEarlierHandler(int signal) {
  struct sigaction earlier {};
  earlier.sa_handler = EarlierHandler;
  sigemptyset(&earlier.sa_mask);
  ::sigaction(signal, &earlier, nullptr);
}

struct Outcome {
  std::string written;
  int status = 0;
};

// Runs `body` in a child whose writes come back through a pipe; the child
// exits with 0 when `body` returns.
Outcome InChild(const std::function<void()>& body) {
  int pipeEnds[2];
  EXPECT_EQ(::pipe(pipeEnds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeEnds[0]);
    out = pipeEnds[1];
    body();
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  Outcome outcome;
  char buffer[64];
  for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) outcome.written.append(buffer, n);
  ::close(pipeEnds[0]);
  ::waitpid(pid, &outcome.status, 0);
  return outcome;
}

bool EndedBy(int status, int signal) { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }

TEST(SignalChainTest, TheLaterWorkRunsFirstAndTheSignalThenEndsTheProcess) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const Outcome o = InChild([&] {
      if (!ChainSignalHandler({SIGINT, SIGTERM, SIGHUP}, WorkA)) ::_exit(80);
      if (!ChainSignalHandler({SIGINT, SIGTERM}, WorkB)) ::_exit(81);
      ::raise(signal);
    });
    EXPECT_TRUE(EndedBy(o.status, signal)) << o.status;
    // B was chained for SIGINT and SIGTERM only.
    EXPECT_EQ(o.written, signal == SIGHUP ? "A" : "BA");
  }
}

TEST(SignalChainTest, AnEarlierHandlerRunsAfterTheWorkAndTheProcessGoesOn) {
  const Outcome o = InChild([] {
    InstallEarlierHandler(SIGTERM);
    if (!ChainSignalHandler({SIGTERM}, WorkA)) ::_exit(80);
    ::raise(SIGTERM);
    Put('.');
    // The chain handed the signal on for good: the earlier handler is back.
    ::raise(SIGTERM);
    Put('.');
  });
  ASSERT_TRUE(WIFEXITED(o.status)) << o.status;
  EXPECT_EQ(WEXITSTATUS(o.status), 0);
  EXPECT_EQ(o.written, "AP.P.");
}

TEST(SignalChainTest, SignalsIgnoredOrNotNamedAreLeftAlone) {
  const Outcome ignored = InChild([] {
    ::signal(SIGHUP, SIG_IGN);
    if (!ChainSignalHandler({SIGINT, SIGHUP}, WorkA)) ::_exit(80);
    ::raise(SIGHUP);
    Put('.');
  });
  ASSERT_TRUE(WIFEXITED(ignored.status)) << ignored.status;
  EXPECT_EQ(ignored.written, ".");

  const Outcome notNamed = InChild([] {
    if (!ChainSignalHandler({SIGINT}, WorkA)) ::_exit(80);
    ::raise(SIGTERM);
  });
  EXPECT_TRUE(EndedBy(notNamed.status, SIGTERM)) << notNamed.status;
  EXPECT_EQ(notNamed.written, "");
}

TEST(SignalChainTest, TheHandlerKeepsErrno) {
  const Outcome o = InChild([] {
    InstallEarlierHandler(SIGINT);
    if (!ChainSignalHandler({SIGINT}, WorkThatSpoilsErrno)) ::_exit(80);
    errno = ENOENT;
    ::raise(SIGINT);
    Put(errno == ENOENT ? 'k' : 'x');
  });
  ASSERT_TRUE(WIFEXITED(o.status)) << o.status;
  EXPECT_EQ(o.written, "EPk");
}

TEST(SignalChainTest, TheOtherSignalsWaitUntilTheWorkIsDone) {
  const Outcome o = InChild([] {
    if (!ChainSignalHandler({SIGINT, SIGTERM}, WorkThatRaisesAnother)) ::_exit(80);
    ::raise(SIGINT);
  });
  // SIGTERM is held through the work; then SIGINT, raised again with its
  // default action back and the lower of the two, ends the process.
  EXPECT_TRUE(EndedBy(o.status, SIGINT)) << o.status;
  EXPECT_EQ(o.written, "[]");
}

// The process this runs in may have chained handlers of its own already
// (the temporary files' of an earlier test), so the child counts how many
// more it is given.
TEST(SignalChainTest, TheNumberOfChainsIsBounded) {
  const Outcome o = InChild([] {
    // Too many signals for one chain: refused, and no chain is used up.
    if (ChainSignalHandler({SIGUSR1, SIGUSR2, SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGALRM, SIGPIPE, SIGCHLD},
                           WorkB)) {
      ::_exit(71);
    }
    int given = 0;
    while (given <= kMaxSignalChains && ChainSignalHandler({SIGUSR1}, WorkA)) ++given;
    if (given == 0 || given > kMaxSignalChains) ::_exit(72);
    Put(static_cast<char>('0' + given));
    ::raise(SIGUSR1);
  });
  EXPECT_TRUE(EndedBy(o.status, SIGUSR1)) << o.status;
  ASSERT_FALSE(o.written.empty());
  const int given = o.written[0] - '0';
  EXPECT_EQ(o.written, std::to_string(given) + std::string(given, 'A'));
}

}  // namespace
}  // namespace quelvara
