// What the picture restorers (PNG, JPEG) report, in the format-neutral
// summary and in Catalan: a standalone picture is one picture whose parts
// (chunks, segments, entropy-coded stretches) are each certain or guessed;
// the restorer that sums them up is picture_restorer.h.
#ifndef QUELVARA_REPAIR_RESTORATION_PICTURE_SUMMARY_H_
#define QUELVARA_REPAIR_RESTORATION_PICTURE_SUMMARY_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "repair/restoration/picture_restoration.h"
#include "repair/restoration/restoration_summary.h"

namespace quelvara {

// The kind of part that counts the choices, one per CR LF pair inside
// entropy-coded data (JPEG): certain where a check decided it.
inline constexpr std::string_view kEntropyPairs = "entropy_pairs";

// The summary of the standalone picture `damaged` restored as `restored`,
// its units counted under `partKind`.
RestorationSummary SummarizePicture(std::string_view format, std::string_view partKind,
                                    const PictureRestoration& restored,
                                    const std::vector<std::uint8_t>& damaged);

// Catalan texts; `kind` names the format ("PNG"). They give every part the
// summary counts (as the check's JSON does) and never call a copy settled
// that rests on a guess. The check's sentence names no option: the default
// repair restores the format too (`option`, "png" for --png, is not said).
std::string DescribePictureCheck(std::string_view kind, std::string_view option,
                                 std::string_view partKind, const RestorationSummary& summary);
std::string DescribePictureRestoration(std::string_view kind, std::string_view partKind,
                                       const RestorationSummary& summary);

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_RESTORATION_PICTURE_SUMMARY_H_
