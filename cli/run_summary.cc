/*
 * Turns the tallies gathered through Add into Catalan closing lines and names each repair result
 * for JSON. Repairs and checks have separate arrays, so each line totals its own kind only, and
 * skipped files stay outside that total.
 */
#include "cli/run_summary.h"

namespace quelvara {
namespace {

// Exactly 1 takes the singular, so zero reads as a plural: "0 arxius".
std::string Counted(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Brings its own separator, so nothing dangles when the count is zero; 2 gives "; 2 omesos".
std::string Skipped(std::int64_t skipped) {
  return skipped == 0 ? "" : "; " + Counted(skipped, "omès", "omesos");
}

}  // namespace

const char* FileResultKey(FileResult result) {
  switch (result) {
    case FileResult::kExact: return "exact";
    case FileResult::kGuessed: return "guessed";
    case FileResult::kNotDamaged: return "not_damaged";
    case FileResult::kMayLackCrs: return "may_lack_crs";
    case FileResult::kFailed: return "failed";
  }
  // Reached only by a value outside the enumerators.
  return "";
}

std::string RunSummary::RepairLine(std::int64_t skipped) const {
  std::int64_t all = 0;
  // Sums the whole array, so a new result also needs a larger array and a phrase below, or the
  // parts would no longer add up to the total.
  for (std::int64_t n : repaired_) all += n;
  return Counted(all, "arxiu", "arxius") + ": " +
         Counted(Count(FileResult::kExact), "exacte", "exactes") + ", " +
         Counted(Count(FileResult::kGuessed), "amb parts endevinades", "amb parts endevinades") +
         ", " + Counted(Count(FileResult::kNotDamaged), "no semblava malmès", "no semblaven malmesos") +
         ", " +
         Counted(Count(FileResult::kMayLackCrs),
               "on la reparació normal pot haver tret CR genuïns",
               "on la reparació normal pot haver tret CR genuïns") +
         ", " + Counted(Count(FileResult::kFailed), "no s'ha pogut reparar", "no s'han pogut reparar") +
         Skipped(skipped);
}

std::string RunSummary::CheckLine(std::int64_t skipped) const {
  std::int64_t all = 0;
  for (std::int64_t n : checked_) all += n;
  return Counted(all, "arxiu comprovat", "arxius comprovats") + ": " +
         Counted(Count(CheckResultKind::kDamaged), "malmès", "malmesos") + ", " +
         Counted(Count(CheckResultKind::kNotDamaged), "no sembla malmès", "no semblen malmesos") +
         ", " + Counted(Count(CheckResultKind::kNothingToRepair), "sense res a reparar", "sense res a reparar") +
         ", " + Counted(Count(CheckResultKind::kTrouble), "no s'ha pogut llegir", "no s'han pogut llegir") +
         Skipped(skipped);
}

}  // namespace quelvara
