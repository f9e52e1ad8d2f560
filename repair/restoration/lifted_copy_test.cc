// The lifted copy of an input whose CRs may have been taken out: a CR before
// every bare LF, undone exactly, and the check of a restorer's copy of it.
#include "repair/restoration/lifted_copy.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quelvara {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(LiftedCopyTest, PutsACrBeforeEveryBareLfAndUndoesItExactly) {
  const struct {
    const char* input;
    const char* lifted;
    std::vector<std::size_t> own;
  } cases[] = {
      {"", "", {}},
      {"abc", "abc", {}},
      {"\n", "\r\n", {}},
      {"a\nb\n", "a\r\nb\r\n", {}},
      {"a\r\nb\n", "a\r\nb\r\n", {1}},
      {"\r\n\n\r\r\n", "\r\n\r\n\r\r\n", {0, 5}},
      {"\n\n", "\r\n\r\n", {}},
      {"x\r", "x\r", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    LiftedCopy lifted = Lift(B(c.input));
    EXPECT_EQ(lifted.bytes, B(c.lifted));
    EXPECT_EQ(lifted.ownPairs, c.own);
    EXPECT_EQ(lifted.added, static_cast<std::int64_t>(lifted.bytes.size() - B(c.input).size()));
    EXPECT_EQ(Unlift(std::move(lifted)), B(c.input));
  }
  // Random bytes rich in CR and LF come back as they were.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    Bytes input(random() % 300);
    for (auto& b : input) b = "\r\nab"[random() % 4];
    LiftedCopy lifted = Lift(Bytes(input));
    for (std::size_t i = 0; i < lifted.bytes.size(); ++i) {
      if (lifted.bytes[i] == '\n') {
        ASSERT_TRUE(i > 0 && lifted.bytes[i - 1] == '\r');
      }
    }
    ASSERT_EQ(Unlift(std::move(lifted)), input);
  }
}

TEST(LiftedCopyTest, CountsTheCrsARestorationPutsBackAndRefusesAnyOtherChange) {
  // Input "a\nb\r\nc\n": lifted "a\r\nb\r\nc\r\n", its own pair at 4.
  const struct {
    const char* what;
    const char* restored;
    std::int64_t putBack;
  } cases[] = {
      {"the input as it was", "a\nb\r\nc\n", 0},
      {"one CR put back", "a\r\nb\r\nc\n", 1},
      {"two CRs put back", "a\r\nb\r\nc\r\n", 2},
      {"the input's own CR dropped", "a\nb\nc\n", -1},
      {"a CR put back, the own one dropped", "a\r\nb\nc\n", -1},
      {"another byte changed", "a\nB\r\nc\n", -1},
      {"a byte missing", "a\nb\r\nc", -1},
      {"a byte more", "a\nb\r\nc\nx", -1},
      {"a CR where there was no LF", "a\nb\r\r\nc\n", -1},
  };
  const LiftedCopy lifted = Lift(B("a\nb\r\nc\n"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CrsPutBack(lifted, B(c.restored)), c.putBack);
  }
}

}  // namespace
}  // namespace quelvara
