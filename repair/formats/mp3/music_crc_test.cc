// The music CRC's choice among open frames, against a brute force that
// computes the CRC of every combination from the bytes themselves.
#include "repair/formats/mp3/music_crc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "repair/formats/mp3/pair_set.h"

namespace quelvara::mp3 {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint8_t kCR = 0x0D;
constexpr std::uint8_t kLF = 0x0A;

// A damaged span: a prefix, then frames of random bytes each holding
// `choices[k]` CR LF pairs of which one CR is genuine, then a suffix. Each
// frame's alternatives are the placements of that one CR.
struct Fixture {
  Bytes damaged;
  std::vector<std::size_t> choices;
  std::unique_ptr<PairSet> pairs;
  std::vector<OpenFrame> open;

  explicit Fixture(std::vector<std::size_t> perFrame, unsigned seed) : choices(std::move(perFrame)) {
    std::mt19937 random(seed);
    auto filler = [&](std::size_t n) {
      for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t b;
        do b = static_cast<std::uint8_t>(random()); while (b == kCR || b == kLF);
        damaged.push_back(b);
      }
    };
    filler(13);
    std::vector<std::size_t> starts;
    for (std::size_t c : choices) {
      starts.push_back(damaged.size());
      for (std::size_t i = 0; i < c; ++i) {
        filler(1 + random() % 7);
        damaged.push_back(kCR);
        damaged.push_back(kLF);
      }
      filler(1 + random() % 5);
    }
    starts.push_back(damaged.size());
    filler(9);
    pairs = std::make_unique<PairSet>(damaged);
    // Damaged offsets to plain ones: each pair before loses its CR.
    std::size_t seen = 0;
    for (std::size_t k = 0; k < choices.size(); ++k) {
      OpenFrame f;
      f.start = starts[k] - seen;
      f.end = starts[k + 1] - seen - choices[k];
      for (std::size_t c : pairs->InSpan(f.start, f.end, static_cast<std::size_t>(-1))) {
        f.alternatives.push_back({c});
      }
      EXPECT_EQ(f.alternatives.size(), choices[k]);
      f.cost.push_back(0);
      for (std::size_t j = 1; j < choices[k]; ++j) f.cost.push_back(1 + random() % 1000);
      seen += choices[k];
      open.push_back(std::move(f));
    }
  }

  // Decides every frame as `pick` says.
  void Apply(const std::vector<std::size_t>& pick) {
    for (std::size_t k = 0; k < open.size(); ++k) {
      const std::size_t first = pairs->Rank(open[k].start);
      for (std::size_t j = 0; j < choices[k]; ++j) pairs->SetGenuine(first + j, j == pick[k]);
    }
  }
  std::uint16_t Crc() const { return DecidedLameCrc(*pairs, 0, pairs->size()); }
  std::uint64_t Cost(const std::vector<std::size_t>& pick) const {
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < open.size(); ++k) sum += open[k].cost[pick[k]];
    return sum;
  }
};

