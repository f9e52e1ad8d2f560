// The command-line tool: repairs each file named on the command line with
// the same engine and output name as the window, checks files for the
// damage without writing anything, and repairs a stream as a filter.
#ifndef QUELVARA_CLI_CLI_H_
#define QUELVARA_CLI_CLI_H_

#include <ostream>

namespace quelvara {

// Exit statuses of a repair.
constexpr int kExitOk = 0;        // every file was repaired
constexpr int kExitFailed = 1;    // some file could not be repaired
constexpr int kExitUsage = 2;     // the command line itself was wrong

// Exit statuses of --check, as cmp's.
constexpr int kCheckHealthy = 0;  // no file looks damaged
constexpr int kCheckDamaged = 1;  // some file looks damaged
constexpr int kCheckTrouble = 2;  // some file could not be read, or a usage error

// Runs the tool. Messages go to `out` and `err`; the repaired bytes of the
// filter mode go to the process's standard output, and the progress bar to
// its standard error when that is a terminal.
int RunCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace quelvara

#endif  // QUELVARA_CLI_CLI_H_
