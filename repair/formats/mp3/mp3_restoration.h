// The MP3 restoration: gives back the genuine CRs that the plain repair
// would take out, wherever the file's own structure decides them, and says
// how much of the copy rests on a check and how much on a guess.
//
// Bounds, on any bytes:
//   - time: all the work is counted against one allowance (search_budget.h:
//     search steps, bytes inflated, decoder calls and decoded frames, music
//     CRC combinations, ranked placements, picture bytes), of
//     kProbesPerByte steps per input byte plus kProbesBase; above that the
//     copy is the plain repair's (fellBack, fallbackCause kWorkBudget).
//     Decoding is bounded before that by stretch (frame_choice.h), and a
//     compressed tag frame by its own bound (compressed_tag_frames.h);
//   - memory: the plain bytes and candidate bits (about 1.14x the input),
//     the search's states (at most one per 16 bytes of input, 13 bytes
//     each: 0.81x) and, once those are freed, the copy itself (1x); a tag
//     weighed frame by frame adds at most a fifth of its own size. So at
//     most about 2.2x the input on top of the input (1.4x to 1.8x measured
//     by bench/mp3_restore.sh). A file with more possible part starts than
//     that falls back (kTooLarge), and so does any std::bad_alloc
//     (kOutOfMemory);
//   - a decoder the checks need that cannot be loaded leaves those checks
//     out: fewer parts certain, never more, and checksWeakened says so;
//   - no recursion; every choice inside one frame or tag frame is weighed
//     over at most kMaxCombinations placements.
// Invariants checked on every run (else the copy is the plain repair's):
// the copy is the input less some CRs that stood before an LF; on doubled
// damage it is the plain repair's; every part counted certain was decided
// by a check or had nothing to decide.
#ifndef QUELVARA_REPAIR_FORMATS_MP3_MP3_RESTORATION_H_
#define QUELVARA_REPAIR_FORMATS_MP3_MP3_RESTORATION_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "repair/formats/mp3/mp3_details.h"
#include "repair/formats/mp3/mp3_options.h"
#include "repair/restoration/restoration_summary.h"

namespace quelvara {

// The restoration in memory; what it found goes to `summaryOut` and
// `detailsOut`, either of which may be null.
std::vector<std::uint8_t> RestoreMp3(const std::vector<std::uint8_t>& damaged,
                                     const Mp3RestoreHooks& hooks, RestorationSummary* summaryOut,
                                     mp3::Mp3Details* detailsOut);

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FORMATS_MP3_MP3_RESTORATION_H_
