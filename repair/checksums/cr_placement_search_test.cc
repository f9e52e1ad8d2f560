// The CR placement search against every choice tried one by one: on
// stretches made with genuine CR LF pairs and lone LFs, then damaged (a CR
// put before each lone LF), the choices it finds must be exactly those
// whose restored bytes zlib gives a target CRC-32 for.
#include "repair/checksums/cr_placement_search.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace quelvara::checksums {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Placement = std::vector<std::size_t>;

struct Stretch {
  Bytes original;
  Bytes damaged;               // a CR before each LF that had none
  std::vector<std::size_t> pairs;  // CR positions of the damaged pairs
  Placement genuine;           // those whose CR was there before
};

// `lineEnds` line ends among random letters, `genuine` of them CR LF; with
// `endsInCr`, the last byte is a CR whose LF follows the stretch.
Stretch MakeStretch(std::size_t size, std::size_t lineEnds, std::size_t genuine, bool endsInCr, unsigned seed) {
  std::mt19937 random(seed);
  Bytes text(size);
  for (auto& x : text) x = static_cast<std::uint8_t>('a' + random() % 26);
  std::vector<std::size_t> at;
  while (at.size() < lineEnds) {
    const std::size_t p = 2 + random() % (size - 4);
    if (std::none_of(at.begin(), at.end(), [&](std::size_t q) { return q + 2 >= p && p + 2 >= q; })) at.push_back(p);
  }
  std::sort(at.begin(), at.end());
  std::vector<bool> isGenuine(at.size(), false);
  for (std::size_t i = 0; i < genuine; ++i) isGenuine[(i * 7 + seed) % at.size()] = true;
  for (std::size_t i = 0; i < at.size(); ++i) {
    text[at[i]] = 0x0A;
    if (isGenuine[i]) text[at[i] - 1] = 0x0D;
  }
  if (endsInCr) text.back() = 0x0D;
  Stretch s;
  s.original = text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool crBefore = i > 0 && text[i - 1] == 0x0D;
    if (text[i] == 0x0A && !crBefore) {
      s.pairs.push_back(s.damaged.size());
      s.damaged.push_back(0x0D);
    } else if (text[i] == 0x0A) {
      s.pairs.push_back(s.damaged.size() - 1);
      s.genuine.push_back(s.damaged.size() - 1);
    }
    s.damaged.push_back(text[i]);
  }
  if (endsInCr) {
    // The LF after the stretch, as the damage left it.
    s.pairs.push_back(s.damaged.size() - 1);
    s.genuine.push_back(s.damaged.size() - 1);
    s.damaged.push_back(0x0A);
  }
  return s;
}

// zlib's CRC-32 of prefix + damaged[from, to) with only the CRs at `kept`
// of the pairs kept.
std::uint32_t CrcOfChoice(const Bytes& prefix, const Stretch& s, std::size_t from, std::size_t to,
                          const Placement& kept) {
  Bytes message = prefix;
  for (std::size_t i = from; i < to; ++i) {
    const bool pair = std::binary_search(s.pairs.begin(), s.pairs.end(), i);
    if (!pair || std::binary_search(kept.begin(), kept.end(), i)) message.push_back(s.damaged[i]);
  }
  return static_cast<std::uint32_t>(crc32_z(0, message.data(), message.size()));
}

// Every choice of `g` among `candidates` (the last one in it with `lastKept`)
// whose CRC is a target, each with its CRC appended.
std::vector<Placement> EveryMatchingChoice(const Bytes& prefix, const Stretch& s, std::size_t from, std::size_t to,
                                           const std::vector<std::size_t>& candidates, std::size_t g, bool lastKept,
                                           const std::vector<std::uint32_t>& targets) {
  std::vector<Placement> out;
  const std::size_t m = candidates.size();
  std::vector<bool> pick(m, false);
  std::fill(pick.end() - static_cast<std::ptrdiff_t>(g), pick.end(), true);
  do {
    if (lastKept && !pick.back()) continue;
    Placement kept;
    for (std::size_t i = 0; i < m; ++i) {
      if (pick[i]) kept.push_back(candidates[i]);
    }
    const std::uint32_t crc = CrcOfChoice(prefix, s, from, to, kept);
    if (std::find(targets.begin(), targets.end(), crc) != targets.end()) {
      kept.push_back(crc);
      out.push_back(kept);
    }
  } while (std::next_permutation(pick.begin(), pick.end()));
  return out;
}

std::vector<Placement> Find(const Bytes& prefix, const Stretch& s, std::size_t from, std::size_t to,
                            const std::vector<std::size_t>& candidates, bool everyPair, std::size_t g,
                            bool lastKept, const std::vector<std::uint32_t>& targets) {
  CrPlacementQuery query;
  query.bytes = s.damaged;
  query.pairs = s.pairs;
  query.prefix = prefix;
  query.from = from;
  query.to = to;
  query.candidates = candidates;
  query.candidatesAreEveryPair = everyPair;
  query.genuine = g;
  query.lastKept = lastKept;
  query.targets = targets;
  std::vector<Placement> found;
  FindCrPlacements(query, found);
  return found;
}

struct Case {
  const char* name;
  std::size_t size, lineEnds, genuine;
  bool endsInCr;
  std::string prefix;
  bool subsetOfCandidates;  // only the genuine pairs and every other one are candidates
};

