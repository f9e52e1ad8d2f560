#include "repair/formats/mp3/crc_value_relax.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace quelvara::mp3 {
namespace {

struct Arrays {
  std::vector<std::uint32_t> from, to;
  std::vector<std::uint8_t> pick;
};

// Costs as the joint choice has them: many unreached, many ties between
// from[w ^ d] + step and to[w], and values near the largest cost.
Arrays RandomArrays(unsigned seed) {
  std::mt19937 random(seed);
  Arrays a;
  a.from.resize(65536);
  a.to.resize(65536);
  a.pick.resize(65536);
  for (std::size_t w = 0; w < 65536; ++w) {
    const unsigned kind = random() % 8;
    a.from[w] = kind == 0 ? kUnreachedValue : kind < 4 ? random() % 16 : random() % (1u << 30);
    const unsigned other = random() % 8;
    a.to[w] = other == 0 ? kUnreachedValue : other < 4 ? random() % 24 : random() % (1u << 30);
    a.pick[w] = static_cast<std::uint8_t>(random());
  }
  return a;
}

// What the step means, value by value.
void Reference(Arrays& a, std::uint16_t d, std::uint32_t step, std::uint8_t alternative,
               std::size_t begin, std::size_t end) {
  for (std::size_t w = begin; w < end; ++w) {
    const std::uint32_t c = a.from[w ^ d];
    if (c != kUnreachedValue && c + step < a.to[w]) {
      a.to[w] = c + step;
      a.pick[w] = alternative;
    }
  }
}

// Every form gives the reference's arrays, for every order of lanes
// (d's low bits), whole and over a range.
TEST(CrcValueRelaxTest, EveryFormGivesTheSameArrays) {
  std::vector<std::pair<const char*, RelaxValuesFn>> forms = {{"portable", RelaxValuesPortable}};
  if (RelaxValuesAvx2() != nullptr) forms.emplace_back("avx2", RelaxValuesAvx2());
  forms.emplace_back("best", RelaxValuesBest());
  const std::uint16_t ds[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 15, 16, 0x1234, 0x8001, 0xFFFF, 0xFFF8};
  const std::uint32_t steps[] = {0, 1, 7, 1u << 20};
  unsigned seed = 1;
  for (const std::uint16_t d : ds) {
    for (const std::uint32_t step : steps) {
      const Arrays start = RandomArrays(seed++);
      Arrays expected = start;
      Reference(expected, d, step, 42, 0, 65536);
      Arrays partial = start;
      Reference(partial, d, step, 42, 8192, 16384);
      for (const auto& [name, relax] : forms) {
        SCOPED_TRACE(testing::Message() << name << " d=" << d << " step=" << step);
        Arrays got = start;
        relax(got.from.data(), got.to.data(), got.pick.data(), d, step, 42, 0, 65536);
        EXPECT_EQ(got.to, expected.to);
        EXPECT_EQ(got.pick, expected.pick);
        got = start;
        relax(got.from.data(), got.to.data(), got.pick.data(), d, step, 42, 8192, 16384);
        EXPECT_EQ(got.to, partial.to);
        EXPECT_EQ(got.pick, partial.pick);
      }
    }
  }
}

}  // namespace
}  // namespace quelvara::mp3
