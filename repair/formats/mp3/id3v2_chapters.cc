#include "repair/formats/mp3/id3v2_chapters.h"

#include "repair/formats/mp3/id3v2_frames.h"
#include "repair/formats/mp3/mp3_tags.h"

namespace quelvara::mp3 {

std::optional<bool> SettleChapter(PairSet& pairs, int major, bool plainSizes, const UnitStep& step,
                                  SearchBudget& budget) {
  const std::size_t end = step.bodyEnd;
  std::size_t p = step.bodyStart;
  auto skipString = [&] {
    while (p < end && pairs.at(p) != 0) ++p;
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
  const UnitPath sub = WalkUnits(pairs, p, end, (end - p) + step.genuine, false, read, budget);
  if (!sub.found || LostCrs(sub) != step.genuine) return std::nullopt;
  SettleSpan(pairs, step.bodyStart, end, 0);
  bool certain = sub.unique;
  for (const UnitStep& inner : sub.steps) {
    certain = SettleSpan(pairs, inner.bodyStart, inner.bodyEnd, inner.genuine) && certain;
  }
  return certain;
}

}  // namespace quelvara::mp3
