/*
 * Counts the CR LF pairs, walks the stream to mark genuine CRs, and lets the evidence of that walk
 * decide the kind of damage. Doubled damage clears the marks and walks again before the copy is
 * built and checked. Both walks share one PairSet and one work budget. A failure caught on the way
 * only records a reason, and the plain repair is then made after the try block; the final sizes
 * are worked out last, for either outcome.
 */
#include "repair/formats/mp3/mp3_restoration.h"

#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "repair/formats/mp3/damage_kind.h"
#include "repair/formats/mp3/frame_chain.h"
#include "repair/formats/mp3/mp3_parts.h"
#include "repair/formats/mp3/pair_set.h"
#include "repair/formats/mp3/part_walk.h"
#include "repair/formats/mp3/restoration_fallback.h"
#include "repair/formats/mp3/search_budget.h"
#include "repair/formats/mp3/stream_search.h"
#include "repair/plain/crlf.h"

namespace quelvara {
namespace mp3 {
namespace {

// What outlives a walk: the evidence for each kind of damage, the lost stretches with and without
// pairs, and the offsets of guessed frames, which count plain bytes and not output bytes.
struct WalkResult {
  bool leftEvidence = false, doubledEvidence = false;
  std::int64_t lostWithPairs = 0, lostWithout = 0;
  std::vector<std::size_t> guessedPlain;
};

// The walk reports its progress (restore_control.h) the first time only.
WalkResult RunWalk(PairSet& pairs, const HeaderReader& headers, bool doubled,
                   const Mp3RestoreHooks& hooks, SearchBudget& budget,
                   RestorationSummary& summary, Mp3Details& details) {
  // The search and the walk are locals, so their memory is released on return, before the caller
  // builds the copy.
  const StreamSearch search(pairs, headers, doubled, budget);
  PartWalk walk(pairs, headers, search, hooks, budget, summary, details);
  walk.reportProgress = !doubled;
  walk.Run();
  WalkResult result;
  result.leftEvidence = walk.leftEvidence;
  result.doubledEvidence = walk.doubledEvidence;
  result.lostWithPairs = walk.lostWithPairs;
  result.lostWithout = walk.lostWithout;
  result.guessedPlain = std::move(walk.guessedPlain);
  return result;
}

}  // namespace
}  // namespace mp3

std::vector<std::uint8_t> RestoreMp3(const std::vector<std::uint8_t>& damaged,
                                     const Mp3RestoreHooks& hooks, RestorationSummary* summaryOut,
                                     mp3::Mp3Details* detailsOut) {
  using namespace mp3;
  RestorationSummary localSummary;
  Mp3Details localDetails;
  RestorationSummary& summary = summaryOut ? *summaryOut : localSummary;
  Mp3Details& details = detailsOut ? *detailsOut : localDetails;
  // Objects passed in by the caller are reset first, so reusing them carries nothing over from an
  // earlier run.
  summary = RestorationSummary{};
  details = Mp3Details{};
  summary.inputSize = static_cast<std::int64_t>(damaged.size());
  const PairCounts counts = CountPairs(damaged);
  summary.pairs = counts.pairs;
  summary.doubledRuns = counts.doubledRuns;
  // The plain repair drops one CR per pair: 11 bytes with 3 pairs leave 8.
  summary.plainSize = summary.inputSize - counts.pairs;
  std::string reason;
  FallbackCause cause = FallbackCause::kNone;
  std::vector<std::uint8_t> out;
  // A budget of 0 is taken as given; a negative one selects the default, which for 1000 bytes is
  // 64 * 1000 + 1048576 = 1112576 steps. It is declared outside the try block so that the steps
  // used can still be read after a failure.
  SearchBudget budget(hooks.workBudget >= 0
                          ? hooks.workBudget
                          : kProbesPerByte * static_cast<std::int64_t>(damaged.size()) +
                                kProbesBase);
  try {
    summary.format = "mp3";
    NameMp3Parts(summary);
    PairSet pairs(damaged);
    const HeaderReader headers(pairs);
    WalkResult walk = RunWalk(pairs, headers, false, hooks, budget, summary, details);
    // GenuineCount is what the first walk would give back, so it has to be read before ClearAll
    // wipes the marks.
    const DamageDecision damage = DecideDamage(counts.pairs, counts.doubledRuns,
                                               walk.leftEvidence, walk.doubledEvidence,
                                               pairs.GenuineCount());
    summary.damage = damage.damage;
    summary.evidence = damage.evidence;
    if (damage.doubled) {
      // Walked again with no CR lost anywhere.
      pairs.ClearAll();
      // The first walk has already filled the part tallies, and a second walk would add to them.
      // Only the figures of the input and the decision on the damage are carried over.
      const RestorationSummary keep = summary;
      summary = RestorationSummary{};
      NameMp3Parts(summary);
      summary.format = keep.format;
      summary.inputSize = keep.inputSize;
      summary.pairs = keep.pairs;
      summary.doubledRuns = keep.doubledRuns;
      summary.plainSize = keep.plainSize;
      summary.damage = keep.damage;
      summary.evidence = keep.evidence;
      const std::int64_t probes = details.probes;
      details = Mp3Details{};
      details.probes = probes;
      walk = RunWalk(pairs, headers, true, hooks, budget, summary, details);
    }
    // Lost stretches: certain only where no CR can have been lost there.
    const bool sureNoneLost = damage.doubled && summary.evidence == DamageEvidence::kStructure;
    PartTally& lost = summary.Part(kLostStretches);
    lost.count = walk.lostWithPairs + walk.lostWithout;
    // With 2 lost stretches that held pairs and 3 that did not, the count is 5, of which 2 are
    // guessed and 3 certain. Doubling proved by structure makes all 5 certain; doubling on any
    // other evidence does not.
    lost.guessed = sureNoneLost ? 0 : walk.lostWithPairs;
    lost.certain = lost.count - lost.guessed;
    // Output offsets of the guessed frames.
    std::size_t genuineBefore = 0, from = 0;
    for (std::size_t plainOffset : walk.guessedPlain) {
      // Only the gap since the previous offset is counted, which relies on guessedPlain being in
      // ascending order. Offsets 100 and 500, with 2 genuine CRs before the first and 1 between
      // them, become 102 and 503.
      genuineBefore += pairs.GenuineIn(from, plainOffset);
      from = plainOffset;
      details.guessedFrameOffsets.push_back(static_cast<std::int64_t>(plainOffset + genuineBefore));
    }
    summary.recognised = details.streams > 0;
    // The plain bytes go before the copy is allocated, so the two are not held at once; Output
    // works from the damaged input instead.
    pairs.ReleasePlain();
    out = pairs.Output(damaged);
    CheckInvariants(damaged, out, damage.doubled, summary);
  } catch (const BudgetExceeded&) {
    // The handlers do no repair work themselves. By the time the fallback runs, unwinding has
    // destroyed the PairSet and freed its memory, which matters most after a failed allocation.
    reason = "work budget exceeded";
    cause = FallbackCause::kWorkBudget;
  } catch (const std::length_error&) {
    reason = "too many places where a part may begin for the memory bound";
    cause = FallbackCause::kTooLarge;
  } catch (const std::bad_alloc&) {
    reason = "out of memory";
    cause = FallbackCause::kOutOfMemory;
  } catch (const InvariantBroken& broken) {
    reason = std::string("invariant failed: ") + broken.what();
    cause = FallbackCause::kStructure;
  }
  details.probes = budget.used();
  // The decoder some checks need could not be loaded: the walk ran with
  // fewer checks (kept across a fallback, which the note then also tells).
  const bool weakened = details.decoderChecks > 0 && hooks.checksAvailable != nullptr &&
                        !hooks.checksAvailable();
  if (!reason.empty()) {
    // Swapping with an empty vector gives the storage back, which clear() would not, before the
    // fallback builds its own copy.
    std::vector<std::uint8_t>().swap(out);
    out = FallBack(damaged, reason, summary, details);
    summary.fallbackCause = cause;
  }
  summary.checksWeakened = weakened;
  // Taken from the bytes really returned, so a fallback to the plain repair reports 0 CRs restored
  // whatever the walk had marked.
  summary.outputSize = static_cast<std::int64_t>(out.size());
  summary.crsRestored = summary.outputSize - summary.plainSize;
  // Describe applies the same rule to the same summary; a change to one needs the other changed
  // too.
  details.doublingDetected = summary.damage == DamageKind::kDoubled ||
                             (summary.damage == DamageKind::kUnknown && summary.crsRestored == 0 &&
                              summary.doubledRuns > 0);
  return out;
}

}  // namespace quelvara
