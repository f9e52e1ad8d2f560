// What each file of a run came to, and the closing line that counts them.
#ifndef QUELVARA_CLI_RUN_SUMMARY_H_
#define QUELVARA_CLI_RUN_SUMMARY_H_

#include <cstdint>
#include <string>

namespace quelvara {

// A repaired file, as the summary and the report count it.
enum class FileResult {
  kExact,       // damaged, and nothing the copy holds is guessed or at stake
  kGuessed,     // a restoration gave CRs back and guessed some parts
  kNotDamaged,  // the file did not look damaged
  kMayLackCrs,  // the plain repair may have taken out genuine CRs
  kFailed,      // no copy
};

// A checked file.
enum class CheckResultKind { kDamaged, kNotDamaged, kNothingToRepair, kTrouble };

// JSON names: "exact", "guessed", "not_damaged", "may_lack_crs", "failed".
const char* FileResultKey(FileResult result);

class RunSummary {
 public:
  void Add(FileResult result) { ++repaired_[static_cast<int>(result)]; }
  void Add(CheckResultKind result) { ++checked_[static_cast<int>(result)]; }
  std::int64_t Count(FileResult result) const { return repaired_[static_cast<int>(result)]; }
  std::int64_t Count(CheckResultKind result) const { return checked_[static_cast<int>(result)]; }

  // The closing line of a repair, without the program's name:
  // "12 arxius: 7 exactes, 1 amb parts endevinades, ..."; `skipped` counts
  // what a walk left out.
  std::string RepairLine(std::int64_t skipped) const;
  // The closing line of a check.
  std::string CheckLine(std::int64_t skipped) const;

 private:
  std::int64_t repaired_[5] = {};
  std::int64_t checked_[4] = {};
};

}  // namespace quelvara

#endif  // QUELVARA_CLI_RUN_SUMMARY_H_
