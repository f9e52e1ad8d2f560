// The CR LF pair helpers of the picture restorers: each against a table of
// cases worked out by hand, and the pair positions, the stretch search and
// the field readings also against a brute force over every short input made
// of CR, LF and one other byte.
#include "repair/plain/crlf_pairs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "repair/plain/crlf.h"

namespace quelvara {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Positions = std::vector<std::size_t>;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string Show(const Bytes& b) {
  std::string s;
  for (std::uint8_t c : b) s += c == kCR ? std::string("\\r") : c == kLF ? std::string("\\n") : std::string(1, c);
  return s;
}

// Every input of up to `longest` bytes, each a CR, an LF or an 'x'.
std::vector<Bytes> EveryShortInput(std::size_t longest) {
  std::vector<Bytes> all{Bytes{}};
  std::vector<Bytes> last{Bytes{}};
  for (std::size_t length = 1; length <= longest; ++length) {
    std::vector<Bytes> next;
    for (const Bytes& b : last) {
      for (std::uint8_t c : {kCR, kLF, std::uint8_t{'x'}}) {
        Bytes longer = b;
        longer.push_back(c);
        next.push_back(longer);
      }
    }
    all.insert(all.end(), next.begin(), next.end());
    last.swap(next);
  }
  return all;
}

TEST(CrLfPairPositions, TableOfInputs) {
  const struct {
    std::string input;
    Positions pairs;
  } kCases[] = {
      {"", {}},
      {"\r", {}},
      {"\n", {}},
      {"\n\r", {}},
      {"\r\n", {0}},
      {"a\r\nb", {1}},
      {"\r\r\n", {1}},
      {"\r\n\r\n", {0, 2}},
      {"\r\n\n\r", {0}},
      {"x\r\r\n\r\nx\r", {2, 4}},
      {"\r\r\r\n\n\n\r\n", {2, 6}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(CrLfPairPositions(B(c.input)), c.pairs) << Show(B(c.input));
  }
}

TEST(CrLfPairPositions, EveryShortInputAgreesWithIsCrLfAtAndCountPairs) {
  for (const Bytes& b : EveryShortInput(7)) {
    Positions expected;
    for (std::size_t i = 0; i < b.size(); ++i) {
      if (IsCrLfAt(b, i)) expected.push_back(i);
    }
    const Positions pairs = CrLfPairPositions(b);
    ASSERT_EQ(pairs, expected) << Show(b);
    ASSERT_EQ(static_cast<std::int64_t>(pairs.size()), CountPairs(b).pairs) << Show(b);
  }
}

TEST(FirstPairAtOrAfter, EveryPositionOfEveryShortInput) {
  for (const Bytes& b : EveryShortInput(7)) {
    const Positions pairs = CrLfPairPositions(b);
    for (std::size_t position = 0; position <= b.size() + 1; ++position) {
      std::size_t expected = 0;
      while (expected < pairs.size() && pairs[expected] < position) ++expected;
      ASSERT_EQ(FirstPairAtOrAfter(pairs, position), expected) << Show(b) << " at " << position;
    }
  }
}

TEST(PairsInsideStretch, TableOfStretches) {
  // "a\r\nb\r\n\r\nc": pairs at 1, 4 and 6.
  const Bytes b = B("a\r\nb\r\n\r\nc");
  const Positions pairs = CrLfPairPositions(b);
  ASSERT_EQ(pairs, (Positions{1, 4, 6}));
  const struct {
    std::size_t from, restored, pairsInside;
  } kCases[] = {
      {0, 0, 0}, {0, 1, 0},  // "a", the pair at 1 right after it
      {0, 2, 1},             // "a\r\n"
      {0, 3, 1},             // "a\r\nb"
      {0, 4, 2}, {0, 5, 3}, {0, 6, 3},
      {0, 7, 3},             // past the input's end: every pair left
      {2, 1, 0},             // the LF at 2 alone
      {3, 1, 0}, {3, 2, 1}, {3, 3, 2},
      {5, 1, 0}, {5, 2, 1},
      {7, 1, 0}, {9, 0, 0}, {9, 3, 0},
  };
  for (const auto& c : kCases) {
    const std::size_t first = FirstPairAtOrAfter(pairs, c.from);
    EXPECT_EQ(PairsInsideStretch(pairs, first, c.from + c.restored), c.pairsInside)
        << "from " << c.from << ", " << c.restored << " bytes";
  }
}

TEST(PairsInsideStretch, EveryStretchOfEveryShortInputAgreesWithAWalk) {
  for (const Bytes& b : EveryShortInput(8)) {
    const Positions pairs = CrLfPairPositions(b);
    for (std::size_t q = 0; q <= b.size(); ++q) {
      const std::size_t first = FirstPairAtOrAfter(pairs, q);
      for (std::size_t n = 0; n <= b.size() - q + 2; ++n) {
        const std::size_t need = q + n;
        const std::size_t m = PairsInsideStretch(pairs, first, need);
        // The definition, tried for every count.
        std::size_t smallest = 0;
        while (first + smallest < pairs.size() && pairs[first + smallest] - smallest < need) ++smallest;
        ASSERT_EQ(m, smallest) << Show(b) << " from " << q << ", " << n << " bytes";
        // The walk: each pair's CR dropped, until n bytes are out (no pair past the input's end).
        std::size_t at = q, out = 0, dropped = 0;
        while (out < n) {
          if (IsCrLfAt(b, at)) {
            ++dropped;
          } else {
            ++out;
          }
          ++at;
        }
        ASSERT_EQ(m, dropped) << Show(b) << " from " << q << ", " << n << " bytes";
        ASSERT_EQ(need + m, at) << Show(b) << " from " << q << ", " << n << " bytes";
        if (at <= b.size()) {
          Bytes restored;
          AppendWithoutPairCrs(b, q, at, restored);
          ASSERT_EQ(restored.size(), n) << Show(b) << " from " << q << ", " << n << " bytes";
        }
      }
    }
  }
}

TEST(AppendKeepingCrs, TableOfStretchesBuiltByHand) {
  const struct {
    std::string input;
    std::size_t from, to;
    Positions kept;
    std::string expected;
  } kCases[] = {
      {"", 0, 0, {}, ""},
      {"ab", 0, 2, {}, "ab"},
      {"a\r\nb\r\nc", 0, 7, {}, "a\nb\nc"},
      {"a\r\nb\r\nc", 0, 7, {1}, "a\r\nb\nc"},
      {"a\r\nb\r\nc", 0, 7, {4}, "a\nb\r\nc"},
      {"a\r\nb\r\nc", 0, 7, {1, 4}, "a\r\nb\r\nc"},
      {"a\r\nb\r\nc", 2, 6, {}, "\nb\n"},
      {"a\r\nb\r\nc", 2, 6, {4}, "\nb\r\n"},
      {"a\r\nb\r\nc", 3, 5, {4}, "b\r"},          // the kept CR ends the stretch
      {"a\r\nb\r\nc", 3, 5, {}, "b"},             // judged on the whole: the CR at 4 goes
      {"\r\r\n", 0, 3, {}, "\r\n"},
      {"\r\r\n", 0, 3, {1}, "\r\r\n"},
      {"\r\n\r\n\r\n", 0, 6, {0, 4}, "\r\n\n\r\n"},
      {"\r\n\r\n\r\n", 0, 6, {0, 2, 4}, "\r\n\r\n\r\n"},
      {"x\r", 0, 2, {}, "x\r"},                   // a CR alone is no pair
  };
  for (const auto& c : kCases) {
    Bytes out = B("<");  // appended to, not replaced
    AppendKeepingCrs(B(c.input), c.from, c.to, c.kept, out);
    EXPECT_EQ(Show(out), Show(B("<" + c.expected))) << Show(B(c.input)) << " [" << c.from << ", " << c.to << ")";
    // The same CRs named by their index among the input's pairs.
    const Positions pairs = CrLfPairPositions(B(c.input));
    Positions indices;
    for (std::size_t cr : c.kept) indices.push_back(FirstPairAtOrAfter(pairs, cr));
    Bytes byIndex;
    AppendKeepingCrs(B(c.input), c.from, c.to, indices, byIndex, [&](std::size_t i) { return pairs[i]; });
    EXPECT_EQ(Show(byIndex), Show(B(c.expected))) << Show(B(c.input)) << " [" << c.from << ", " << c.to << ")";
  }
}

// A reading as (bytes, end, CRs kept), to compare readings whole.
using Read = std::tuple<Bytes, std::size_t, Positions>;

Read AsRead(const FieldReading& r, std::size_t size) {
  return {Bytes(r.bytes.begin(), r.bytes.begin() + size), r.end,
          Positions(r.genuineAt.begin(), r.genuineAt.begin() + r.genuine)};
}

TEST(ReadFixedField, TableOfReadingsInOrder) {
  const struct {
    std::string input;
    std::size_t at, size;
    std::vector<std::tuple<std::string, std::size_t, Positions>> readings;
  } kCases[] = {
      {"AB", 0, 2, {{"AB", 2, {}}}},
      {"A", 0, 2, {}},                                  // the input ends inside the field
      {"xAB", 1, 2, {{"AB", 3, {}}}},
      {"\r\n", 0, 2, {{"\r\n", 2, {0}}}},               // only the CR kept fills it
      {"\r\n\r\nX", 0, 2, {{"\r\n", 2, {0}}, {"\n\r", 3, {2}}, {"\n\n", 4, {}}}},
      {"A\r\nB", 0, 2, {{"A\r", 2, {1}}, {"A\n", 3, {}}}},
      {"\r\r\nA", 0, 3, {{"\r\r\n", 3, {1}}, {"\r\nA", 4, {}}}},
      {"AB\r\n", 0, 2, {{"AB", 2, {}}}},               // the pair after the field is not read
      {"\r\nAB", 1, 2, {{"\nA", 3, {}}}},               // an LF at `at` is a byte of its own
      {"AB", 1, 0, {{"", 1, {}}}},
  };
  for (const auto& c : kCases) {
    std::vector<Read> expected;
    for (const auto& [bytes, end, kept] : c.readings) expected.emplace_back(B(bytes), end, kept);
    std::vector<Read> got;
    for (const FieldReading& r : ReadFixedField(B(c.input), c.at, c.size)) got.push_back(AsRead(r, c.size));
    EXPECT_EQ(got, expected) << Show(B(c.input)) << " at " << c.at << ", " << c.size << " bytes";
  }
}

// The bytes a reading may hold under each filter of the brute force below:
// any; no CR after the first byte; no LF anywhere.
enum class Filter { kAnyByte, kNoLaterCr, kNoLf };

bool Fits(Filter filter, std::size_t index, std::uint8_t c) {
  switch (filter) {
    case Filter::kAnyByte: return true;
    case Filter::kNoLaterCr: return index == 0 || c != kCR;
    case Filter::kNoLf: return c != kLF;
  }
  return false;
}

TEST(ReadFixedField, EveryShortInputAgreesWithEverySetOfKeptCrs) {
  for (const Bytes& b : EveryShortInput(7)) {
    const Positions pairs = CrLfPairPositions(b);
    for (std::size_t at = 0; at <= b.size(); ++at) {
      for (std::size_t size = 0; size <= 5; ++size) {
        for (const Filter filter : {Filter::kAnyByte, Filter::kNoLaterCr, Filter::kNoLf}) {
          // By brute force: every end and every set of kept CRs before it whose
          // output is `size` bytes, the CR of a pair right before the end kept.
          std::vector<Read> expected;
          for (std::size_t end = at; end <= b.size(); ++end) {
            Positions inside;
            for (std::size_t cr : pairs) {
              if (cr >= at && cr < end) inside.push_back(cr);
            }
            for (std::size_t set = 0; set < (std::size_t{1} << inside.size()); ++set) {
              Positions kept;
              for (std::size_t i = 0; i < inside.size(); ++i) {
                if (set & (std::size_t{1} << i)) kept.push_back(inside[i]);
              }
              if (end > at && IsCrLfAt(b, end - 1) && !std::binary_search(kept.begin(), kept.end(), end - 1)) continue;
              Bytes out;
              AppendKeepingCrs(b, at, end, kept, out);
              if (out.size() != size) continue;
              bool fits = true;
              for (std::size_t i = 0; i < size; ++i) fits = fits && Fits(filter, i, out[i]);
              if (fits) expected.emplace_back(out, end, kept);
            }
          }
          std::vector<Read> got;
          const auto fits = [filter](std::size_t index, std::uint8_t c) { return Fits(filter, index, c); };
          for (const FieldReading& r : ReadFixedField(b, at, size, fits)) got.push_back(AsRead(r, size));
          if (filter == Filter::kAnyByte) {
            std::vector<Read> plain;
            for (const FieldReading& r : ReadFixedField(b, at, size)) plain.push_back(AsRead(r, size));
            ASSERT_EQ(plain, got) << Show(b);
          }
          std::sort(expected.begin(), expected.end());
          std::sort(got.begin(), got.end());
          ASSERT_EQ(got, expected) << Show(b) << " at " << at << ", " << size << " bytes, filter "
                                   << static_cast<int>(filter);
        }
      }
    }
  }
}

TEST(ReadBigEndian, TableOfNumbers) {
  const struct {
    std::vector<std::uint8_t> bytes;  // read from offset 1
    std::uint16_t sixteen;
    std::uint32_t thirtyTwo;
  } kCases[] = {
      {{0xAA, 0x00, 0x00, 0x00, 0x00, 0xBB}, 0x0000, 0x00000000},
      {{0xAA, 0x12, 0x34, 0x56, 0x78, 0xBB}, 0x1234, 0x12345678},
      {{0xAA, 0x00, 0x0D, 0x00, 0x01, 0xBB}, 0x000D, 0x000D0001},
      {{0xAA, 0xFF, 0x00, 0x00, 0x00, 0xBB}, 0xFF00, 0xFF000000},
      {{0xAA, 0x89, 0x50, 0x4E, 0x47, 0xBB}, 0x8950, 0x89504E47},
      {{0xAA, 0xFF, 0xFF, 0xFF, 0xFE, 0xBB}, 0xFFFF, 0xFFFFFFFE},
      {{0xAA, 0x00, 0x00, 0x00, 0xFF, 0xBB}, 0x0000, 0x000000FF},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ReadBigEndian16(c.bytes.data() + 1), c.sixteen);
    EXPECT_EQ(ReadBigEndian32(c.bytes.data() + 1), c.thirtyTwo);
  }
}

}  // namespace
}  // namespace quelvara
