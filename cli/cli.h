// The command-line tool: repairs each file named on the command line with
// the same engine and output name as the window.
#ifndef QUELVARA_CLI_CLI_H_
#define QUELVARA_CLI_CLI_H_

#include <ostream>

namespace quelvara {

// Exit statuses.
constexpr int kExitOk = 0;        // every file was repaired
constexpr int kExitFailed = 1;    // some file could not be repaired
constexpr int kExitUsage = 2;     // the command line itself was wrong

int RunCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace quelvara

#endif  // QUELVARA_CLI_CLI_H_
