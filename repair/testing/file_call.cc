#include "repair/testing/file_call.h"

namespace quelvara::testing {

const char* CallName(Call call) {
  switch (call) {
    case Call::kOpenForReading: return "OpenForReading";
    case Call::kCreateTemporary: return "CreateTemporary";
    case Call::kRead: return "Read";
    case Call::kWrite: return "Write";
    case Call::kMeasure: return "Measure";
    case Call::kClose: return "Close";
    case Call::kRename: return "Rename";
    case Call::kRemove: return "Remove";
  }
  return "?";
}

}  // namespace quelvara::testing
