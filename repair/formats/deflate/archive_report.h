// What the archive restorers (gzip, ZIP) share once their walk is done: the
// copy with the genuine CRs kept, the format-neutral summary (damage kind
// and its evidence, the parts, the fallbacks) and its Catalan texts.
#ifndef QUELVARA_REPAIR_FORMATS_DEFLATE_ARCHIVE_REPORT_H_
#define QUELVARA_REPAIR_FORMATS_DEFLATE_ARCHIVE_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "repair/restoration/restoration_summary.h"

namespace quelvara::archive {

// One kind of part of an archive, as the summary keys it and the texts
// name it.
struct PartName {
  std::string_view kind;      // "members": the summary's key
  std::string_view one;       // "membre"
  std::string_view many;      // "membres"
  bool feminine = false;      // "segura" or "segur"
};

struct ArchiveFormat {
  std::string_view name;  // "gzip": the summary's format and the option
  std::string_view kind;  // "gzip", "ZIP": the format in the texts
  PartName units;         // members, entries
  PartName extra;         // the central directory; empty kind when none
};

// What a walk found.
struct ArchiveWalk {
  bool recognised = false;
  std::vector<std::size_t> kept;  // CR positions kept
  PartTally units;
  PartTally extra;
  PartTally lost;           // stretches outside the structure: plain repair
  bool exhausted = false;   // the work allowance ran out
  std::string brokenReason; // the walk could not go on for this reason
  // How many genuine CRs each part lost stands on lengths that fit one way
  // only (a ZIP entry's sizes and where the next header begins), even where
  // which of its pairs kept them is a guess: CRs restored then prove a
  // conversion that left CR LF alone.
  bool countsSettled = false;
};

// The copy and `*summary` for `walk` over `damaged`. Falls back to the
// plain repair when the allowance ran out (kWorkBudget) or the copy would
// not be the input less some CRs that stood before an LF (kStructure).
std::vector<std::uint8_t> FinishArchive(const ArchiveFormat& format, const std::vector<std::uint8_t>& damaged,
                                        ArchiveWalk& walk, RestorationSummary* summary);

// The plain repair of `damaged` as a fallback for `reason`.
std::vector<std::uint8_t> ArchiveFallBack(const ArchiveFormat& format, const std::vector<std::uint8_t>& damaged,
                                          const std::string& reason, FallbackCause cause,
                                          RestorationSummary* summary);

// The output bytes of damaged [from, to) with `keptInside` of its pairs'
// CRs kept, `pairsInside` pairs in it.
inline std::int64_t RestoredBytes(std::size_t from, std::size_t to, std::size_t pairsInside,
                                  std::size_t keptInside) {
  return static_cast<std::int64_t>(to - from) - static_cast<std::int64_t>(pairsInside) +
         static_cast<std::int64_t>(keptInside);
}

// Catalan texts for the tool and the window.
std::string DescribeArchiveCheck(const ArchiveFormat& format, const RestorationSummary& summary);
std::string DescribeArchiveRestoration(const ArchiveFormat& format, const RestorationSummary& summary);

}  // namespace quelvara::archive

#endif  // QUELVARA_REPAIR_FORMATS_DEFLATE_ARCHIVE_REPORT_H_
