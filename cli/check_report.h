// What `quelvara-repair --check` and the repair's warning say about a file's
// counts: Catalan sentences for people and JSON objects for scripts.
#ifndef QUELVARA_CLI_CHECK_REPORT_H_
#define QUELVARA_CLI_CHECK_REPORT_H_

#include <string>

#include "repair/plain/damage_check.h"
#include "repair/restoration/restoration_summary.h"

namespace quelvara {

// The verdict as one sentence, without the file's name. With `structure`
// (what a restorer found walking the file), a damage kind the structure
// decides overrides the statistics: kLeftAlone is never exact, and says
// what the automatic repair gives back and how much of it is guessed;
// kDoubled is exact; kCrsRemoved (bare LFs where the structure needs CRs)
// says how many CRs the automatic repair puts back. With `spread` (a sample of the same bytes), where the
// structure decides nothing, statistics that show the left-alone kind
// (ReadStatistics) say so: not exact.
std::string DescribeVerdict(const DamageCounts& counts,
                            const RestorationSummary* structure = nullptr,
                            const ByteSpread* spread = nullptr);

// Whether DescribeVerdict(counts, structure) takes its word from the
// structure (and then says what the restoration gives back itself).
bool VerdictUsesStructure(const DamageCounts& counts, const RestorationSummary* structure);

// The warning for a repair whose input did not look damaged, or "" when it
// did: "«NAME»: no semblava malmès ...". `name` is the input as the user
// gave it.
std::string HealthyInputWarning(const std::string& name, const DamageCounts& counts);

// `text` as a JSON string, quotes included. Valid UTF-8 is kept as it is;
// each byte that is not part of valid UTF-8 becomes U+FFFD.
std::string JsonString(const std::string& text);

// One JSON object, on one line, for a checked file: its name, the verdict
// and the counts, or the failure.
// "exact", "damage" and "evidence" follow the same rule as DescribeVerdict,
// with the result's byte spread; CRs taken out make the verdict "damaged",
// with "damage":"crs_removed" and "crs_put_back", the CRs the copy gets back.
std::string CheckJson(const std::string& name, const CheckResult& result,
                      const std::string& failure,
                      const RestorationSummary* structure = nullptr);

// What a format-aware restoration would do to a checked file, as a JSON
// object; `message` is the restorer's own sentence for it.
std::string RestorationJson(const RestorationSummary& summary, const std::string& message);

}  // namespace quelvara

#endif  // QUELVARA_CLI_CHECK_REPORT_H_
