// Restoration of an Ogg stream (Vorbis, Opus, or any other codec inside)
// damaged by the conversion. Every page declares the length of its body in
// its segment table and carries a CRC-32 of the whole page: the length says
// how many of the page's CR LF pairs had a genuine CR, the CRC where they
// stand. A page is certain when exactly one choice (of header reading, end
// and CRs kept) meets its CRC; a page whose CRC no choice meets, or more than
// one, gets a guess (the plain repair of it, or the first choice) and counts
// as guessed.
//
// Bounds: CRC choices tried are capped at kChoiceBase + kChoicesPerByte per
// input byte (a choice costs a few XORs), and each page's tables at a share
// of the input's size; past the cap the whole copy falls back to the plain
// repair.
#ifndef QUELVARA_REPAIR_FORMATS_OGG_OGG_RESTORE_H_
#define QUELVARA_REPAIR_FORMATS_OGG_OGG_RESTORE_H_

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "repair/restoration/restoration_summary.h"

namespace quelvara {

inline constexpr std::string_view kOggPages = "pages";

// CRC choices tried per file: a base and a share per input byte.
inline constexpr std::int64_t kOggChoiceBase = std::int64_t{1} << 22;
inline constexpr std::int64_t kOggChoicesPerByte = 16;

// True when `head` begins with an Ogg page's capture pattern.
bool LooksLikeOgg(std::span<const std::uint8_t> head);

// The restored copy of `damaged`; fills in every field of `*summary`.
std::vector<std::uint8_t> RestoreOgg(std::span<const std::uint8_t> damaged, RestorationSummary* summary);

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FORMATS_OGG_OGG_RESTORE_H_
