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
