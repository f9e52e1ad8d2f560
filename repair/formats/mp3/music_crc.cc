#include "repair/formats/mp3/music_crc.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "repair/plain/crlf.h"
#include "repair/formats/mp3/crc16.h"
#include "repair/formats/mp3/mp3_options.h"
#include "repair/restoration/restore_control.h"

namespace quelvara::mp3 {
namespace {

// A 16-bit linear map over GF(2), as the images of the 16 unit vectors.
struct LinearMap {
  std::array<std::uint16_t, 16> column{};
  std::uint16_t Apply(std::uint16_t v) const {
    std::uint16_t out = 0;
    for (int i = 0; i < 16; ++i) {
      if (v & (1u << i)) out ^= column[static_cast<std::size_t>(i)];
    }
    return out;
  }
  LinearMap Then(const LinearMap& next) const {
    LinearMap out;
    for (std::size_t i = 0; i < 16; ++i) out.column[i] = next.Apply(column[i]);
    return out;
  }
};

// The CRC state after `count` more zero bytes, as a linear map.
LinearMap ZeroBytes(std::uint64_t count) {
  LinearMap step;
  for (std::size_t i = 0; i < 16; ++i) {
    step.column[i] = LameCrcStep(static_cast<std::uint16_t>(1u << i), 0);
  }
  LinearMap result;
  for (std::size_t i = 0; i < 16; ++i) result.column[i] = static_cast<std::uint16_t>(1u << i);
  while (count > 0) {
    if (count & 1) result = result.Then(step);
    step = step.Then(step);
    count >>= 1;
  }
  return result;
}

}  // namespace

std::uint16_t DecidedLameCrc(const PairSet& pairs, std::size_t start, std::size_t end) {
  std::uint16_t crc = 0;
  std::size_t k = pairs.Rank(start);
  const std::size_t stop = std::min(end, pairs.size());
  if (start >= stop) return crc;
  // The stretches between candidates in one loop each; a candidate's CR,
  // where it went back, before its LF.
  std::size_t i = start;
  for (const std::size_t candidate : pairs.InSpan(start, stop, stop - start)) {
    crc = LameCrc(crc, pairs.plain() + i, candidate - i);
    if (pairs.Genuine(k)) crc = LameCrcStep(crc, kCR);
    ++k;
    i = candidate;
  }
  return LameCrc(crc, pairs.plain() + i, stop - i);
}

namespace {

// How each alternative of each open frame changes the CRC of span [start, end).
std::vector<std::vector<std::uint16_t>> Deltas(const PairSet& pairs, std::size_t start,
                                               std::size_t end,
                                               const std::vector<OpenFrame>& open) {
  const std::uint64_t outEnd = (end - start) + pairs.GenuineIn(start, end);
  std::vector<std::vector<std::uint16_t>> deltas;
  std::uint64_t genuineBefore = 0;
  std::size_t from = start;
  for (const OpenFrame& f : open) {
    const std::vector<std::uint8_t> applied = pairs.Materialize(f.start, f.end, f.alternatives[0]);
    genuineBefore += pairs.GenuineIn(from, f.start);
    from = f.start;
    const std::uint64_t frameOut = (f.start - start) + genuineBefore + applied.size();
    const LinearMap after = ZeroBytes(outEnd - frameOut);
    std::vector<std::uint16_t> row;
    for (const auto& alternative : f.alternatives) {
      const std::vector<std::uint8_t> bytes = pairs.Materialize(f.start, f.end, alternative);
      std::uint16_t crc = 0;
      for (std::size_t i = 0; i < bytes.size() && i < applied.size(); ++i) {
        crc = LameCrcStep(crc, static_cast<std::uint8_t>(bytes[i] ^ applied[i]));
      }
      row.push_back(after.Apply(crc));
    }
    deltas.push_back(std::move(row));
  }
  return deltas;
}

constexpr std::uint32_t kUnreached = std::numeric_limits<std::uint32_t>::max();

using Lanes = std::uint32_t __attribute__((vector_size(16)));

// to[w] = min(to[w], from[w ^ d] + step) over every w, where from[w ^ d] is
// reached, with pick[w] = alternative where that lowered it; kLow is d & 3,
// the lanes' order within a block of four.
template <unsigned kLow>
void RelaxBlocks(const std::uint32_t* from, std::uint32_t* to, std::uint8_t* pick,
                 std::size_t high, std::uint32_t step, std::uint8_t alternative) {
  const Lanes steps = {step, step, step, step};
  const Lanes unreached = {kUnreached, kUnreached, kUnreached, kUnreached};
  const std::uint32_t alternatives = alternative * 0x01010101u;
  constexpr Lanes kByteOfLane = std::endian::native == std::endian::little
                                    ? Lanes{0xFF, 0xFF00, 0xFF0000, 0xFF000000}
                                    : Lanes{0xFF000000, 0xFF0000, 0xFF00, 0xFF};
  for (std::size_t w = 0; w < 65536; w += 4) {
    const std::uint32_t* source = from + (w ^ high);
    const Lanes c = {source[0 ^ kLow], source[1 ^ kLow], source[2 ^ kLow], source[3 ^ kLow]};
    Lanes now;
    std::memcpy(&now, to + w, sizeof now);
    const Lanes reached = reinterpret_cast<Lanes>(c != unreached);
    const Lanes candidate = ((c + steps) & reached) | (unreached & ~reached);
    const Lanes better = reinterpret_cast<Lanes>(candidate < now);
    const Lanes kept = (candidate & better) | (now & ~better);
    std::memcpy(to + w, &kept, sizeof kept);
    // The four picks at once: lane l's mask in the byte at pick + w + l.
    const Lanes bytes = better & kByteOfLane;
    const std::uint32_t mask = bytes[0] | bytes[1] | bytes[2] | bytes[3];
    std::uint32_t picks;
    std::memcpy(&picks, pick + w, sizeof picks);
    picks = (alternatives & mask) | (picks & ~mask);
    std::memcpy(pick + w, &picks, sizeof picks);
  }
}

void RelaxEvery(const std::uint32_t* from, std::uint32_t* to, std::uint8_t* pick, std::uint16_t d,
                std::uint32_t step, std::uint8_t alternative) {
  const std::size_t high = d & ~std::size_t{3};
  switch (d & 3) {
    case 0: RelaxBlocks<0>(from, to, pick, high, step, alternative); break;
    case 1: RelaxBlocks<1>(from, to, pick, high, step, alternative); break;
    case 2: RelaxBlocks<2>(from, to, pick, high, step, alternative); break;
    default: RelaxBlocks<3>(from, to, pick, high, step, alternative); break;
  }
}

}  // namespace

std::vector<std::uint32_t> SoundCosts(const std::vector<double>& roughness) {
  std::vector<std::size_t> ranked;
  for (std::size_t j = 0; j < roughness.size(); ++j) {
    if (!std::isnan(roughness[j])) ranked.push_back(j);
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [&](std::size_t x, std::size_t y) { return roughness[x] < roughness[y]; });
  std::vector<std::uint32_t> cost(roughness.size(), 0);
  // With fewer than two ranked there is nothing to go by: every
  // alternative is as likely (measured better than a cost by position).
  if (ranked.size() < 2) return cost;
  const double best = roughness[ranked[0]];
  for (std::size_t r = 1; r < ranked.size(); ++r) {
    const double s = roughness[ranked[r]];
    double c = kMaxAlternativeCost;
    if (std::isfinite(s) && std::isfinite(best) && best > 0) {
      c = std::min(c, std::round((s - best) / best * kCostPerRoughnessRatio));
    } else if (s == best) {
      c = 0;
    }
    cost[ranked[r]] = static_cast<std::uint32_t>(c);
  }
  // One not ranked is taken for as plausible as the runner-up.
  for (std::size_t j = 0; j < roughness.size(); ++j) {
    if (std::isnan(roughness[j])) cost[j] = cost[ranked[1]];
  }
  return cost;
}

namespace {

using Deltas16 = std::vector<std::vector<std::uint16_t>>;
using Costs = std::vector<std::vector<std::uint32_t>>;

// What taking alternative `j` of a frame of costs `f` costs in the joint
// choice.
std::uint32_t StepOf(const std::vector<std::uint32_t>& f, std::size_t j) {
  return j < f.size() ? std::min(f[j], kMaxAlternativeCost) : 0;
}

// The joint choice over every CRC value: the frames' least costs per value
// in two arrays of 65536, one pick per value and frame.
std::optional<JointChoice> CheapestOverEveryValue(const Deltas16& deltas, const Costs& costs,
                                                  std::uint16_t target) {
  // cost[v]: the least cost of a choice in the frames so far that changes
  // the CRC by v; via[k][v]: frame k's alternative in it. Costs stay below
  // 2^29, so nothing wraps.
  static_assert(kMaxRankedFrames * std::uint64_t{kMaxAlternativeCost} < (1u << 30));
  std::vector<std::uint32_t> cost(65536, kUnreached), next(65536, kUnreached);
  // Left unset where no value is reached: the walk back reads only those.
  std::vector<std::unique_ptr<std::uint8_t[]>> via(deltas.size());
  cost[0] = 0;
  // The values reached so far, ascending, while they are few: the first
  // frames visit only those, in the order the whole range would visit
  // them, so every comparison and its outcome are the same.
  std::vector<std::uint16_t> reached{0};
  bool few = true;
  for (std::size_t k = 0; k < deltas.size(); ++k) {
    RestoreCheckpoint();
    via[k] = std::make_unique_for_overwrite<std::uint8_t[]>(65536);
    const std::vector<std::uint32_t>& f = costs[k];
    few = few && reached.size() * deltas[k].size() < 4096;
    for (std::size_t j = 0; j < deltas[k].size(); ++j) {
      const std::uint32_t step = StepOf(f, j);
      const std::uint16_t d = deltas[k][j];
      const auto relax = [&](std::size_t v) {
        const std::size_t w = v ^ d;
        if (cost[v] + step < next[w]) {
          next[w] = cost[v] + step;
          via[k][w] = static_cast<std::uint8_t>(j);
        }
      };
      if (few) {
        for (const std::uint16_t v : reached) relax(v);
      } else {
        // Every value, four at a time and without a branch on the
        // comparison (it goes either way, at random): within one
        // alternative each value is reached from one only, so the order
        // does not matter, and the minimum and the first alternative to
        // reach it are the same.
        RelaxEvery(cost.data(), next.data(), via[k].get(), d, step, static_cast<std::uint8_t>(j));
      }
    }
    if (few) {
      // `next` is now the frame's costs and `cost`, to be reused, has only
      // the old values set.
      std::vector<std::uint16_t> now;
      now.reserve(reached.size() * deltas[k].size());
      for (const std::uint16_t v : reached) {
        for (const std::uint16_t d : deltas[k]) now.push_back(static_cast<std::uint16_t>(v ^ d));
        cost[v] = kUnreached;
      }
      std::sort(now.begin(), now.end());
      now.erase(std::unique(now.begin(), now.end()), now.end());
      reached.swap(now);
    } else {
      std::fill(cost.begin(), cost.end(), kUnreached);
    }
    cost.swap(next);
  }
  if (cost[target] == kUnreached) return std::nullopt;
  JointChoice choice;
  choice.cost = cost[target];
  choice.pick.resize(deltas.size());
  std::uint16_t v = target;
  for (std::size_t k = deltas.size(); k-- > 0;) {
    choice.pick[k] = via[k][v];
    v = static_cast<std::uint16_t>(v ^ deltas[k][choice.pick[k]]);
  }
  return choice;
}

// The bounds the search by cost tries in turn (each lower one that settles
// the choice saves values to visit), and the most values it keeps for one
// frame (past that the search over every value is cheaper).
constexpr std::uint32_t kCostBounds[] = {16, 32, 64, 128, 256, 1024, 4096, 16384, 1u << 18};
constexpr std::size_t kMostBoundedValues = 4096;

enum class Bounded { kFound, kNoneThatCheap, kTooMany };

// The same choice among the values reached at a cost of at most `bound`
// alone. Every value whose least cost is at most the bound keeps that cost
// (a cheaper way to it never passes through a dearer value, as no
// alternative costs less than nothing), and where several alternatives of
// a frame reach one value at that least cost, the first of them is kept,
// as over every value; so a match of cost at most the bound is the same
// choice. `work` is what is left to spend, in values times alternatives.
// The arrays are all kUnreached on entry and left so.
Bounded CheapestWithin(const Deltas16& deltas, const Costs& costs, std::uint16_t target, std::uint32_t bound, std::uint64_t& work,
                       std::vector<std::uint32_t>& cost, std::vector<std::uint32_t>& next,
                       std::vector<std::uint8_t>& pickOf, JointChoice& choice) {
  // Per frame, the values reached, ascending, and the alternative each
  // came by.
  std::vector<std::vector<std::uint16_t>> values(deltas.size());
  std::vector<std::vector<std::uint8_t>> picks(deltas.size());
  std::array<std::uint64_t, 65536 / 64> marked{};
  std::vector<std::uint16_t> reached{0};
  cost[0] = 0;
  Bounded outcome = Bounded::kFound;
  for (std::size_t k = 0; k < deltas.size(); ++k) {
    RestoreCheckpoint();
    const std::vector<std::uint32_t>& f = costs[k];
    const std::size_t alternatives = deltas[k].size();
    const std::uint64_t needs = std::uint64_t{reached.size()} * alternatives;
    if (needs > work) {
      outcome = Bounded::kTooMany;
      break;
    }
    work -= needs;
    std::size_t count = 0;
    for (const std::uint16_t v : reached) {
      const std::uint32_t at = cost[v];
      for (std::size_t j = 0; j < alternatives; ++j) {
        const std::uint32_t c = at + StepOf(f, j);
        if (c > bound) continue;
        const std::size_t w = v ^ deltas[k][j];
        const auto alternative = static_cast<std::uint8_t>(j);
        if (next[w] == kUnreached) {
          marked[w >> 6] |= std::uint64_t{1} << (w & 63);
          ++count;
        } else if (c > next[w] || (c == next[w] && alternative > pickOf[w])) {
          continue;
        }
        next[w] = c;
        pickOf[w] = alternative;
      }
    }
    for (const std::uint16_t v : reached) cost[v] = kUnreached;
    cost.swap(next);
    reached.clear();
    values[k].reserve(count);
    picks[k].reserve(count);
    for (std::size_t word = 0; word < marked.size(); ++word) {
      for (std::uint64_t bits = marked[word]; bits != 0; bits &= bits - 1) {
        const auto w = static_cast<std::uint16_t>(word * 64 + std::countr_zero(bits));
        reached.push_back(w);
        values[k].push_back(w);
        picks[k].push_back(pickOf[w]);
      }
      marked[word] = 0;
    }
    if (reached.size() > kMostBoundedValues) {
      outcome = Bounded::kTooMany;
      break;
    }
  }
  if (outcome == Bounded::kFound && cost[target] == kUnreached) outcome = Bounded::kNoneThatCheap;
  if (outcome == Bounded::kFound) {
    choice.cost = cost[target];
    choice.pick.resize(deltas.size());
    std::uint16_t v = target;
    for (std::size_t k = deltas.size(); k-- > 0;) {
      const auto at = std::lower_bound(values[k].begin(), values[k].end(), v) - values[k].begin();
      choice.pick[k] = picks[k][static_cast<std::size_t>(at)];
      v = static_cast<std::uint16_t>(v ^ deltas[k][choice.pick[k]]);
    }
  }
  for (const std::uint16_t v : reached) cost[v] = kUnreached;
  return outcome;
}

}  // namespace

std::optional<JointChoice> CheapestChangeMatch(
    const std::vector<std::vector<std::uint16_t>>& deltas,
    const std::vector<std::vector<std::uint32_t>>& costs, std::uint16_t target,
    JointSearch search) {
  std::size_t choices = 0;
  for (const auto& frame : deltas) choices += frame.size();
  if (search != JointSearch::kEveryValue) {
    // The cheapest match mostly costs little beside what the frames'
    // alternatives cost: the values reached that cheaply are searched
    // first, under ever higher bounds, for at most a sixteenth of what
    // the search over every value costs.
    std::vector<std::uint32_t> cost(65536, kUnreached), next(65536, kUnreached);
    std::vector<std::uint8_t> pickOf(65536);
    std::uint64_t work = std::uint64_t{choices} * 65536 / 16;
    for (const std::uint32_t bound : kCostBounds) {
      JointChoice choice;
      const Bounded outcome =
          CheapestWithin(deltas, costs, target, bound, work, cost, next, pickOf, choice);
      if (outcome == Bounded::kFound) return choice;
      if (outcome == Bounded::kTooMany) break;
    }
    if (search == JointSearch::kCheapValuesOnly) return std::nullopt;
  }
  return CheapestOverEveryValue(deltas, costs, target);
}

std::optional<JointChoice> CheapestMusicCrcMatch(const PairSet& pairs, std::size_t start,
                                                 std::size_t end,
                                                 const std::vector<OpenFrame>& open,
                                                 std::uint16_t expected, JointSearch search) {
  std::size_t choices = 0;
  for (const OpenFrame& f : open) choices += f.alternatives.size();
  if (open.empty() || open.size() > kMaxRankedFrames || choices > kMaxRankedChoices) {
    return std::nullopt;
  }
  for (const OpenFrame& f : open) {
    if (f.alternatives.size() > 256) return std::nullopt;
  }
  const auto deltas = Deltas(pairs, start, end, open);
  const std::uint16_t target =
      static_cast<std::uint16_t>(DecidedLameCrc(pairs, start, end) ^ expected);
  Costs costs;
  costs.reserve(open.size());
  for (const OpenFrame& f : open) costs.push_back(f.cost);
  return CheapestChangeMatch(deltas, costs, target, search);
}

MusicCrcOutcome TestMusicCrc(const PairSet& pairs, std::size_t start, std::size_t end,
                             const std::vector<OpenFrame>& open, std::uint16_t expected) {
  MusicCrcOutcome outcome;
  std::uint64_t product = 1;
  for (const OpenFrame& f : open) {
    product *= f.alternatives.size();
    if (product > kMaxMusicCrcCombinations) {
      outcome.combinations = product;
      return outcome;
    }
  }
  outcome.combinations = product;
  if (open.empty()) return outcome;
  const std::uint16_t base = DecidedLameCrc(pairs, start, end);
  const auto deltas = Deltas(pairs, start, end, open);
  const std::uint16_t target = static_cast<std::uint16_t>(base ^ expected);
  std::vector<std::size_t> pick(open.size(), 0);
  for (;;) {
    std::uint16_t v = 0;
    for (std::size_t k = 0; k < open.size(); ++k) v ^= deltas[k][pick[k]];
    if (v == target) {
      if (++outcome.matches == 1) outcome.pick = pick;
      if (outcome.matches >= 2) break;
    }
    std::size_t k = 0;
    while (k < open.size() && ++pick[k] == open[k].alternatives.size()) pick[k++] = 0;
    if (k == open.size()) break;
  }
  return outcome;
}

}  // namespace quelvara::mp3
