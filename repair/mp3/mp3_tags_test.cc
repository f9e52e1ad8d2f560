// Tag frames and items settled one by one from their declared sizes.
#include "repair/mp3/mp3_tags.h"
#include "repair/testing/conversions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quelvara::mp3 {
namespace {

// The damaging conversions and the plain repair (repair/testing/conversions.h).
constexpr auto& UnixToDos = testing::ConvertLeavingCrLf;

using Bytes = std::vector<std::uint8_t>;

void Append(Bytes& to, const std::string& s) { to.insert(to.end(), s.begin(), s.end()); }

// Each byte carries 7 bits, highest first, so its top bit stays clear: 235 becomes 00 00 01 6B, as
// 1 * 128 + 107 = 235. Bits past the 28th are dropped.
Bytes Syncsafe(std::uint32_t v) {
  return {static_cast<std::uint8_t>((v >> 21) & 0x7F), static_cast<std::uint8_t>((v >> 14) & 0x7F),
          static_cast<std::uint8_t>((v >> 7) & 0x7F), static_cast<std::uint8_t>(v & 0x7F)};
}

// An ID3v2.4 frame: its size syncsafe, so 200 is stored 01 48, not 00 C8.
Bytes V24Frame(const std::string& id, const std::string& text) {
  Bytes f(id.begin(), id.end());
  // The declared size counts the encoding byte 3 as well as the text, but not the frame's own
  // 10-byte header.
  const Bytes size = Syncsafe(static_cast<std::uint32_t>(text.size() + 1));
  f.insert(f.end(), size.begin(), size.end());
  f.insert(f.end(), {0, 0, 3});
  Append(f, text);
  return f;
}

struct Settled {
  Bytes out;
  TagTally tally;
};

// Damages the original, lets `settle` decide on the pairs and rebuilds the bytes from those
// decisions. `pairs.size()` is the length with the CR of each pair taken out, so `genuine` is the
// number of CRs to give back.
template <typename Settle>
Settled SettleDamaged(const Bytes& original, Settle settle) {
  const Bytes damaged = UnixToDos(original);
  PairSet pairs(damaged);
  const std::size_t genuine = original.size() - pairs.size();
  TagTally tally;
  settle(pairs, genuine, tally);
  return {pairs.Output(damaged), tally};
}

TEST(Mp3TagsTest, Id3v24FramesAreSettledOneByOneWithSyncsafeSizes) {
  Bytes frames = V24Frame("TIT2", "a\r\nb" + std::string(195, 'x'));
  const Bytes second = V24Frame("TPE1", "c\nd\r\ne");
  frames.insert(frames.end(), second.begin(), second.end());
  Bytes tag = {'I', 'D', '3', 4, 0, 0};
  // The size covers both frames and the padding but not the 10-byte tag header: 210 + 17 + 8 =
  // 235. No size byte here is 0x0A, which the damage would turn into one more pair.
  const Bytes size = Syncsafe(static_cast<std::uint32_t>(frames.size() + 8));
  tag.insert(tag.end(), size.begin(), size.end());
  tag.insert(tag.end(), frames.begin(), frames.end());
  tag.insert(tag.end(), 8, 0);  // padding
  SearchBudget budget(1 << 20);
  const Settled s = SettleDamaged(tag, [&](PairSet& pairs, std::size_t genuine, TagTally& tally) {
    const auto header = Id3v2At(pairs, 0);
    ASSERT_TRUE(header);
    SettleId3v2(pairs, *header, 0, pairs.size(), genuine, Mp3RestoreHooks{}, budget, tally);
  });
  // TIT2 (read with its syncsafe size, 200 and not 328) comes back exact;
  // the copy has the tag's size.
  ASSERT_EQ(s.out.size(), tag.size());
  // Compares only the tag header and TIT2: TPE1 may get its CR at the other LF, which leaves the
  // length the same.
  EXPECT_TRUE(std::equal(tag.begin(), tag.begin() + 10 + 210, s.out.begin()));
  EXPECT_EQ(s.tally.units.count, 2);
  // TPE1 holds two pairs and lost one CR: which one is open.
  EXPECT_EQ(s.tally.units.certain, 1);
  EXPECT_EQ(s.tally.units.guessed, 1);
}

TEST(Mp3TagsTest, ApeItemsDeclareTheirSizes) {
  auto le = [](std::uint32_t v) {
    return Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                 static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  };
  Bytes items;
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"Title", "one\r\ntwo"},
                                   {"Artist", "a\nb"}}) {
    const Bytes size = le(static_cast<std::uint32_t>(value.size()));
    items.insert(items.end(), size.begin(), size.end());
    items.insert(items.end(), 4, 0);
    Append(items, key);
    items.push_back(0);
    Append(items, value);
  }
  auto block = [&](bool header) {
    Bytes b;
    Append(b, "APETAGEX");
    // The size field takes in the items and the 32-byte footer but not the header: 22 + 18 + 32 =
    // 72.
    for (std::uint32_t v : {2000u, static_cast<std::uint32_t>(items.size() + 32), 2u,
                            0x80000000u | (header ? 0x20000000u : 0u)}) {
      const Bytes f = le(v);
      b.insert(b.end(), f.begin(), f.end());
    }
    b.insert(b.end(), 8, 0);
    return b;
  };
  Bytes tag = block(true);
  tag.insert(tag.end(), items.begin(), items.end());
  const Bytes footer = block(false);
  tag.insert(tag.end(), footer.begin(), footer.end());
  SearchBudget budget(1 << 20);
  const Settled s = SettleDamaged(tag, [&](PairSet& pairs, std::size_t genuine, TagTally& tally) {
    SettleApe(pairs, 0, pairs.size(), genuine, budget, tally);
  });
  // Title declares 8 bytes and has 7 without its CR, while Artist declares 3 and has 3, so the one
  // CR can only go to Title.
  EXPECT_EQ(s.out, tag);
  EXPECT_EQ(s.tally.units.count, 2);
  EXPECT_EQ(s.tally.units.guessed, 0);
}

TEST(Mp3TagsTest, Id3v1FieldsThatStayPaddedSettleTheChoice) {
  Bytes tag = {'T', 'A', 'G'};
  Bytes field(30, 0);
  const std::string title = "a\r\nb", artist = "c\nd";
  std::copy(title.begin(), title.end(), field.begin());
  tag.insert(tag.end(), field.begin(), field.end());
  // Without this the title's 'b' at index 3 would stay behind the shorter artist text.
  std::fill(field.begin(), field.end(), 0);
  std::copy(artist.begin(), artist.end(), field.begin());
  tag.insert(tag.end(), field.begin(), field.end());
  tag.resize(128, 0);
  const Settled s = SettleDamaged(tag, [&](PairSet& pairs, std::size_t genuine, TagTally& tally) {
    SettleId3v1(pairs, 0, pairs.size(), genuine, tally);
  });
  // With its CR out the title field is 29 bytes, so the artist's 'c' slips into the title's last
  // byte, behind the zeros. Only a CR given to the title moves it back to its own field.
  EXPECT_EQ(s.out, tag);
  EXPECT_EQ(s.tally.units.certain, 1);
}

}  // namespace
}  // namespace quelvara::mp3
