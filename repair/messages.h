// Catalan texts for the engine's outcomes, shared by the window and the
// command-line tool.
#ifndef QUELVARA_REPAIR_MESSAGES_H_
#define QUELVARA_REPAIR_MESSAGES_H_

#include <string>

#include "repair/repair_job.h"

namespace quelvara {

// The reason behind an error code, in Catalan ("permís denegat").
std::string DescribeError(int error);

// A whole sentence for a failed job, naming the operation, the file and the
// reason: "No s'ha pogut obrir «/música/tema.mp3»: no existeix l'arxiu o el
// directori".
std::string DescribeFailure(const RepairResult& result);

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_MESSAGES_H_
