// ID3v2 frames whose content is compressed (zlib): each placement of the
// lost CRs is inflated, and the one placement that alone comes out whole,
// at the size the frame declares, is certain.
#ifndef QUELVARA_REPAIR_FORMATS_MP3_COMPRESSED_TAG_FRAMES_H_
#define QUELVARA_REPAIR_FORMATS_MP3_COMPRESSED_TAG_FRAMES_H_

#include <cstddef>
#include <cstdint>
#include <optional>

#include "repair/formats/mp3/pair_set.h"
#include "repair/formats/mp3/search_budget.h"

namespace quelvara::mp3 {

// A frame's own bound on inflating: its placements together may inflate at
// most this many bytes per byte of compressed content, plus a constant; a
// frame that would go past it (an inflate bomb, or many placements of a
// large frame) is left to a guess without being inflated. No frame
// declaring more than kMostInflatedFrame bytes is inflated.
constexpr std::uint64_t kInflatedPerCompressedByte = 64;
constexpr std::uint64_t kInflatedPerFrame = std::uint64_t{1} << 20;
constexpr std::uint64_t kMostInflatedFrame = std::uint64_t{16} << 20;

// Settles compressed content at plain span [start, end), which lost `genuine`
// CRs and inflates to `size` bytes: each placement (at most
// kMaxCombinations) is inflated, each no further than `size`, and one that
// alone comes out whole is certain. Empty when none does, or the frame's
// bound or the budget's rest would not cover inflating every placement.
std::optional<bool> SettleInflated(PairSet& pairs, std::size_t start, std::size_t end,
                                   std::size_t genuine, std::uint64_t size, SearchBudget& budget);

}  // namespace quelvara::mp3

#endif  // QUELVARA_REPAIR_FORMATS_MP3_COMPRESSED_TAG_FRAMES_H_
