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
    return e.end == damaged.size() && e.compressed == compressed && (e.crcUnknown || e.crc == crc) &&
           e.size == data.size();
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

Bytes RandomData(std::uint32_t seed, std::size_t size) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// The CR LF pairs whose CR `restored` keeps where `original` has a CR too:
// the copy is the original's length, and inflates to the data's length.
bool InflatesToItsLength(const Bytes& restored, std::size_t size) {
  z_stream z{};
  inflateInit2(&z, -15);
  Bytes out(size + 1);
  z.next_in = const_cast<Bytef*>(restored.data());
  z.avail_in = static_cast<uInt>(restored.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  const bool ok = rc == Z_STREAM_END && z.total_out == size && z.avail_in == 0;
  inflateEnd(&z);
  return ok;
}

Bytes Keeping(const Bytes& damaged, const std::vector<std::size_t>& kept) {
  Bytes out;
  std::size_t k = 0;
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    if (damaged[i] == 0x0D && i + 1 < damaged.size() && damaged[i + 1] == 0x0A) {
      while (k < kept.size() && kept[k] < i) ++k;
      if (k >= kept.size() || kept[k] != i) continue;
    }
    out.push_back(damaged[i]);
  }
  return out;
}

// Incompressible data goes into stored blocks: raw bytes behind a length,
// where a wrong choice shows only at the next block. Each block's length
// fixes how many of its pairs keep their CR; which ones is a guess where
// the count leaves a choice, and then the CRC-32 is not asked. Between
// blocks of text (Huffman-coded) the search still chooses by inflating.
TEST(DeflateSearch, StoredBlocksKeepTheCountTheirLengthsGive) {
  struct Layout {
    const char* what;
    std::size_t textBefore, random, textAfter;
  };
  const Layout layouts[] = {{"stored blocks only", 0, 300000, 0}, {"text, stored blocks, text", 400, 200000, 400}};
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.what);
    bool tried = false;
    for (std::uint32_t seed = 1; seed < 200 && !tried; ++seed) {
      Bytes data = layout.textBefore ? Content(seed, layout.textBefore) : Bytes();
      const Bytes random = RandomData(seed, layout.random);
      data.insert(data.end(), random.begin(), random.end());
      if (layout.textAfter) {
        const Bytes after = Content(seed + 500, layout.textAfter);
        data.insert(data.end(), after.begin(), after.end());
      }
      const Bytes stream = RawDeflate(data, 9, Z_DEFAULT_STRATEGY);
      if (CountCrLf(stream) < 3) continue;
      tried = true;
      std::vector<std::size_t> genuine;
      const Bytes leftAlone = LeaveAlone(stream, &genuine);
      const DeflateOutcome found = Search(leftAlone, data, stream.size(), std::int64_t{1} << 30);
      ASSERT_EQ(found.status, SearchStatus::kFound) << "seed " << seed;
      EXPECT_EQ(found.kept.size(), genuine.size());
      const Bytes restored = Keeping(leftAlone, found.kept);
      ASSERT_EQ(restored.size(), stream.size());
      EXPECT_TRUE(InflatesToItsLength(restored, data.size()));
      // Told as a guess exactly where the copy may differ.
      if (restored != stream) {
        EXPECT_TRUE(found.end.crcUnknown);
      }
      if (!found.end.crcUnknown) {
        EXPECT_EQ(restored, stream);
      }
      // Doubled: every pair's CR goes, and nothing is a guess.
      const DeflateOutcome doubled = Search(Double(stream), data, stream.size(), std::int64_t{1} << 30);
      ASSERT_EQ(doubled.status, SearchStatus::kFound);
      EXPECT_TRUE(doubled.kept.empty());
      EXPECT_FALSE(doubled.end.crcUnknown);
    }
    EXPECT_TRUE(tried) << "no seed gave a stream with three genuine pairs";
  }
}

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
