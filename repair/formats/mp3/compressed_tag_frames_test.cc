// Compressed tag frames are inflated only as far as a decision needs: each
// placement no further than the declared size, and not at all where every
// placement together would go past the frame's own bound.
#include "repair/formats/mp3/compressed_tag_frames.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "repair/testing/conversions.h"

namespace quelvara::mp3 {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Compressed(const Bytes& plain) {
  uLongf length = compressBound(plain.size());
  Bytes z(length);
  EXPECT_EQ(compress2(z.data(), &length, plain.data(), plain.size(), 9), Z_OK);
  z.resize(length);
  return z;
}

struct Outcome {
  std::optional<bool> settled;
  Bytes out;
  std::int64_t inflated = 0;
};

// Settles `content` (a frame's compressed content as the original held it)
// after left-alone damage, declared to inflate to `size`.
Outcome Settle(const Bytes& content, std::uint64_t size) {
  const Bytes damaged = testing::ConvertLeavingCrLf(content);
  PairSet pairs(damaged);
  SearchBudget budget(std::int64_t{1} << 40);
  Outcome o;
  o.settled = SettleInflated(pairs, 0, pairs.size(), content.size() - pairs.size(), size, budget);
  o.out = pairs.Output(damaged);
  o.inflated = budget.done(Work::kInflatedBytes);
  return o;
}

TEST(CompressedTagFramesTest, InflatingStopsAtTheDeclaredSizeAndTheFramesBound) {
  // Text with line ends whose compressed bytes hold CR LF pairs and bare
  // LFs, at most six in all (at most 20 placements).
  Bytes plain, z;
  for (std::uint32_t salt = 1; salt < 4000 && z.empty(); ++salt) {
    plain.clear();
    std::uint32_t x = salt;
    for (int i = 0; i < 800; ++i) {
      x = x * 1103515245u + 12345u;
      plain.push_back(static_cast<std::uint8_t>((x >> 16) % 7 == 0 ? '\n' : 'a' + (x >> 16) % 26));
    }
    const Bytes candidate = Compressed(plain);
    std::size_t pairs = 0, bare = 0;
    for (std::size_t i = 0; i < candidate.size(); ++i) {
      if (candidate[i] != 0x0A) continue;
      (i > 0 && candidate[i - 1] == 0x0D ? pairs : bare) += 1;
    }
    if (pairs >= 1 && bare >= 1 && pairs + bare <= 6) z = candidate;
  }
  ASSERT_FALSE(z.empty());
  const Outcome right = Settle(z, plain.size());
  ASSERT_TRUE(right.settled.has_value());
  EXPECT_TRUE(*right.settled);
  EXPECT_EQ(right.out, z);
  // A size declared short: no placement inflates past it by more than a byte.
  const Outcome shortSize = Settle(z, 100);
  EXPECT_FALSE(shortSize.settled.has_value());
  EXPECT_LE(shortSize.inflated, 20 * 101);
  // A bomb: 16 MiB of zeros in some 16 KB, four LFs after the stream, two
  // with a CR. Six placements of 16 MiB are far past the frame's bound: none
  // is inflated, and the frame is left to a guess (its caller places the count).
  Bytes bomb = Compressed(Bytes(16 << 20, 0));
  for (std::uint8_t b : {0x0D, 0x0A, 0x0A, 0x0D, 0x0A, 0x0A}) bomb.push_back(b);
  const Outcome bombed = Settle(bomb, 16 << 20);
  EXPECT_FALSE(bombed.settled.has_value());
  EXPECT_EQ(bombed.inflated, 0);
}

}  // namespace
}  // namespace quelvara::mp3
