// Restoration of a PNG picture damaged by the conversion: every chunk
// declares its length and ends with a CRC-32 of its type and data, so the
// genuine CRs of each chunk, the signature's own CR LF included, can be
// given back and checked.
#ifndef QUELVARA_REPAIR_FORMATS_PNG_PNG_RESTORE_H_
#define QUELVARA_REPAIR_FORMATS_PNG_PNG_RESTORE_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "repair/restoration/picture_restoration.h"

namespace quelvara {

// True when `head` begins as a damaged or undamaged PNG does.
bool LooksLikePng(std::span<const std::uint8_t> head);

// Restores `damaged`. `genuineCrs` is how many of its CR LF pairs hold a
// genuine CR when the caller knows it from an enclosing size (an ID3v2
// picture frame), or -1 when it does not (a file of its own). Bytes after
// the IEND chunk get the plain repair.
PictureRestoration RestorePng(std::span<const std::uint8_t> damaged, std::int64_t genuineCrs);

// The same, reporting how far the chunk walk got (restore_control.h) when
// `reportProgress`: for a file of its own, not for a picture inside another
// format's walk, which reports its own. Either way it stops when asked.
PictureRestoration RestorePng(std::span<const std::uint8_t> damaged, std::int64_t genuineCrs,
                              bool reportProgress);

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FORMATS_PNG_PNG_RESTORE_H_
