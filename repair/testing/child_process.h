// Runs a program in a child process for tests that check a whole program
// (the command-line tool, an encoder that makes a fixture): with no shell in
// between, its standard streams connected as asked, and what it prints
// collected while it runs, so that a large output never blocks it.
#ifndef QUELVARA_REPAIR_TESTING_CHILD_PROCESS_H_
#define QUELVARA_REPAIR_TESTING_CHILD_PROCESS_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace quelvara::testing {

struct ChildLaunch {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH

  // Standard input: /dev/null unless one of these is set.
  std::string stdinFile;                    // a file (or folder) opened read-only
  const std::string* stdinBytes = nullptr;  // written to a pipe in odd-sized pieces
  unsigned pieceSeed = 1;
  // Standard output: a pipe that is read, unless...
  bool closeStdoutEarly = false;  // the pipe's read end is closed at once
  bool noStdout = false;          // descriptor 1 is closed
  bool stdoutTerminal = false;    // a pseudo-terminal in raw mode, whose bytes are read
  // Standard error: a pipe of its own, the same pipe as standard output, or
  // a pseudo-terminal of `columns` columns.
  bool stderrToStdout = false;
  bool stderrTerminal = false;
  int columns = 80;

  // Runs in the child just before the program starts.
  std::function<void()> inChild;
  // Takes over waiting for the child (a tracer, when the child stops
  // itself); returning false kills it. When it has itself waited for the
  // child's end, it stores the wait status in its second argument.
  std::function<bool(pid_t, int*)> whileRunning;
  // Seconds the program may run before it is killed; 0 waits without limit.
  int timeoutSeconds = 0;
};

struct ChildRun {
  // Exit status, 128 + the signal, 127 when the program could not be
  // started, or -1 when it was killed for taking too long.
  int status = -1;
  bool timedOut = false;
  std::string out;
  std::string err;  // empty with stderrToStdout
};

ChildRun RunChild(const ChildLaunch& launch);

}  // namespace quelvara::testing

#endif  // QUELVARA_REPAIR_TESTING_CHILD_PROCESS_H_