// Over enough combinations that many CRC values are matched by several,
// the choice is a matching combination of least cost; it is computed with
// every frame at its first alternative, as the restoration leaves them.
TEST(MusicCrcTest, CheapestMatchIsTheLeastCostlyOfTheMatchingCombinations) {
  Fixture fx({2, 3, 2, 2, 3, 2, 3, 2, 2, 3, 2}, 7);  // 2^7 * 3^4 = 10368
  struct Best {
    int matches = 0;
    std::uint64_t cost = std::numeric_limits<std::uint64_t>::max();
  };
  std::map<std::uint16_t, Best> byCrc;
  std::vector<std::size_t> pick(fx.open.size(), 0);
  for (;;) {
    fx.Apply(pick);
    Best& b = byCrc[fx.Crc()];
    ++b.matches;
    b.cost = std::min(b.cost, fx.Cost(pick));
    std::size_t k = 0;
    while (k < pick.size() && ++pick[k] == fx.choices[k]) pick[k++] = 0;
    if (k == pick.size()) break;
  }
  // Some values with several matches, some with one, some with none.
  std::vector<std::uint16_t> several, one, none;
  for (const auto& [crc, b] : byCrc) {
    if (b.matches >= 2 && several.size() < 24) several.push_back(crc);
    if (b.matches == 1 && one.size() < 8) one.push_back(crc);
  }
  for (std::uint32_t v = 0; v < 65536 && none.size() < 6; v += 977) {
    if (!byCrc.count(static_cast<std::uint16_t>(v))) none.push_back(static_cast<std::uint16_t>(v));
  }
  ASSERT_EQ(several.size(), 24u);
  ASSERT_EQ(one.size(), 8u);
  ASSERT_EQ(none.size(), 6u);

  for (const auto* set : {&several, &one}) {
    for (std::uint16_t expected : *set) {
      SCOPED_TRACE(expected);
      fx.Apply(std::vector<std::size_t>(fx.open.size(), 0));
      const auto choice = CheapestMusicCrcMatch(*fx.pairs, 0, fx.pairs->size(), fx.open, expected);
      ASSERT_TRUE(choice.has_value());
      ASSERT_EQ(choice->pick.size(), fx.open.size());
      EXPECT_EQ(choice->cost, byCrc[expected].cost);
      EXPECT_EQ(fx.Cost(choice->pick), choice->cost);
      fx.Apply(choice->pick);
      EXPECT_EQ(fx.Crc(), expected);
    }
  }
  for (std::uint16_t expected : none) {
    fx.Apply(std::vector<std::size_t>(fx.open.size(), 0));
    EXPECT_FALSE(CheapestMusicCrcMatch(*fx.pairs, 0, fx.pairs->size(), fx.open, expected))
        << expected;
  }
}

