// The calls of the FileApi, as the test file layers record and fail them.
#ifndef QUELVARA_REPAIR_TESTING_FILE_CALL_H_
#define QUELVARA_REPAIR_TESTING_FILE_CALL_H_

namespace quelvara::testing {

enum class Call { kOpenForReading, kCreateTemporary, kCreateUnnamed, kLinkTemporary, kRead,
                  kWrite, kMeasure, kInspect, kInspectName, kSetPermissions, kSetTimes,
                  kClose, kRename, kRenameNoReplace, kRemove };

// The call's name as in FileApi ("OpenForReading"), for test traces.
const char* CallName(Call call);

}  // namespace quelvara::testing

#endif  // QUELVARA_REPAIR_TESTING_FILE_CALL_H_
