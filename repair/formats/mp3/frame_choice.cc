/*
 * Settles which CR LF candidates of a frame keep their CR. Choose builds the placements for each
 * tied end, has CheckFrame judge the rebuilt bytes unless there is nothing to choose, then applies
 * one placement and records it as certain or guessed. The chosen bytes feed the reservoir and the
 * ranking used for later frames, so calls must follow stream order, with StartStream before a new
 * stream's first frame. Guesses that leave several passing placements at a single end go to the
 * music CRC as open frames.
 */
#include "repair/formats/mp3/frame_choice.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "repair/formats/mp3/lame_tag.h"
#include "repair/formats/mp3/mp3_parts.h"
#include "repair/plain/crlf.h"
#include "repair/restoration/restore_control.h"

namespace quelvara::mp3 {
namespace {

// Bounds only the list of offsets; the tallies go on counting guesses beyond it.
constexpr std::size_t kMaxGuessedOffsets = 1000;
// Placements tried in a frame with more than kMaxCombinations of them.
constexpr std::size_t kGuessTries = 16;

// C(n, k), or `cap` when it is at least that.
std::size_t BinomialAtMost(std::size_t n, std::size_t k, std::size_t cap) {
  if (k > n) return 0;
  k = std::min(k, n - k);
  std::size_t result = 1;
  for (std::size_t i = 1; i <= k; ++i) {
    // Each division is exact, since the value after step i is C(n - k + i, i): for C(5, 2) it goes
    // 4, then 4 * 5 / 2 = 10. The values do not shrink from step to step, so stopping at the cap
    // is right.
    result = result * (n - k + i) / i;
    if (result >= cap) return cap;
  }
  return result;
}

void Tally(PartTally& tally, bool certain, std::int64_t bytes) {
  ++tally.count;
  if (certain) ++tally.certain;
  else ++tally.guessed;
  tally.bytes += bytes;
}

}  // namespace

// Returns -1 unless the next frame's value can be read without doubt, which makes CheckFrame skip
// that comparison.
int FrameChoice::NextMainDataBegin(std::size_t end, const FrameAt& frame) const {
  if (search_.KindAt(end) != StateKind::kFrame) return -1;
  const auto next = headers_.At(end);
  if (!next || next->streamKey != frame.streamKey || next->header.layer != 3 ||
      next->forcedCr != kNoForcedCr) {
    return -1;
  }
  const std::size_t sideAt = end + static_cast<std::size_t>(next->header.dataOffset());
  const std::size_t sideEnd = sideAt + static_cast<std::size_t>(next->header.sideInfoSize());
  // A pair inside the next header or side information could shift the bits, so the value would
  // depend on a choice not yet made.
  if (sideEnd > pairs_.size() || pairs_.Count(end, sideEnd) != 0) return -1;
  return ParseSideInfo(next->header, pairs_.plain() + sideAt).mainDataBegin;
}

void FrameChoice::StartStream() {
  reservoir_ = Reservoir{};
  ranking_.StartStream();
  musicCrc_.StartStream();
}

// Returns the plain offset where the chosen frame ends, or start itself when no end could be
// weighed.
std::size_t FrameChoice::Choose(std::size_t start, const FrameAt& frame,
                                const std::vector<Successor>& ends, bool firstOfStream) {
  const FrameHeader& header = frame.header;
  std::vector<Successor> tied = TiedEnds(ends);
  const std::size_t stretch = start / kStretchBytes;
  if (stretch != stretch_) {
    stretch_ = stretch;
    openInStretch_ = 0;
  }
  // The full hooks serve only the first openChoicesPerStretch open choices of a stretch, which
  // bounds the decoding work; later ones get cheapHooks_.
  const bool decode = openInStretch_ < hooks_.openChoicesPerStretch;
  const Mp3RestoreHooks& checks = decode ? hooks_ : cheapHooks_;
  std::vector<WeighedEnd> weighed;
  std::size_t combinations = 0, passing = 0;
  bool complete = true;
  for (const Successor& end : tied) {
    WeighedEnd option;
    option.end = end;
    const std::vector<std::size_t> candidates =
        pairs_.InSpan(start, end.end, static_cast<std::size_t>(-1));
    std::vector<std::size_t> free;
    for (std::size_t candidate : candidates) {
      // The forced CR is part of every placement, so it is kept out of the combinations and added
      // back to each.
      if (candidate != frame.forcedCr) free.push_back(candidate);
    }
    const std::size_t forced = frame.forcedCr != kNoForcedCr ? 1 : 0;
    // An end with fewer genuine CRs than the header already proves is impossible; going on would
    // also make the unsigned subtraction below wrap.
    if (end.genuine < forced) continue;
    const std::size_t need = end.genuine - forced;
    // More placements than the bound: nothing can be settled, so only a
    // few are tried for a guess that passes the checks.
    const std::size_t limit =
        BinomialAtMost(free.size(), need, kMaxCombinations + 1) > kMaxCombinations
            ? kGuessTries
            : kMaxCombinations;
    const auto combos = Combinations(free.size(), need, limit, &option.complete);
    // One end and one placement: whatever the checks say, that is the
    // frame, certain, so they are not asked.
    const bool onlyOne = tied.size() == 1 && combos.size() == 1 && option.complete;
    const int nextMainDataBegin = onlyOne ? -1 : NextMainDataBegin(end.end, frame);
    for (const auto& combo : combos) {
      RestoreCheckpoint();
      std::vector<std::size_t> given;
      if (forced) given.push_back(frame.forcedCr);
      for (std::size_t i : combo) given.push_back(free[i]);
      // The forced offset was put in first, though a free candidate may lie before it.
      std::sort(given.begin(), given.end());
      // Kept as the fallback for when every placement fails its checks.
      if (option.firstGiven.empty() && option.combinations == 0) option.firstGiven = given;
      ++option.combinations;
      if (onlyOne) {
        option.passing.push_back(std::move(given));
        option.verdicts.push_back(FrameVerdict::kCannotTell);
        break;
      }
      const std::vector<std::uint8_t> bytes = pairs_.Materialize(start, end.end, given);
      // The cost grows with the frame size: 417 bytes spend 417 / 64 + 1 = 7.
      budget_.Spend(static_cast<std::int64_t>(bytes.size() / 64 + 1));
      int hookCalls = 0;
      const FrameVerdict verdict = CheckFrame(header, bytes, reservoir_, nextMainDataBegin,
                                              firstOfStream, checks, &hookCalls);
      if (hookCalls > 0) {
        budget_.Charge(Work::kDecoderCalls, hookCalls);
        details_.decoderChecks += hookCalls;
      }
      if (verdict != FrameVerdict::kFails) {
        option.passing.push_back(std::move(given));
        option.verdicts.push_back(verdict);
        // Past the bound nothing can be settled: the first that passes
        // is as good a guess as any.
        if (!option.complete) break;
      }
    }
    combinations += option.combinations;
    passing += option.passing.size();
    complete = complete && option.complete;
    weighed.push_back(std::move(option));
  }
  if (weighed.empty()) return start;
  if (combinations > 1 || weighed.size() > 1) {
    // Counts each stretch once. With a limit of 3, the fourth open choice finds the counter at 3
    // and raises it to 4, where it stays until the stretch changes.
    if (!decode && openInStretch_ == hooks_.openChoicesPerStretch) ++details_.stretchesUndecoded;
    if (openInStretch_ <= hooks_.openChoicesPerStretch) ++openInStretch_;
  }
  // The choice: a placement that passed, one a check confirmed first.
  std::size_t pickEnd = 0, pickPlacement = 0;
  bool found = false;
  // The first pass takes only kPasses; the second also accepts kCannotTell. If neither finds one,
  // the first weighed end is used with its firstGiven.
  for (int pass = 0; pass < 2 && !found; ++pass) {
    for (std::size_t i = 0; i < weighed.size() && !found; ++i) {
      for (std::size_t j = 0; j < weighed[i].verdicts.size(); ++j) {
        if (pass == 0 && weighed[i].verdicts[j] != FrameVerdict::kPasses) continue;
        pickEnd = i, pickPlacement = j, found = true;
        break;
      }
    }
  }
  std::vector<std::vector<double>> roughness;
  if (found && decode) ranking_.Rank(start, frame, weighed, pickEnd, pickPlacement, roughness);
  WeighedEnd& chosen = weighed[pickEnd];
  const std::vector<std::size_t> given =
      found ? chosen.passing[pickPlacement] : chosen.firstGiven;
  const std::size_t end = chosen.end.end;
  // Certain: no choice at all, or exactly one placement of all those
  // weighed passed the checks.
  const bool noChoice = combinations == 1 && weighed.size() == 1;
  // An incomplete list cannot decide, because an untried placement might pass as well.
  const bool decided = complete && passing == 1 && combinations > 1;
  const bool certain = noChoice || decided;
  ApplyPlacement(pairs_, start, end, given);
  const std::vector<std::uint8_t> bytes = pairs_.Materialize(start, end, given);
  const std::size_t inFrame = pairs_.Count(start, end);
  if (inFrame > 0) ++details_.framesWithPairs;
  if (decided) ++details_.framesSettledByStructure;
  Tally(summary_.Part(kAudioFrames), certain, static_cast<std::int64_t>(bytes.size()));
  if (!certain && guessedPlain.size() < kMaxGuessedOffsets) guessedPlain.push_back(start);
  // What the structure says of the damage kind.
  if (frame.forcedCr != kNoForcedCr) leftEvidence = true;
  bool zeroFits = false;
  // Looks at all ends, not just the tied ones: if any end needs no genuine CR, the frame proves
  // nothing about kept CRs.
  for (const Successor& option : ends) zeroFits = zeroFits || option.genuine == 0;
  if (chosen.end.genuine > (frame.forcedCr != kNoForcedCr ? 1u : 0u) && !zeroFits &&
      tied.size() == 1 && StreamSearch::Good(chosen.end)) {
    leftEvidence = true;
  }
  // With a single possible end and no genuine CR, every pair here is damage. A CR still standing
  // before the LF then shows that a CR was added to an existing CR LF.
  if (chosen.end.genuine == 0 && ends.size() == 1) {
    for (std::size_t candidate : pairs_.InSpan(start, end, static_cast<std::size_t>(-1))) {
      if (candidate > start && pairs_.at(candidate - 1) == kCR) doubledEvidence = true;
    }
  }
  // Open for the music CRC.
  if (!certain && weighed.size() == 1 && chosen.passing.size() >= 2 && found) {
    OpenFrame open;
    open.start = start;
    open.end = end;
    open.alternatives = chosen.passing;
    // The applied placement moves to index 0, and its score is swapped the same way below so that
    // costs and alternatives stay aligned.
    std::swap(open.alternatives[0], open.alternatives[pickPlacement]);
    // NaN marks a placement without a score, as when the ranking was not run for this frame.
    std::vector<double> scores(open.alternatives.size(), std::numeric_limits<double>::quiet_NaN());
    if (pickEnd < roughness.size()) scores = roughness[pickEnd];
    std::swap(scores[0], scores[pickPlacement]);
    open.cost = SoundCosts(scores);
    musicCrc_.KeepOpen(std::move(open));
  } else if (!certain) {
    // A guess without a list of alternatives at one end leaves the music CRC nothing to try for
    // this frame.
    musicCrc_.MarkUnsettleable();
  }
  if (firstOfStream) {
    const InfoFrame info = ReadInfoFrame(header, bytes);
    if (info.xing) details_.xingFrame = true;
    if (info.lame) {
      details_.lameTag = true;
      musicCrc_.SetLameTag(*info.lame, end);
    }
  }
  // Must come after the checks above, which measure from the reservoir as it stood before this
  // frame.
  AdvanceReservoir(reservoir_, header, bytes);
  ranking_.Remember(bytes);
  return end;
}

}  // namespace quelvara::mp3
