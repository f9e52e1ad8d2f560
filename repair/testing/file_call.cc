/*
 * Maps enumerators of Call to fixed strings in a switch with no default, so a compiler that warns
 * about unhandled enumerators can point out one that was added to the enum alone.
 */
#include "repair/testing/file_call.h"

namespace quelvara::testing {

const char* CallName(Call call) {
  switch (call) {
    case Call::kOpenForReading: return "OpenForReading";
    case Call::kCreateTemporary: return "CreateTemporary";
    case Call::kCreateUnnamed: return "CreateUnnamed";
    case Call::kLinkTemporary: return "LinkTemporary";
    case Call::kRead: return "Read";
    case Call::kWrite: return "Write";
    case Call::kMeasure: return "Measure";
    case Call::kInspect: return "Inspect";
    case Call::kInspectName: return "InspectName";
    case Call::kSetPermissions: return "SetPermissions";
    case Call::kSetTimes: return "SetTimes";
    case Call::kClose: return "Close";
    case Call::kRename: return "Rename";
    case Call::kRenameNoReplace: return "RenameNoReplace";
    case Call::kRemove: return "Remove";
  }
  // Reached only by a value that matches no enumerator.
  return "?";
}

}  // namespace quelvara::testing
