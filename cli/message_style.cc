#include "cli/message_style.h"

#include "repair/files/messages.h"

namespace quelvara {
namespace {

// The sentences of the tool and the engine start with an ASCII capital
// when they start with one at all ("No s'ha pogut ...").
std::string LowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace

std::string StyledLine(const std::string& subject, const std::string& text) {
  return std::string(kProgramName) + ": «" + subject + "»: " + LowerFirst(text);
}

std::string StyledLine(const std::string& text) {
  return std::string(kProgramName) + ": " + LowerFirst(text);
}

std::string FailureLine(const std::string& subject, const FileFailure& failure) {
  std::string sentence = DescribeFailure(failure);
  // A standard stream's failure names it in its sentence.
  if (failure.path == kStandardStream) return StyledLine(sentence);
  if (failure.path == subject) {
    const std::string named = " «" + subject + "»";
    if (const std::size_t at = sentence.find(named); at != std::string::npos) {
      sentence.erase(at, named.size());
    }
  }
  return StyledLine(subject, sentence);
}

}  // namespace quelvara
