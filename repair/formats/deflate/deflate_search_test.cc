// The inflate-guided search on raw deflate streams made by zlib at several
// levels and strategies, chosen to hold genuine CR LF pairs, damaged both
// ways; on a stream with a wrong byte; and with too small an allowance.
#include "repair/formats/deflate/deflate_search.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "repair/plain/crlf_pairs.h"

namespace quelvara::archive {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Text lines, some with CR LF and some with LF, and random bytes.
Bytes Content(std::uint32_t seed, std::size_t lines) {
  std::mt19937 rng(seed);
  Bytes out;
  for (std::size_t i = 0; i < lines; ++i) {
    const std::string line = "line " + std::to_string(rng() % 1000) + " of the text";
    out.insert(out.end(), line.begin(), line.end());
    if (rng() % 3 == 0) out.push_back(0x0D);
    out.push_back(0x0A);
    if (rng() % 4 == 0) {
      for (int k = 0; k < 40; ++k) out.push_back(static_cast<std::uint8_t>(rng()));
    }
  }
  return out;
}

Bytes RawDeflate(const Bytes& data, int level, int strategy) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
  Bytes out(deflateBound(&z, data.size()));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The conversion that leaves CR LF alone; `genuine` gets the damaged CR
// positions of the original's pairs.
Bytes LeaveAlone(const Bytes& in, std::vector<std::size_t>* genuine) {
  Bytes out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == 0x0A && (i == 0 || in[i - 1] != 0x0D)) out.push_back(0x0D);
    if (in[i] == 0x0A && i > 0 && in[i - 1] == 0x0D && genuine) genuine->push_back(out.size() - 1);
    out.push_back(in[i]);
  }
  return out;
}

Bytes Double(const Bytes& in) {
  Bytes out;
  for (std::uint8_t b : in) {
    if (b == 0x0A) out.push_back(0x0D);
    out.push_back(b);
  }
  return out;
}

std::size_t CountCrLf(const Bytes& b) { return CrLfPairPositions(b).size(); }

DeflateOutcome Search(const Bytes& damaged, const Bytes& data, std::size_t compressed, std::int64_t allowanceBytes) {
  const std::vector<std::size_t> pairs = CrLfPairPositions(damaged);
  const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
  DeflateQuery query;
  query.bytes = damaged;
  query.pairs = pairs;
  query.start = 0;
  query.limit = damaged.size();
  query.accept = [&](const StreamEnd& e) {
    return e.end == damaged.size() && e.compressed == compressed && e.crc == crc && e.size == data.size();
  };
  InflateAllowance allowance(allowanceBytes);
  return SearchDeflate(query, allowance);
}

struct Case {
  int level;
  int strategy;
  std::size_t minGenuine;
};

class DeflateSearchCases : public ::testing::TestWithParam<Case> {};

TEST_P(DeflateSearchCases, GivesBackExactlyTheGenuineCrsOfEitherDamage) {
  const Case c = GetParam();
  // The first seed whose stream holds enough genuine pairs.
  for (std::uint32_t seed = 1; seed < 400; ++seed) {
    const Bytes data = Content(seed, 300);
    const Bytes stream = RawDeflate(data, c.level, c.strategy);
    const std::size_t genuine = CountCrLf(stream);
    if (genuine < c.minGenuine || genuine > c.minGenuine + 1) continue;
    std::vector<std::size_t> expected;
    const Bytes leftAlone = LeaveAlone(stream, &expected);
    const DeflateOutcome found = Search(leftAlone, data, stream.size(), std::int64_t{1} << 30);
    ASSERT_EQ(found.status, SearchStatus::kFound) << "seed " << seed;
    EXPECT_EQ(found.kept, expected) << "seed " << seed;
    EXPECT_EQ(found.end.compressed, stream.size());
    // Doubled: every pair's CR goes; the plain reading is exact.
    const DeflateOutcome doubled = Search(Double(stream), data, stream.size(), std::int64_t{1} << 30);
    ASSERT_EQ(doubled.status, SearchStatus::kFound);
    EXPECT_TRUE(doubled.kept.empty());
    return;
  }
  FAIL() << "no seed made a stream with " << c.minGenuine << " genuine pairs";
}

INSTANTIATE_TEST_SUITE_P(LevelsAndStrategies, DeflateSearchCases,
                         ::testing::Values(Case{1, Z_DEFAULT_STRATEGY, 1}, Case{6, Z_DEFAULT_STRATEGY, 1},
                                           Case{9, Z_DEFAULT_STRATEGY, 2}, Case{6, Z_FILTERED, 1},
                                           Case{6, Z_HUFFMAN_ONLY, 1}, Case{6, Z_RLE, 1}));

TEST(DeflateSearch, AStreamWithAWrongByteIsNotFoundAndASmallAllowanceRunsOut) {
  for (std::uint32_t seed = 1; seed < 400; ++seed) {
    const Bytes data = Content(seed, 200);
    Bytes stream = RawDeflate(data, 6, Z_DEFAULT_STRATEGY);
    if (CountCrLf(stream) != 1) continue;
    const Bytes leftAlone = LeaveAlone(stream, nullptr);
    EXPECT_EQ(Search(leftAlone, data, stream.size(), 1000).status, SearchStatus::kExhausted);
    // A byte changed in the middle: no placement gives the CRC back.
    Bytes corrupt = leftAlone;
    corrupt[corrupt.size() / 2] ^= 0x20;
    const DeflateOutcome found = Search(corrupt, data, stream.size(), std::int64_t{1} << 26);
    EXPECT_NE(found.status, SearchStatus::kFound);
    return;
  }
  FAIL() << "no seed made a stream with one genuine pair";
}

}  // namespace
}  // namespace quelvara::archive
