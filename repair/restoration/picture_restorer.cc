/*
 * Adapts a picture format's functions and texts to the Restorer interface: Restore runs the
 * format's function and condenses the outcome into a summary, from which the Describe methods
 * build their sentences.
 */
#include "repair/restoration/picture_restorer.h"

#include <utility>

#include "repair/restoration/picture_summary.h"

namespace quelvara {

bool PictureRestorer::Recognises(std::span<const std::uint8_t> head, std::int64_t) const {
  return format_.looksLike(head);
}

std::vector<std::uint8_t> PictureRestorer::Restore(const std::vector<std::uint8_t>& damaged,
                                                   RestorationSummary* summary) const {
  PictureRestoration restored = format_.restore(damaged, -1);
  *summary = SummarizePicture(format_.name, format_.partKind, restored, damaged);
  // Moved out only after the summary has read the size of `bytes`; a member is not moved
  // implicitly on return.
  return std::move(restored.bytes);
}

std::string PictureRestorer::DescribeCheck(const RestorationSummary& summary) const {
  return DescribePictureCheck(format_.kind, format_.name, format_.partKind, summary);
}

std::string PictureRestorer::DescribeRestoration(const RestorationSummary& summary) const {
  return DescribePictureRestoration(format_.kind, format_.partKind, summary);
}

}  // namespace quelvara
