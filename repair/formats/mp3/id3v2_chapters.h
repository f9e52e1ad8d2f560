// Chapters (CHAP) and tables of contents (CTOC) of ID3v2: frames that hold
// frames of their own, whose sizes settle the chapter frame by frame when
// the chapter's own count of lost CRs leaves the placement open.
#ifndef QUELVARA_REPAIR_FORMATS_MP3_ID3V2_CHAPTERS_H_
#define QUELVARA_REPAIR_FORMATS_MP3_ID3V2_CHAPTERS_H_

#include <optional>

#include "repair/formats/mp3/mp3_options.h"
#include "repair/formats/mp3/pair_set.h"
#include "repair/formats/mp3/search_budget.h"
#include "repair/formats/mp3/tag_units.h"
#include "repair/restoration/restoration_summary.h"

namespace quelvara::mp3 {

// A chapter (CHAP) or table of contents (CTOC) holds frames of its own
// after its fixed fields (an element id; times and offsets, or flags and
// child ids), which are read as they stand: when the chapter's count is
// open, its frames' sizes settle it frame by frame, and a picture among
// them (APIC, uncompressed) goes to the picture restorers with its own
// count; each such picture is counted in `pictures`. Empty when the frames
// do not tile it (nothing is counted then).
std::optional<bool> SettleChapter(PairSet& pairs, int major, bool plainSizes, const UnitStep& step,
                                  const Mp3RestoreHooks& hooks, SearchBudget& budget,
                                  PartTally& pictures);

}  // namespace quelvara::mp3

#endif  // QUELVARA_REPAIR_FORMATS_MP3_ID3V2_CHAPTERS_H_
