/*
 * Settles the lost CRs of a frame that holds further frames by stepping over its fixed fields,
 * then walking the inner frames by declared size. The walk must account for exactly the CRs the
 * outer frame lost; otherwise no placement is made and the caller gets an empty result. Each inner
 * body is then settled with its own count.
 */
#include "repair/formats/mp3/id3v2_chapters.h"

#include "repair/formats/mp3/id3v2_frames.h"
#include "repair/formats/mp3/mp3_tags.h"
#include "repair/formats/mp3/tag_pictures.h"

namespace quelvara::mp3 {

std::optional<bool> SettleChapter(PairSet& pairs, int major, bool plainSizes, const UnitStep& step,
                                  const Mp3RestoreHooks& hooks, SearchBudget& budget,
                                  PartTally& pictures) {
  const std::size_t end = step.bodyEnd;
  std::size_t p = step.bodyStart;
  auto skipString = [&] {
    while (p < end && pairs.at(p) != 0) ++p;
    // Steps over the terminator; without one, p ends past end and the checks below refuse the
    // frame.
    ++p;
  };
  skipString();
  if (Matches(pairs, step.start, "CTOC", 4)) {
    if (p + 2 > end) return std::nullopt;
    const std::size_t entries = pairs.at(p + 1);
    p += 2;
    for (std::size_t e = 0; e < entries && p < end; ++e) skipString();
  } else {
    p += 16;
  }
  if (p >= end || pairs.Count(p, end) < step.genuine) return std::nullopt;
  const UnitReader read = [&pairs, major, end, plainSizes](std::size_t q) {
    return TagFrameAt(pairs, major, q, end, plainSizes);
  };
  // The inner frames' declared sizes count original bytes: 200 plain bytes with 3 lost CRs must
  // add up to 203.
  const UnitPath sub = WalkUnits(pairs, p, end, (end - p) + step.genuine, false, read, budget);
  if (!sub.found || LostCrs(sub) != step.genuine) return std::nullopt;
  // Clears the whole body first, so the fixed fields and inner headers keep no CR; after the loop
  // it would undo the inner placements.
  SettleSpan(pairs, step.bodyStart, end, 0);
  // No CR lost, or every pair's: certain whatever the frames inside say.
  const bool choice = step.genuine > 0 && step.genuine < pairs.Count(step.bodyStart, end);
  bool certain = sub.unique;
  for (const UnitStep& inner : sub.steps) {
    const bool picture = Matches(pairs, inner.start, "APIC", 4);
    std::optional<bool> settled;
    // Only a picture frame without format flags is handed on.
    if (picture && sub.unique && pairs.at(inner.start + 9) == 0) {
      settled = SettlePictureFrame(pairs, major, inner.bodyStart, inner.bodyEnd, inner.genuine,
                                   hooks, budget);
    }
    const bool innerCertain =
        settled ? *settled : SettleSpan(pairs, inner.bodyStart, inner.bodyEnd, inner.genuine);
    if (picture) {
      CountUnit(pictures, (innerCertain && sub.unique) || !choice, inner.bodyEnd - inner.bodyStart);
    }
    certain = innerCertain && certain;
  }
  return certain || !choice;
}

}  // namespace quelvara::mp3
