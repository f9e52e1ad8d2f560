#include "repair/formats/mp3/pair_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "repair/plain/crlf.h"

namespace quelvara::mp3 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Plain offsets of the LFs that lose a CR, worked out byte by byte.
std::vector<std::size_t> CandidatesOf(const Bytes& damaged) {
  std::vector<std::size_t> out;
  std::size_t plain = 0;
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    if (damaged[i] == kCR && i + 1 < damaged.size() && damaged[i + 1] == kLF) {
      out.push_back(plain);  // the LF's plain offset: this CR is taken out
      continue;
    }
    ++plain;
  }
  return out;
}

// Random bytes where about one in `lfEvery` is an LF, most LFs with a CR
// before them and some with two.
Bytes Damaged(std::uint32_t seed, std::size_t size, int lfEvery) {
  std::mt19937 random(seed);
  Bytes out;
  while (out.size() < size) {
    const auto byte = static_cast<std::uint8_t>(random());
    if (random() % static_cast<unsigned>(lfEvery) == 0) {
      if (random() % 7 == 0) out.push_back(kCR);  // a doubled run
      if (random() % 5 != 0) out.push_back(kCR);  // most LFs lost a CR
      out.push_back(kLF);
    } else {
      out.push_back(byte == kLF ? 'x' : byte);
    }
  }
  return out;
}

// Pairs right at the edges of the offsets form's blocks of 4096 bytes, at
// the first and the last byte.
Bytes AtBlockEdges() {
  Bytes out(3 * 4096 + 50, 'a');
  for (std::size_t at : {std::size_t{0}, std::size_t{4094}, std::size_t{4095}, std::size_t{8190},
                         std::size_t{8191}, std::size_t{8192}, out.size() - 2}) {
    out[at] = kCR;
    out[at + 1] = kLF;
  }
  return out;
}

struct Case {
  std::string name;
  Bytes damaged;
};

std::vector<Case> Cases() {
  std::vector<Case> cases = {
      {"empty", {}},
      {"no pairs", Bytes(5000, 'z')},
      {"one pair", {'a', kCR, kLF, 'b'}},
      {"only pairs", {kCR, kLF, kCR, kLF, kCR, kLF}},
      {"doubled", {'a', kCR, kLF, 'b', kCR, kCR, kLF, kLF, 'c', kCR, kLF}},
      {"bare LF first", {kLF, kCR, kLF}},
      {"trailing CR", {'a', kCR, kLF, kCR}},
      {"block edges", AtBlockEdges()},
      {"sparse", Damaged(1, 200000, 256)},
      {"dense", Damaged(2, 60000, 3)},
      {"middling", Damaged(3, 100000, 30)},
  };
  return cases;
}

// Both forms give what the bytes say, question by question.
TEST(PairSetTest, BothFormsAnswerAlike) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<std::size_t> expected = CandidatesOf(c.damaged);
    const PairSet bits(c.damaged, PairSet::Form::kBits);
    const PairSet offsets(c.damaged, PairSet::Form::kOffsets);
    EXPECT_FALSE(bits.keptAsOffsets());
    EXPECT_TRUE(offsets.keptAsOffsets());
    for (const PairSet* set : {&bits, &offsets}) {
      SCOPED_TRACE(set->keptAsOffsets() ? "offsets" : "bits");
      ASSERT_EQ(set->pairs(), expected.size());
      ASSERT_EQ(set->size(), c.damaged.size() - expected.size());
      EXPECT_EQ(set->doubledRuns(), CountPairs(c.damaged).doubledRuns);
      std::size_t next = 0;
      for (std::size_t pos = 0; pos <= set->size() + 2; ++pos) {
        while (next < expected.size() && expected[next] < pos) ++next;
        const bool candidate = next < expected.size() && expected[next] == pos;
        ASSERT_EQ(set->IsCandidate(pos), candidate) << "at " << pos;
        ASSERT_EQ(set->Rank(pos), pos >= set->size() ? expected.size() : next) << "at " << pos;
      }
      EXPECT_EQ(set->InSpan(0, set->size() + 10, static_cast<std::size_t>(-1)), expected);
    }
    // Spans and limits, and the bytes the decisions give.
    std::mt19937 random(7);
    PairSet bitsDecided(c.damaged, PairSet::Form::kBits);
    PairSet offsetsDecided(c.damaged, PairSet::Form::kOffsets);
    for (std::size_t k = 0; k < expected.size(); ++k) {
      const bool genuine = random() % 3 == 0;
      bitsDecided.SetGenuine(k, genuine);
      offsetsDecided.SetGenuine(k, genuine);
    }
    const std::size_t size = bits.size();
    for (int round = 0; round < 200; ++round) {
      const std::size_t a = size == 0 ? 0 : random() % (size + 1);
      const std::size_t b = size == 0 ? 0 : random() % (size + 1);
      const std::size_t limit = random() % 4 == 0 ? random() % 5 : static_cast<std::size_t>(-1);
      ASSERT_EQ(bits.InSpan(a, b, limit), offsets.InSpan(a, b, limit)) << a << ".." << b;
      ASSERT_EQ(bits.Count(a, b), offsets.Count(a, b)) << a << ".." << b;
      ASSERT_EQ(bitsDecided.GenuineIn(a, b), offsetsDecided.GenuineIn(a, b)) << a << ".." << b;
      ASSERT_EQ(bitsDecided.MaterializeDecided(std::min(a, b), std::max(a, b)),
                offsetsDecided.MaterializeDecided(std::min(a, b), std::max(a, b)));
    }
    const Bytes output = bitsDecided.Output(c.damaged);
    EXPECT_EQ(offsetsDecided.Output(c.damaged), output);
    EXPECT_EQ(offsetsDecided.MaterializeDecided(0, size), output);
    offsetsDecided.ReleasePlain();
    EXPECT_EQ(offsetsDecided.Output(c.damaged), output) << "the decisions outlive the plain bytes";
  }
}

// The smaller form is chosen: offsets where LFs are rare (MPEG audio),
// bits where they are many (text).
TEST(PairSetTest, ChoosesTheSmallerForm) {
  EXPECT_TRUE(PairSet(Damaged(4, 100000, 256)).keptAsOffsets());
  EXPECT_TRUE(PairSet(Bytes(1000, 'a')).keptAsOffsets());
  EXPECT_FALSE(PairSet(Damaged(5, 100000, 8)).keptAsOffsets());
  EXPECT_FALSE(PairSet(Bytes{kCR, kLF}).keptAsOffsets());
}

}  // namespace
}  // namespace quelvara::mp3
