#include "repair/formats/mp3/sound_ranking.h"

#include <exception>
#include <limits>
#include <span>
#include <utility>

#include "repair/formats/mp3/side_by_side.h"

namespace quelvara::mp3 {

void SoundRanking::Remember(const std::vector<std::uint8_t>& frame) {
  if (!hooks_.rank) return;
  if (framesBefore_.size() >= kRankFramesBefore) framesBefore_.erase(framesBefore_.begin());
  framesBefore_.push_back(frame);
}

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
  // The runs are made and paid for in order first; the sound of each is
  // then weighed, on threads where the hook allows it, and the least rough
  // taken in the same order as one after the other would.
  struct Run {
    std::vector<std::uint8_t> candidateFrame;
    std::vector<std::span<const std::uint8_t>> frames;
    std::size_t candidate = 0;
  };
  std::vector<Run> runs;
  runs.reserve(ranked.size());
  std::vector<std::vector<std::vector<std::uint8_t>>> afterOf;
  std::size_t lastEnd = weighed.size();
  std::exception_ptr stopped;
  for (const auto& [i, j] : ranked) {
    try {
      if (i != lastEnd) {
        afterOf.push_back(FramesAfter(weighed[i].end.end, frame));
        lastEnd = i;
      }
      Run run;
      run.candidateFrame = pairs_.Materialize(start, weighed[i].end.end, weighed[i].passing[j]);
      std::size_t bytes = run.candidateFrame.size();
      for (const auto& before : framesBefore_) bytes += before.size();
      for (const auto& next : afterOf.back()) bytes += next.size();
      const std::size_t count = framesBefore_.size() + 1 + afterOf.back().size();
      budget_.Spend(static_cast<std::int64_t>(bytes / 16 + 1));
      budget_.Charge(Work::kRankedPlacements, 1);
      budget_.Charge(Work::kDecodedFrames, static_cast<std::int64_t>(count));
      details_.rankDecodes += static_cast<std::int64_t>(count);
      runs.push_back(std::move(run));
    } catch (...) {
      // The placements before it are weighed, as they were before the
      // budget ran out, and the walk then stops.
      stopped = std::current_exception();
      break;
    }
  }
  // The spans are taken once every run and every set of frames after is
  // in place.
  {
    std::size_t k = 0, group = 0;
    lastEnd = weighed.size();
    for (Run& run : runs) {
      const std::size_t i = ranked[k++].first;
      if (i != lastEnd) {
        if (lastEnd != weighed.size()) ++group;
        lastEnd = i;
      }
      for (const auto& before : framesBefore_) run.frames.emplace_back(before);
      run.candidate = run.frames.size();
      run.frames.emplace_back(run.candidateFrame);
      for (const auto& next : afterOf[group]) run.frames.emplace_back(next);
    }
  }
  std::vector<double> scores(runs.size(), 0.0);
  std::vector<std::exception_ptr> failed(runs.size());
  const auto weigh = [&](std::size_t k) {
    try {
      scores[k] = hooks_.rank(runs[k].frames.data(), runs[k].frames.size(), runs[k].candidate);
    } catch (...) {
      failed[k] = std::current_exception();
    }
  };
  if (hooks_.rankOnThreads) {
    RunSideBySide(runs.size(), weigh);
  } else {
    for (std::size_t k = 0; k < runs.size(); ++k) weigh(k);
  }
  // What one after the other would have thrown first.
  for (const std::exception_ptr& failure : failed) {
    if (failure) std::rethrow_exception(failure);
  }
  double best = 0;
  bool any = false;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const auto [i, j] = ranked[k];
    const double score = scores[k];
    roughness[i][j] = score;
    if (!any || score < best) {
      best = score;
      any = true;
      pickEnd = i;
      pickPlacement = j;
    }
  }
  if (stopped) std::rethrow_exception(stopped);
}

}  // namespace quelvara::mp3
