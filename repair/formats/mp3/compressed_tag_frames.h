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

// Settles compressed content at plain span [start, end), which lost `genuine`
// CRs and inflates to `size` bytes: each placement (at most
// kMaxCombinations) is inflated, and one that alone comes out whole is
// certain. Empty when none does or the content is too big to try.
std::optional<bool> SettleInflated(PairSet& pairs, std::size_t start, std::size_t end,
                                   std::size_t genuine, std::uint64_t size, SearchBudget& budget);

}  // namespace quelvara::mp3

#endif  // QUELVARA_REPAIR_FORMATS_MP3_COMPRESSED_TAG_FRAMES_H_
