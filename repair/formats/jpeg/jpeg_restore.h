// Restoration of a JPEG picture damaged by the conversion: marker segments
// declare their lengths, and the entropy-coded data is decoded, so that a
// placement of genuine CRs that makes the decoder refuse it is rejected and
// the smoothest picture is chosen among those that pass.
#ifndef QUELVARA_REPAIR_FORMATS_JPEG_JPEG_RESTORE_H_
#define QUELVARA_REPAIR_FORMATS_JPEG_JPEG_RESTORE_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "repair/restoration/picture_restoration.h"

namespace quelvara {

// True when `head` begins as a JPEG does (SOI, then a marker).
bool LooksLikeJpeg(std::span<const std::uint8_t> head);

// Restores `damaged`; `genuineCrs` as for RestorePng: when given, exactly
// that many CRs are placed where the checks allow it (matchesGivenCount
// says whether they did). Bytes after the EOI marker get the plain repair.
// The walk only checks for a cancel (a picture inside a tag, whose walk
// reports the progress).
PictureRestoration RestoreJpeg(std::span<const std::uint8_t> damaged, std::int64_t genuineCrs);

// The same, reporting the walk's progress through the input (a file of its
// own) when `reportProgress`.
PictureRestoration RestoreJpeg(std::span<const std::uint8_t> damaged, std::int64_t genuineCrs,
                               bool reportProgress);

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FORMATS_JPEG_JPEG_RESTORE_H_
