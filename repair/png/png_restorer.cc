/*
 * Fits the PNG functions to the Restorer interface. Restore works on the whole input in memory and
 * fills in the summary, which the Describe methods later turn into text.
 */
#include "repair/png/png_restorer.h"

#include "repair/picture_summary.h"
#include "repair/png/png_restore.h"

namespace quelvara {

bool PngRestorer::Recognises(std::span<const std::uint8_t> head, std::int64_t) const {
  return LooksLikePng(head);
}

std::vector<std::uint8_t> PngRestorer::Restore(const std::vector<std::uint8_t>& damaged,
                                               RestorationSummary* summary) const {
  // `summary` must not be null; it is filled in before the bytes are moved out, while `restored`
  // is still whole.
  PictureRestoration restored = RestorePng(damaged, -1);
  *summary = SummarizePicture(name(), restored, damaged);
  // `bytes` is a member, which a plain return would copy.
  return std::move(restored.bytes);
}

std::string PngRestorer::DescribeCheck(const RestorationSummary& summary) const {
  return DescribePictureCheck("PNG", name(), summary);
}

std::string PngRestorer::DescribeRestoration(const RestorationSummary& summary) const {
  return DescribePictureRestoration("PNG", summary);
}

std::string PngRestorer::OptionHelp() const {
  return "      --png         repara una imatge PNG seguint-ne els blocs (llargada i\n"
         "                     CRC de cadascun) i hi torna els CR genuïns\n";
}

}  // namespace quelvara
