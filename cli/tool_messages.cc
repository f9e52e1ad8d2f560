/*
 * Composes Catalan sentences about the run, leaving the wording of failed writes to standard
 * output to DescribeFailure.
 */
#include "cli/tool_messages.h"

#include "repair/files/file_failure.h"
#include "repair/files/messages.h"

namespace quelvara {

std::string DescribeClash(OutputClaims::Clash clash, const std::string& input,
                          const std::string& copy, const std::string& other) {
  (void)input;
  const std::string start = "no es repara: la còpia «" + copy + "» ";
  if (clash == OutputClaims::Clash::kInput) {
    return start + "substituiria l'arxiu d'entrada «" + other + "»";
  }
  // Every clash other than kInput ends here, so a new Clash value would read as two copies
  // colliding.
  return start + "substituiria la còpia de «" + other + "», feta en aquesta mateixa execució";
}

std::string DescribeUnprintedCopy(const std::string& copy, int error) {
  // The ending asserts that the copy is saved, so call this only once it is in place.
  return DescribeFailure({FileOperation::kWriteStream, kStandardStream, error}) +
         "; la còpia reparada «" + copy + "» s'ha desat igualment";
}

std::string DescribeUnprintedLine(int error) {
  return DescribeFailure({FileOperation::kWriteStream, kStandardStream, error});
}

std::string TerminalOutputRefusal() {
  return "la sortida estàndard és un terminal: no s'hi escriuen els bytes reparats; "
         "redirigiu-la a un arxiu o a una canonada, o useu -f per forçar-ho";
}

}  // namespace quelvara
