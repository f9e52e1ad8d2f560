/*
 * Chooses between equally well checked placements of one frame by having each decoded among its
 * neighbours and scored. The walk hands over settled frames through Remember, which become the
 * lead-in; the frames that follow are not settled yet, so they are predicted from the search. Rank
 * joins both around each candidate, pays the shared budget and moves the caller's pick to the
 * lowest score.
 */
#include "repair/formats/mp3/sound_ranking.h"

#include <limits>
#include <span>
#include <utility>

namespace quelvara::mp3 {

void SoundRanking::Remember(const std::vector<std::uint8_t>& frame) {
  if (!hooks_.rank) return;
  if (framesBefore_.size() >= kRankFramesBefore) framesBefore_.erase(framesBefore_.begin());
  framesBefore_.push_back(frame);
}

// Follows the search's best successor from frame to frame, and stops early at another kind of
// part, another stream key or a dead end. Which pairs hold the genuine CRs is unknown here, so the
// first best.genuine of them are taken.
std::vector<std::vector<std::uint8_t>> SoundRanking::FramesAfter(std::size_t end,
                                                                 const FrameAt& frame) const {
  std::vector<std::vector<std::uint8_t>> after;
  std::size_t current = end;
  while (after.size() < kRankFramesAfter && search_.KindAt(current) == StateKind::kFrame) {
    const auto next = headers_.At(current);
    if (!next || next->streamKey != frame.streamKey) break;
    const auto options = search_.Successors(current);
    if (options.empty()) break;
    const Successor& best = options.front();
    std::vector<std::size_t> candidates =
        pairs_.InSpan(current, best.end, static_cast<std::size_t>(-1));
    if (candidates.size() < best.genuine) break;
    candidates.resize(best.genuine);
    after.push_back(pairs_.Materialize(current, best.end, candidates));
    current = best.end;
  }
  return after;
}

void SoundRanking::Rank(std::size_t start, const FrameAt& frame,
                        const std::vector<WeighedEnd>& weighed, std::size_t& pickEnd,
                        std::size_t& pickPlacement, std::vector<std::vector<double>>& roughness) {
  // The table gets its full shape before any return, so callers can index it even when nothing is
  // ranked.
  roughness.clear();
  for (const WeighedEnd& end : weighed) {
    roughness.emplace_back(end.passing.size(), std::numeric_limits<double>::quiet_NaN());
  }
  if (!hooks_.rank ||
      details_.framesRanked >= static_cast<std::int64_t>(kMaxRankedFramesPerFile)) {
    return;
  }
  const FrameVerdict level = weighed[pickEnd].verdicts[pickPlacement];
  std::vector<std::pair<std::size_t, std::size_t>> ranked;
  for (std::size_t i = 0; i < weighed.size(); ++i) {
    for (std::size_t j = 0; j < weighed[i].verdicts.size(); ++j) {
      if (weighed[i].verdicts[j] == level && ranked.size() < kMaxRankedPlacements) {
        ranked.emplace_back(i, j);
      }
    }
  }
  if (ranked.size() < 2) return;
  ++details_.framesRanked;
  double best = 0;
  bool any = false;
  // No index equals weighed.size(), so the first candidate always fetches its following frames.
  // `ranked` is grouped by end, so they are fetched once per end.
  std::size_t lastEnd = weighed.size();
  std::vector<std::vector<std::uint8_t>> after;
  for (const auto& [i, j] : ranked) {
    if (i != lastEnd) {
      after = FramesAfter(weighed[i].end.end, frame);
      lastEnd = i;
    }
    const std::vector<std::uint8_t> candidateFrame =
        pairs_.Materialize(start, weighed[i].end.end, weighed[i].passing[j]);
    std::vector<std::span<const std::uint8_t>> run;
    for (const auto& before : framesBefore_) run.emplace_back(before);
    const std::size_t candidate = run.size();
    run.emplace_back(candidateFrame);
    for (const auto& next : after) run.emplace_back(next);
    std::size_t bytes = 0;
    for (const auto& part : run) bytes += part.size();
    // Paid before the hook runs, so an exhausted budget throws before the decoding. Five frames of
    // 417 bytes cost 2085 / 16 + 1 = 131 steps, plus 256 for the placement and 5 * 256 for the
    // frames.
    budget_.Spend(static_cast<std::int64_t>(bytes / 16 + 1));
    budget_.Charge(Work::kRankedPlacements, 1);
    budget_.Charge(Work::kDecodedFrames, static_cast<std::int64_t>(run.size()));
    details_.rankDecodes += static_cast<std::int64_t>(run.size());
    const double score = hooks_.rank(run.data(), run.size(), candidate);
    roughness[i][j] = score;
    // Strictly less, so on equal scores the earlier placement stays.
    if (!any || score < best) {
      best = score;
      any = true;
      pickEnd = i;
      pickPlacement = j;
    }
  }
}

}  // namespace quelvara::mp3
