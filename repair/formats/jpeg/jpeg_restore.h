// Restoration of a JPEG picture damaged by the conversion: marker segments
// declare their lengths, and the entropy-coded data is decoded, so that a
// placement of genuine CRs that makes the decoder complain is rejected.
#ifndef QUELVARA_REPAIR_FORMATS_JPEG_JPEG_RESTORE_H_
#define QUELVARA_REPAIR_FORMATS_JPEG_JPEG_RESTORE_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "repair/restoration/picture_restoration.h"

namespace quelvara {

// True when `head` begins as a JPEG does (SOI, then a marker).
bool LooksLikeJpeg(std::span<const std::uint8_t> head);

// Restores `damaged`; `genuineCrs` as for RestorePng. Bytes after the EOI
// marker get the plain repair.
PictureRestoration RestoreJpeg(std::span<const std::uint8_t> damaged, std::int64_t genuineCrs);

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FORMATS_JPEG_JPEG_RESTORE_H_
