/*
 * Checks the MSB-first CRCs against fixed values and their own algebra, then the placement search
 * against exhaustive trial. Each random round builds a damaged stretch together with its answer:
 * the CRs marked genuine give the restored bytes, and their CRC is the target handed to both
 * searches. Seeds are fixed, so a failing round can be repeated.
 */
#include "repair/checksums/msb_crc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "repair/checksums/msb_crc_placement.h"

namespace quelvara::checksums {
namespace {

// Advances the caller's generator, so an added draw changes all the data that follows it.
std::vector<std::uint8_t> RandomBytes(std::mt19937& rng, std::size_t n) {
  std::vector<std::uint8_t> b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

TEST(MsbCrc, CheckValuesOfTheThreeCrcs) {
  const std::uint8_t* digits = reinterpret_cast<const std::uint8_t*>("123456789");
  EXPECT_EQ(FlacCrc8().Of(digits, 9), 0xF4u);
  EXPECT_EQ(FlacCrc16().Of(digits, 9), 0xFEE8u);
  // CRC-32/POSIX's check value without its final inversion.
  EXPECT_EQ(OggCrc32().Of(digits, 9), 0x765E7680u ^ 0xFFFFFFFFu);
}

TEST(MsbCrc, TermsOfStretchesPutTogether) {
  std::mt19937 rng(7);
  for (const MsbCrc* crc : {&FlacCrc8(), &FlacCrc16(), &OggCrc32()}) {
    // With n = 0 the second stretch is empty: its CRC is 0 and Shift must return the term
    // unchanged.
    for (std::size_t n : {0u, 1u, 5u, 300u}) {
      const std::vector<std::uint8_t> a = RandomBytes(rng, 37), b = RandomBytes(rng, n);
      std::vector<std::uint8_t> ab(a);
      ab.insert(ab.end(), b.begin(), b.end());
      EXPECT_EQ(crc->Of(ab.data(), ab.size()), crc->Shift(crc->Of(a.data(), a.size()), n) ^ crc->Of(b.data(), b.size()))
          << crc->width() << " " << n;
      // The byte table and the product with a power are separate routes to the same shift, so each
      // checks the other.
      std::uint32_t moved = crc->Of(a.data(), a.size());
      for (std::size_t i = 0; i < n; ++i) moved = crc->ShiftOneByte(moved);
      EXPECT_EQ(moved, crc->Shift(crc->Of(a.data(), a.size()), n));
    }
    // A message followed by its own CRC (big-endian) has CRC 0.
    std::vector<std::uint8_t> m = RandomBytes(rng, 50);
    const std::uint32_t c = crc->Of(m.data(), m.size());
    // Width 32 pushes shifts 24, 16, 8 and 0. Each byte must meet the register's top byte to
    // cancel it, so the order matters.
    for (int shift = crc->width() - 8; shift >= 0; shift -= 8) m.push_back(static_cast<std::uint8_t>(c >> shift));
    EXPECT_EQ(crc->Of(m.data(), m.size()), 0u);
  }
}

// Damaged stretches of random bytes with CR LF pairs, some genuine: the
// search finds the genuine ones, and counts every choice a brute force
// finds (up to 2).
TEST(MsbCrcPlacement, FindsTheGenuineCrsAsBruteForceDoes) {
  std::mt19937 rng(11);
  for (const MsbCrc* crc : {&FlacCrc16(), &OggCrc32(), &FlacCrc8()}) {
    for (int round = 0; round < 40; ++round) {
      const std::vector<std::uint8_t> prefix = RandomBytes(rng, rng() % 6);
      const std::size_t pairCount = 1 + rng() % 9;
      // Two CRs with no LF right after them: they belong to no pair and must survive every choice.
      std::vector<std::uint8_t> damaged = {0x21, 0x0D, 0x0D};
      std::vector<std::size_t> pairs, genuine;
      for (std::size_t p = 0; p < pairCount; ++p) {
        for (std::size_t k = rng() % 5; k > 0; --k) {
          std::uint8_t x = static_cast<std::uint8_t>(rng());
          // A stray CR or LF could form a pair missing from `pairs`, which CrcWithoutPairCrs would
          // drop but the tables would keep.
          damaged.push_back(x == 0x0D || x == 0x0A ? 0x55 : x);
        }
        // The size before the push is the CR's own index.
        pairs.push_back(damaged.size());
        if (rng() % 3 == 0) genuine.push_back(damaged.size());
        damaged.push_back(0x0D);
        damaged.push_back(0x0A);
      }
      damaged.push_back(0x44);
      std::vector<std::uint8_t> original(prefix);
      for (std::size_t i = 0; i < damaged.size(); ++i) {
        const bool pairCr = std::find(pairs.begin(), pairs.end(), i) != pairs.end();
        if (pairCr && std::find(genuine.begin(), genuine.end(), i) == genuine.end()) continue;
        original.push_back(damaged[i]);
      }
      const std::uint32_t target = crc->Of(original.data(), original.size());
      // Brute force over every subset of the same size.
      int brute = 0;
      // Bit p of `mask` keeps the CR of pairs[p]. Only masks with the genuine count matter, since
      // Find searches one count at a time.
      for (std::uint32_t mask = 0; mask < (1u << pairCount); ++mask) {
        if (static_cast<std::size_t>(__builtin_popcount(mask)) != genuine.size()) continue;
        std::vector<std::uint8_t> m(prefix);
        std::size_t p = 0;
        for (std::size_t i = 0; i < damaged.size(); ++i) {
          if (p < pairCount && i == pairs[p]) {
            // p moves on whether or not the CR is kept; the LF is pushed by the next round of the
            // loop.
            if ((mask >> p++) & 1) m.push_back(0x0D);
            continue;
          }
          m.push_back(damaged[i]);
        }
        if (crc->Of(m.data(), m.size()) == target) ++brute;
      }
      // 9 is the largest pairCount drawn, so no genuine count falls outside the tables.
      const MsbCrcPlacements placements(*crc, prefix, damaged, 0, damaged.size(), pairs, 9);
      // At most 126 choices exist (4 or 5 of 9 pairs), far below the allowance.
      const MsbCrcPlacement found = placements.Find(genuine.size(), target, 1 << 20);
      EXPECT_FALSE(found.exhausted);
      // Find stops at its second match by default, hence the cap of 2.
      EXPECT_EQ(found.found, std::min(brute, 2)) << crc->width() << " round " << round;
      if (genuine.empty()) {
        EXPECT_EQ(CrcWithoutPairCrs(*crc, crc->Of(prefix.data(), prefix.size()), damaged, 0, damaged.size()),
                  target);
      }
      // The genuine set always matches, so brute is at least 1. With more matches, likely for
      // CRC-8, the first one found may be another set.
      if (brute == 1) {
        EXPECT_EQ(found.kept, genuine);
      }
    }
  }
}

TEST(MsbCrcPlacement, StopsAtItsAllowance) {
  std::vector<std::uint8_t> damaged;
  std::vector<std::size_t> pairs;
  for (int i = 0; i < 30; ++i) {
    // Each unit is three bytes, so the CRs stand at 0, 3, 6 and so on up to 87.
    pairs.push_back(damaged.size());
    damaged.insert(damaged.end(), {0x0D, 0x0A, 0x31});
  }
  const MsbCrcPlacements placements(FlacCrc16(), {}, damaged, 0, damaged.size(), pairs, 15);
  // Keeping 15 of 30 gives 155117520 choices. The search reports exhaustion only if fewer than two
  // of the first 1000 hit the target, as a second match would end it earlier.
  const MsbCrcPlacement found = placements.Find(15, 0x1234, 1000);
  EXPECT_TRUE(found.exhausted);
  // `tried` is raised before it is compared, so the choice that breaks the allowance is counted
  // too.
  EXPECT_LE(found.tried, 1001);
  // A count above the tabled most finds nothing.
  EXPECT_EQ(placements.Find(16, 0, 1 << 20).found, 0);
}

}  // namespace
}  // namespace quelvara::checksums
