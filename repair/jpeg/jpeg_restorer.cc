/*
 * Fits JPEG pictures into the restorer interface: RestoreJpeg does the work, SummarizePicture
 * condenses its outcome, and the shared picture texts report it under the label "JPEG".
 */
#include "repair/jpeg/jpeg_restorer.h"

#include "repair/jpeg/jpeg_restore.h"
#include "repair/picture_summary.h"

namespace quelvara {

// The size plays no part: the head alone decides.
bool JpegRestorer::Recognises(std::span<const std::uint8_t> head, std::int64_t) const {
  return LooksLikeJpeg(head);
}

std::vector<std::uint8_t> JpegRestorer::Restore(const std::vector<std::uint8_t>& damaged,
                                                RestorationSummary* summary) const {
  PictureRestoration restored = RestoreJpeg(damaged, -1);
  *summary = SummarizePicture(name(), restored, damaged);
  // The summary is taken first because this empties restored.bytes; a returned member is not moved
  // implicitly, so without std::move the picture would be copied.
  return std::move(restored.bytes);
}

std::string JpegRestorer::DescribeCheck(const RestorationSummary& summary) const {
  return DescribePictureCheck("JPEG", name(), summary);
}

std::string JpegRestorer::DescribeRestoration(const RestorationSummary& summary) const {
  return DescribePictureRestoration("JPEG", summary);
}

std::string JpegRestorer::OptionHelp() const {
  return "      --jpeg        repara una imatge JPEG seguint-ne els segments i les dades\n"
         "                     codificades, i hi torna els CR genuïns\n";
}

}  // namespace quelvara
