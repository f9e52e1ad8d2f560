/*
 * Fits FLAC restoration to the Restorer interface. Recognition and repair go to LooksLikeFlac and
 * RestoreFlac, the latter with the picture hooks held by the object, and the reports are built
 * from the filled summary by wording helpers shared with other unit-based formats.
 */
#include "repair/formats/flac/flac_restorer.h"

#include "repair/formats/ogg/unit_summary.h"

namespace quelvara {
namespace {

// Each row gives a summary part's key, then its Catalan singular and plural, so 20 frames read "20
// trames".
constexpr media::PartWords kWords[] = {
    {kFlacTags, "etiqueta", "etiquetes"},
    {kFlacBlocks, "bloc de metadades", "blocs de metadades"},
    {kFlacPictures, "imatge", "imatges"},
    {kFlacFrames, "trama", "trames"},
};

}  // namespace

bool FlacRestorer::Recognises(std::span<const std::uint8_t> head, std::int64_t size) const {
  // The size only rules out an empty file; the content test sees the head alone.
  return size > 0 && LooksLikeFlac(head);
}

std::vector<std::uint8_t> FlacRestorer::Restore(const std::vector<std::uint8_t>& damaged,
                                                RestorationSummary* summary) const {
  return RestoreFlac(damaged, hooks_, summary);
}

std::string FlacRestorer::DescribeCheck(const RestorationSummary& summary) const {
  return media::DescribeUnitsCheck("FLAC", kWords, summary);
}

std::string FlacRestorer::DescribeRestoration(const RestorationSummary& summary) const {
  return media::DescribeUnitsRestoration("FLAC", kWords, summary);
}

std::string FlacRestorer::OptionHelp() const {
  return "      --flac        repara un FLAC seguint-ne els blocs de metadades i les\n"
         "                     trames (llargades i CRC) i hi torna els CR genuïns\n";
}

}  // namespace quelvara
