#include "repair/formats/jpeg/stretch_search.h"

#include <algorithm>
#include <cstdint>

#include "repair/formats/jpeg/baseline_check.h"
#include "repair/plain/crlf.h"
#include "repair/plain/crlf_pairs.h"

namespace quelvara::jpeg {
namespace {

// Scans beyond this many are not decoded (each decode walks every scan).
constexpr int kMaxScans = 64;
// Placements tried per level of the search are kept to this many states.
constexpr std::size_t kMaxStates = 4096;

}  // namespace

StretchPlacement PlaceStretchCrs(const EntropyStretch& stretch, std::int64_t memoryLimit, DecodeBudget& budget) {
  using Bytes = std::vector<std::uint8_t>;
  const std::span<const std::uint8_t> d = stretch.damaged;
  const Bytes& before = *stretch.restoredBefore;
  const std::size_t s = stretch.start, end = stretch.end;
  const std::size_t p = stretch.pairs.size();
  const std::size_t* pr = stretch.pairs.data();
  const std::int64_t wanted = stretch.wanted;
  const std::size_t prefixSize = before.size();
  Bytes rest;
  AppendWithoutPairCrs(d, end, d.size(), rest);

  struct State {
    std::vector<std::size_t> chosen;  // indices into pr, ascending
    std::size_t next = 0;             // first undecided index
    std::size_t blame = 0;            // pairs before the complaint
    std::size_t complaintAt = 0;
  };
  // Decodes the stretch with `chosen` kept; fills blame, or returns true
  // when clean within the stretch. `ok` false when the budget gave out.
  Bytes candidate;
  auto judge = [&](State& st, bool& ok) -> bool {
    candidate.assign(before.begin(), before.end());
    AppendKeepingCrs(d, s, end, st.chosen, candidate, [pr](std::size_t i) { return pr[i]; });
    const std::size_t stretchEnd = candidate.size();
    candidate.insert(candidate.end(), rest.begin(), rest.end());
    Decoded dec;
    const CheckResult strict =
        budget.decodes > 0 && budget.work > 0 ? CheckBaseline(candidate, prefixSize) : CheckResult{};
    if (strict.check != Check::kUnsupported) {
      --budget.decodes;
      budget.work -= static_cast<std::int64_t>(candidate.size());
      dec.verdict = strict.check == Check::kClean ? Verdict::kClean : Verdict::kComplaint;
      dec.at = strict.at;
    } else {
      dec = Decode(candidate, prefixSize, memoryLimit, budget);
    }
    if (dec.verdict == Verdict::kUnavailable) {
      ok = false;
      return false;
    }
    ok = true;
    if (dec.verdict == Verdict::kClean || dec.at > stretchEnd + 2) {
      st.blame = p;
      st.complaintAt = SIZE_MAX;
      return true;
    }
    st.complaintAt = dec.at;
    // Pairs whose CR stands before the complaint (output offsets).
    const std::size_t r = dec.at - prefixSize;
    std::size_t blame = 0, chosenBefore = 0, c = 0;
    for (std::size_t i = 0; i < p; ++i) {
      while (c < st.chosen.size() && st.chosen[c] < i) ++c, ++chosenBefore;
      const std::size_t outAt = (pr[i] - s) - (i - chosenBefore);
      if (outAt >= r) break;
      blame = i + 1;
    }
    st.blame = blame;
    return false;
  };

  // Level c holds placements with c genuine CRs; each is judged when made.
  // The search stops one level past the first that passes (or at the
  // given count), so that a second passing count shows as ambiguity.
  bool ok = true;
  bool complete = stretch.scans <= kMaxScans;
  std::vector<State> level;
  std::vector<State> passing;  // at the first passing level
  std::size_t passingLater = 0;  // at the level after it
  std::size_t firstPassing = SIZE_MAX;
  State best;
  best.complaintAt = 0;
  bool haveBest = false;
  auto consider = [&](State& st, std::size_t c, std::vector<State>& into) {
    const bool clean = judge(st, ok);
    if (!ok) {
      complete = false;
      return;
    }
    if (!haveBest || st.complaintAt > best.complaintAt) {
      best = st;
      haveBest = true;
    }
    const bool counted = wanted < 0 || c == static_cast<std::size_t>(wanted);
    if (clean && counted) {
      if (firstPassing == SIZE_MAX || firstPassing == c) {
        firstPassing = c;
        passing.push_back(st);
      } else {
        ++passingLater;
      }
    }
    if (st.blame > st.next) {
      if (into.size() >= kMaxStates) {
        complete = false;
        return;
      }
      into.push_back(std::move(st));
    }
  };
  // Without a count, settling needs at least every single placement
  // judged: where the budget cannot cover that, the search is not begun.
  const std::int64_t onePass = static_cast<std::int64_t>(d.size());
  if (wanted < 0 && (static_cast<std::int64_t>(p) + 1 > budget.decodes ||
                     (static_cast<std::int64_t>(p) + 1) * onePass > budget.work)) {
    complete = false;
  }
  if (complete) {
    State root;
    consider(root, 0, level);
  }
  for (std::size_t c = 0; complete && !level.empty(); ++c) {
    if (firstPassing != SIZE_MAX && c > firstPassing) break;  // the level after it is judged
    if (wanted >= 0 && c >= static_cast<std::size_t>(wanted)) break;
    std::vector<State> next;
    for (const State& st : level) {
      for (std::size_t i = st.next; i < st.blame && complete; ++i) {
        State child;
        child.chosen = st.chosen;
        child.chosen.push_back(i);
        child.next = i + 1;
        consider(child, c + 1, next);
      }
      if (!complete) break;
    }
    level.swap(next);
  }
  StretchPlacement placement;
  if (!passing.empty()) {
    for (std::size_t i : passing.front().chosen) placement.genuine.push_back(pr[i]);
  } else if (haveBest) {
    for (std::size_t i : best.chosen) placement.genuine.push_back(pr[i]);
  }
  placement.certain = complete && passing.size() == 1 && passingLater == 0;
  return placement;
}

}  // namespace quelvara::jpeg