TEST(CrPlacementSearchTest, FindsExactlyTheChoicesWhoseCrcIsATarget) {
  const std::vector<Case> cases = {
      {"no genuine CR", 300, 6, 0, false, "tEXt", false},
      {"one of one", 50, 1, 1, false, "IDAT", false},
      {"one of eight", 400, 8, 1, false, "tEXt", false},
      {"three of ten", 1000, 10, 3, false, "zTXt", false},
      {"every one genuine", 500, 7, 7, false, "iTXt", false},
      {"no prefix", 200, 9, 4, false, "", false},
      {"last CR kept, its LF outside", 300, 6, 2, true, "tEXt", false},
      {"candidates a subset", 800, 12, 3, false, "IDAT", true},
      {"subset, nothing genuine", 400, 6, 0, false, "IDAT", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (unsigned seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(seed);
      const Stretch s = MakeStretch(c.size, c.lineEnds, c.genuine, c.endsInCr, seed);
      const Bytes prefix(c.prefix.begin(), c.prefix.end());
      const std::size_t to = c.endsInCr ? s.damaged.size() - 1 : s.damaged.size();
      std::vector<std::size_t> candidates = s.pairs;
      if (c.subsetOfCandidates) {
        candidates.clear();
        for (std::size_t i = 0; i < s.pairs.size(); ++i) {
          const bool genuine = std::binary_search(s.genuine.begin(), s.genuine.end(), s.pairs[i]);
          if (genuine || i % 2 == 0) candidates.push_back(s.pairs[i]);
        }
      }
      const std::size_t g = s.genuine.size();
      const std::uint32_t truth = CrcOfChoice(prefix, s, 0, to, s.genuine);
      ASSERT_EQ(truth, static_cast<std::uint32_t>(crc32_z(crc32_z(0, prefix.data(), prefix.size()),
                                                          s.original.data(), s.original.size())));
      // A second target that some other choice gives, where there is one.
      std::vector<std::uint32_t> targets = {truth};
      if (g >= 1 && g < candidates.size()) {
        Placement other(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(g));
        // Where the last CR must be kept, a choice without it must not be
        // found even when its CRC is a target.
        if (c.endsInCr) targets.push_back(CrcOfChoice(prefix, s, 0, to, other));
        if (c.endsInCr) other.back() = candidates.back();
        targets.push_back(CrcOfChoice(prefix, s, 0, to, other));
      }
      std::vector<Placement> found =
          Find(prefix, s, 0, to, candidates, !c.subsetOfCandidates, g, c.endsInCr, targets);
      std::vector<Placement> expected =
          EveryMatchingChoice(prefix, s, 0, to, candidates, g, c.endsInCr, targets);
      std::sort(found.begin(), found.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(found, expected);
      Placement withCrc = s.genuine;
      withCrc.push_back(truth);
      EXPECT_TRUE(std::binary_search(found.begin(), found.end(), withCrc)) << "the original is not among them";
    }
  }
}

// A stretch in the middle of the bytes: the choices are positions in the
// whole input, and what stands outside the stretch does not count. With
// candidates a subset, the stretch ends right after the CR of a pair that
// is not one of them (its LF outside): that CR is dropped.
TEST(CrPlacementSearchTest, WorksOnAStretchInsideLargerBytes) {
  const Stretch s = MakeStretch(600, 10, 3, false, 9);
  const auto isGenuine = [&](std::size_t p) { return std::binary_search(s.genuine.begin(), s.genuine.end(), p); };
  std::size_t last = 6;
  while (last < s.pairs.size() && isGenuine(s.pairs[last])) ++last;
  ASSERT_LT(last, s.pairs.size());
  const std::size_t from = s.pairs[2] + 2;
  for (const bool subset : {false, true}) {
    SCOPED_TRACE(subset ? "candidates a subset" : "every pair a candidate");
    const std::size_t to = subset ? s.pairs[last] + 1 : s.pairs[last];
    std::vector<std::size_t> candidates;
    Placement kept;
    for (std::size_t i = 0; i < s.pairs.size(); ++i) {
      const std::size_t p = s.pairs[i];
      if (p < from || p >= to) continue;
      if (isGenuine(p)) kept.push_back(p);
      if (!subset || isGenuine(p) || (i % 2 == 1 && i != last)) candidates.push_back(p);
    }
    ASSERT_FALSE(kept.empty());
    const Bytes prefix = {'I', 'D', 'A', 'T'};
    const std::vector<std::uint32_t> targets = {CrcOfChoice(prefix, s, from, to, kept)};
    std::vector<Placement> found = Find(prefix, s, from, to, candidates, !subset, kept.size(), false, targets);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, EveryMatchingChoice(prefix, s, from, to, candidates, kept.size(), false, targets));
    kept.push_back(targets[0]);
    EXPECT_TRUE(std::binary_search(found.begin(), found.end(), kept));
  }
}

TEST(CrPlacementSearchTest, CappedBinomialCountsOrStopsAtTheCap) {
  struct Count {
    std::int64_t n, k, cap, expected;
  };
  const std::int64_t cap = std::int64_t{1} << 24;
  const std::vector<Count> counts = {
      {0, 0, cap, 1},          {5, 0, cap, 1},       {5, 5, cap, 1},     {5, 2, cap, 10},
      {5, 3, cap, 10},         {3, 4, cap, 0},       {3, -1, cap, 0},    {52, 5, cap, 2598960},
      {60, 30, cap, cap + 1},  {100, 2, 4000, 4001}, {100, 2, 4950, 4950},
      {std::int64_t{1} << 40, 1, cap, cap + 1},
  };
  for (const Count& c : counts) {
    SCOPED_TRACE(std::to_string(c.n) + " choose " + std::to_string(c.k));
    EXPECT_EQ(CappedBinomial(c.n, c.k, c.cap), c.expected);
  }
}

}  // namespace
}  // namespace quelvara::checksums
