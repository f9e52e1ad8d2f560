#include "repair/formats/png/png_restorer.h"

#include "repair/formats/png/png_restore.h"

namespace quelvara {
namespace {

// A file of its own: its walk reports the progress.
PictureRestoration RestoreStandalone(std::span<const std::uint8_t> damaged,
                                     std::int64_t genuineCrs) {
  return RestorePng(damaged, genuineCrs, true);
}

}  // namespace

PngRestorer::PngRestorer()
    : PictureRestorer({"png", "PNG", "chunks", LooksLikePng, RestoreStandalone,
                       "      --png         repara una imatge PNG seguint-ne els blocs (llargada i\n"
                       "                     CRC de cadascun) i hi torna els CR genuïns\n"}) {}

}  // namespace quelvara
