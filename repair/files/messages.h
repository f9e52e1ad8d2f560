// Catalan texts for the engine's outcomes, shared by the window and the
// command-line tool.
#ifndef QUELVARA_REPAIR_FILES_MESSAGES_H_
#define QUELVARA_REPAIR_FILES_MESSAGES_H_

#include <string>

#include "repair/files/file_failure.h"

namespace quelvara {

// The reason behind an error code, in Catalan ("permís denegat").
std::string DescribeError(int error);

// A whole sentence for a failure, naming the operation, the file and the
// reason: "No s'ha pogut obrir «/música/tema.mp3»: no existeix l'arxiu o el
// directori". A failure on kStandardStream is a failure to read standard
// input or to write standard output: "No s'ha pogut escriure a la sortida
// estàndard: l'altre extrem de la canonada s'ha tancat".
std::string DescribeFailure(const FileFailure& failure);

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FILES_MESSAGES_H_
