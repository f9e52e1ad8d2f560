// Sentences of the command-line tool about its own run, as opposed to the
// engine's failures (repair/files/messages.h) and the check's verdicts
// (check_report.h).
#ifndef QUELVARA_CLI_TOOL_MESSAGES_H_
#define QUELVARA_CLI_TOOL_MESSAGES_H_

#include <string>

#include "repair/files/output_claims.h"

namespace quelvara {

// Why `input` is not repaired (a sentence about it, without its name): its
// copy `copy` would land on `other`, one of the run's inputs or an earlier
// input's copy, as `clash` says.
std::string DescribeClash(OutputClaims::Clash clash, const std::string& input,
                          const std::string& copy, const std::string& other);

// The copy `copy` is made, but its path could not be printed (`error`, an
// errno value).
std::string DescribeUnprintedCopy(const std::string& copy, int error);

// A line of the check could not be printed.
std::string DescribeUnprintedLine(int error);

// The refusal to write repaired bytes to a terminal.
std::string TerminalOutputRefusal();

}  // namespace quelvara

#endif  // QUELVARA_CLI_TOOL_MESSAGES_H_
