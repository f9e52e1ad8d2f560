// The one shape of every line the tool writes on standard error:
//   quelvara-repair: «tema.mp3»: s'hi han tornat 3 CR genuïns (...)
//   quelvara-repair: cal indicar almenys un arxiu
// the program's name, the file the line is about (if any) between
// guillemets, and a sentence that starts in lower case.
#ifndef QUELVARA_CLI_MESSAGE_STYLE_H_
#define QUELVARA_CLI_MESSAGE_STYLE_H_

#include <string>

#include "repair/files/file_failure.h"

namespace quelvara {

inline constexpr const char* kProgramName = "quelvara-repair";

// "quelvara-repair: «subject»: text" ("quelvara-repair: text" without a
// subject), with the text's first letter in lower case.
std::string StyledLine(const std::string& subject, const std::string& text);
std::string StyledLine(const std::string& text);

// The engine's sentence for `failure` (messages.h) about the file `subject`,
// in that shape; the name is not said twice.
std::string FailureLine(const std::string& subject, const FileFailure& failure);

}  // namespace quelvara

#endif  // QUELVARA_CLI_MESSAGE_STYLE_H_
