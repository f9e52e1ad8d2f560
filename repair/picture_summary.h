// What the picture restorers (PNG, JPEG) report, in the format-neutral
// summary and in Catalan: a standalone picture is one picture whose parts
// (chunks, segments, entropy-coded stretches) are each certain or guessed.
#ifndef QUELVARA_REPAIR_PICTURE_SUMMARY_H_
#define QUELVARA_REPAIR_PICTURE_SUMMARY_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "repair/picture_restoration.h"
#include "repair/restoration_summary.h"

namespace quelvara {

// The summary of the standalone picture `damaged` restored as `restored`.
RestorationSummary SummarizePicture(std::string_view format, const PictureRestoration& restored,
                                    const std::vector<std::uint8_t>& damaged);

// Catalan texts; `kind` names the format ("PNG") and `option` its option
// ("png" for --png).
std::string DescribePictureCheck(std::string_view kind, std::string_view option,
                                 const RestorationSummary& summary);
std::string DescribePictureRestoration(std::string_view kind, const RestorationSummary& summary);

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_PICTURE_SUMMARY_H_