// Among matches of equal least cost the choice is the one whose last frame
// takes the earliest alternative, then the frame before it, and so on; the
// search over the cheap values first and the one over every value agree
// on it, where costs tie often, where they seldom tie, and where all but
// the first alternatives cost more than the cheap values are searched for.
TEST(MusicCrcTest, CheapestMatchBreaksTiesAsTheSearchOverEveryValue) {
  struct Case {
    const char* name;
    std::vector<std::size_t> choices;
    unsigned seed;
    // Each alternative but the first costs 0..cheap with odds 1 in
    // `oneIn`, else dear..2 dear.
    std::uint32_t cheap, oneIn, dear;
    // Every third frame has its second alternative twice.
    bool copies;
  };
  const Case cases[] = {
      {"all free, some alternatives twice", {2, 2, 2, 2, 2, 3, 3, 3, 2, 2}, 5, 0, 1, 0, true},
      {"ties seldom", {3, 2, 4, 2, 3, 2, 2, 3, 2, 2}, 11, 40, 3, 300, false},
      {"dearer than the cheap values", {2, 2, 3, 2, 2, 2, 3, 2, 2}, 17, 1, 1u << 30, 1u << 19,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx(c.choices, c.seed);
    std::mt19937 random(c.seed);
    // placement[k][j]: the placement alternative j of frame k puts back.
    std::vector<std::vector<std::size_t>> placement(fx.open.size());
    for (std::size_t k = 0; k < fx.open.size(); ++k) {
      OpenFrame& f = fx.open[k];
      for (std::size_t j = 0; j < f.alternatives.size(); ++j) placement[k].push_back(j);
      for (std::size_t j = 1; j < f.cost.size(); ++j) {
        f.cost[j] = random() % c.oneIn == 0 ? random() % (c.cheap + 1) : c.dear + random() % c.dear;
      }
      if (c.copies && k % 3 == 1) {
        f.alternatives.push_back(f.alternatives[1]);
        f.cost.push_back(f.cost[1]);
        placement[k].push_back(1);
      }
    }
    const auto apply = [&](const std::vector<std::size_t>& pick) {
      std::vector<std::size_t> placed(pick.size());
      for (std::size_t k = 0; k < pick.size(); ++k) placed[k] = placement[k][pick[k]];
      fx.Apply(placed);
    };
    // The brute force: per CRC value, the least cost and, of the
    // combinations at that cost, the one the rule above prefers (read
    // from the last frame back, the smallest).
    std::map<std::uint16_t, std::pair<std::uint64_t, std::vector<std::size_t>>> best;
    std::vector<std::size_t> pick(fx.open.size(), 0);
    for (;;) {
      apply(pick);
      const std::uint16_t crc = fx.Crc();
      const std::uint64_t cost = fx.Cost(pick);
      const std::vector<std::size_t> reversed(pick.rbegin(), pick.rend());
      auto found = best.find(crc);
      if (found == best.end()) {
        best[crc] = {cost, reversed};
      } else if (cost < found->second.first ||
                 (cost == found->second.first && reversed < found->second.second)) {
        found->second = {cost, reversed};
      }
      std::size_t k = 0;
      while (k < pick.size() && ++pick[k] == placement[k].size()) pick[k++] = 0;
      if (k == pick.size()) break;
    }
    apply(std::vector<std::size_t>(fx.open.size(), 0));
    // The values asked for: some 300 of those matched (the one matched at
    // no cost among them), some 60 matched by none.
    std::vector<std::uint16_t> asked{fx.Crc()};
    std::size_t i = 0;
    for (const auto& entry : best) {
      if (i++ % (best.size() / 300 + 1) == 0) asked.push_back(entry.first);
    }
    for (std::uint32_t v = 0, none = 0; v < 65536 && none < 60; v += 97) {
      if (!best.count(static_cast<std::uint16_t>(v))) {
        asked.push_back(static_cast<std::uint16_t>(v));
        ++none;
      }
    }
    std::size_t cheapSettled = 0, matched = 0;
    for (const std::uint16_t expected : asked) {
      SCOPED_TRACE(expected);
      const auto first = CheapestMusicCrcMatch(*fx.pairs, 0, fx.pairs->size(), fx.open, expected);
      const auto every = CheapestMusicCrcMatch(*fx.pairs, 0, fx.pairs->size(), fx.open, expected,
                                               JointSearch::kEveryValue);
      const auto cheap = CheapestMusicCrcMatch(*fx.pairs, 0, fx.pairs->size(), fx.open, expected,
                                               JointSearch::kCheapValuesOnly);
      const auto truth = best.find(expected);
      if (truth == best.end()) {
        ASSERT_FALSE(first);
        ASSERT_FALSE(every);
        ASSERT_FALSE(cheap);
        continue;
      }
      ++matched;
      ASSERT_TRUE(first && every);
      const std::vector<std::size_t> wanted(truth->second.second.rbegin(),
                                            truth->second.second.rend());
      ASSERT_EQ(every->cost, truth->second.first);
      ASSERT_EQ(every->pick, wanted);
      ASSERT_EQ(first->cost, every->cost);
      ASSERT_EQ(first->pick, every->pick);
      if (cheap) {
        ++cheapSettled;
        ASSERT_EQ(cheap->pick, every->pick);
      }
    }
    // The cheap values settle every match where all is free, and else some
    // and leave some to the search over every value.
    EXPECT_GT(matched, 250u);
    EXPECT_GT(cheapSettled, 0u);
    if (c.dear == 0) {
      EXPECT_EQ(cheapSettled, matched);
    } else {
      EXPECT_LT(cheapSettled, matched);
    }
  }
}

// On changes to the CRC drawn from a few bits, so that many combinations
// reach each value at the same cost from different values before: every
// search gives the rule's choice for every value wanted.
TEST(MusicCrcTest, CheapestChangeBreaksTiesBetweenWaysToOneValue) {
  struct Case {
    const char* name;
    int bits;                // the changes lie in the low `bits` bits
    std::size_t frames;
    std::uint32_t costRange;  // costs 0..costRange-1
  };
  const Case cases[] = {
      {"six bits, costs 0 to 2", 6, 12, 3},
      {"ten bits, costs 0 to 39", 10, 11, 40},
      {"sixteen bits, costs spread past the cheap bounds", 16, 10, 1u << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(static_cast<unsigned>(c.bits));
    std::vector<std::vector<std::uint16_t>> deltas(c.frames);
    std::vector<std::vector<std::uint32_t>> costs(c.frames);
    for (std::size_t k = 0; k < c.frames; ++k) {
      const std::size_t alternatives = 2 + random() % 2;
      for (std::size_t j = 0; j < alternatives; ++j) {
        // Half the frames keep the restoration's form: the first
        // alternative changes nothing and costs nothing.
        const bool applied = j == 0 && k % 2 == 0;
        deltas[k].push_back(applied ? 0 : static_cast<std::uint16_t>(random() & ((1u << c.bits) - 1)));
        costs[k].push_back(applied ? 0 : random() % c.costRange);
      }
    }
    // The brute force, as in the test above.
    std::map<std::uint16_t, std::pair<std::uint64_t, std::vector<std::size_t>>> best;
    std::vector<std::size_t> pick(c.frames, 0);
    for (;;) {
      std::uint16_t v = 0;
      std::uint64_t cost = 0;
      for (std::size_t k = 0; k < c.frames; ++k) {
        v ^= deltas[k][pick[k]];
        cost += costs[k][pick[k]];
      }
      const std::vector<std::size_t> reversed(pick.rbegin(), pick.rend());
      auto found = best.find(v);
      if (found == best.end()) {
        best[v] = {cost, reversed};
      } else if (cost < found->second.first ||
                 (cost == found->second.first && reversed < found->second.second)) {
        found->second = {cost, reversed};
      }
      std::size_t k = 0;
      while (k < c.frames && ++pick[k] == deltas[k].size()) pick[k++] = 0;
      if (k == c.frames) break;
    }
    std::size_t cheapSettled = 0, asked = 0;
    for (std::uint32_t t = 0; t < (1u << c.bits) + 8 && t < 65536; t += c.bits == 16 ? 61 : 1) {
      const auto target = static_cast<std::uint16_t>(t);
      SCOPED_TRACE(t);
      const auto truth = best.find(target);
      for (const JointSearch search : {JointSearch::kCheapValuesFirst, JointSearch::kEveryValue,
                                       JointSearch::kCheapValuesOnly}) {
        const auto choice = CheapestChangeMatch(deltas, costs, target, search);
        if (truth == best.end()) {
          ASSERT_FALSE(choice);
          continue;
        }
        if (search == JointSearch::kCheapValuesOnly) {
          if (!choice) continue;
          ++cheapSettled;
        }
        ASSERT_TRUE(choice);
        ASSERT_EQ(choice->cost, truth->second.first);
        ASSERT_EQ(choice->pick,
                  std::vector<std::size_t>(truth->second.second.rbegin(), truth->second.second.rend()));
      }
      if (truth != best.end()) ++asked;
    }
    EXPECT_GT(asked, 60u);
    // The cheap values settle every value wanted where costs stay low,
    // few where they run past the bounds.
    if (c.costRange < 64) {
      EXPECT_EQ(cheapSettled, asked);
    } else {
      EXPECT_LT(cheapSettled, asked);
    }
  }
}

// Past its bounds on frames and alternatives the choice is not made.
TEST(MusicCrcTest, CheapestMatchStaysWithinItsBounds) {
  Fixture fx({2, 2}, 3);
  const std::uint16_t crc = fx.Crc();
  ASSERT_TRUE(CheapestMusicCrcMatch(*fx.pairs, 0, fx.pairs->size(), fx.open, crc));
  std::vector<OpenFrame> many(kMaxRankedFrames + 1, fx.open[0]);
  EXPECT_FALSE(CheapestMusicCrcMatch(*fx.pairs, 0, fx.pairs->size(), many, crc));
  std::vector<OpenFrame> wide = fx.open;
  wide[0].alternatives.resize(kMaxRankedChoices, wide[0].alternatives[0]);
  EXPECT_FALSE(CheapestMusicCrcMatch(*fx.pairs, 0, fx.pairs->size(), wide, crc));
}

TEST(MusicCrcTest, SoundCostsFollowTheRoughnessRelativeToTheBest) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr std::uint32_t kMax = kMaxAlternativeCost;
  struct Case {
    const char* name;
    std::vector<double> roughness;
    std::vector<std::uint32_t> cost;
  };
  const Case cases[] = {
      {"twice and one and a half times the best", {1.0, 2.0, 1.5}, {0, 256, 128}},
      {"the best need not come first", {4.0, 2.0}, {256, 0}},
      {"ties cost nothing", {3.0, 3.0, 9.0}, {0, 0, 512}},
      {"a complaint of the decoder, a run it refused", {10.0, 1e6 + 10.0, kInf}, {0, kMax, kMax}},
      {"not ranked: as the runner-up", {1.0, kNaN, 1.25, 1.5}, {0, 64, 64, 128}},
      {"none ranked: all alike", {kNaN, kNaN, kNaN}, {0, 0, 0}},
      {"one ranked: all alike", {2.0, kNaN}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SoundCosts(c.roughness), c.cost);
  }
}

}  // namespace
}  // namespace quelvara::mp3
