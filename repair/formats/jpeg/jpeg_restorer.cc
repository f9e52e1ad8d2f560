#include "repair/formats/jpeg/jpeg_restorer.h"

#include "repair/formats/jpeg/jpeg_restore.h"

namespace quelvara {
namespace {

// A file of its own: its walk reports the progress.
PictureRestoration RestoreStandalone(std::span<const std::uint8_t> damaged,
                                     std::int64_t genuineCrs) {
  return RestoreJpeg(damaged, genuineCrs, true);
}

}  // namespace

JpegRestorer::JpegRestorer()
    : PictureRestorer({"jpeg", "JPEG", "segments", LooksLikeJpeg, RestoreStandalone,
                       "      --jpeg        repara una imatge JPEG seguint-ne els segments i\n"
                       "                     descodificant-ne les dades, i hi torna els CR genuïns\n"}) {}

}  // namespace quelvara
