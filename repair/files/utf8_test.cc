#include "repair/files/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace quelvara {
namespace {

TEST(Utf8Test, WholeValidSequencesAreCharactersAndAnythingElseIsOneByteEach) {
  const struct {
    std::string text;
    std::size_t characters;
    bool valid;
  } cases[] = {
      {"", 0, true},
      {"tema.mp3", 8, true},
      {"cançó", 5, true},
      {"\xe2\x82\xac", 1, true},          // €
      {"\xf0\x9f\x8e\xb5", 1, true},      // a four-byte character
      {"\xff", 1, false},
      {"a\x80" "b", 3, false},            // a stray continuation byte
      {"\xc3", 1, false},                 // cut short at the end
      {"\xc3(", 2, false},                // cut short by another byte
      {"\xc0\xaf", 2, false},             // overlong
      {"\xe0\x80\xaf", 3, false},         // overlong
      {"\xed\xa0\x80", 3, false},         // a surrogate
      {"\xf4\x90\x80\x80", 4, false},     // past U+10FFFF
      {"\xf5\x80\x80\x80", 4, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8Characters(c.text), c.characters) << c.text;
    EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
  }
  EXPECT_EQ(Utf8SequenceLength("\xe2\x82\xac!", 0), 3u);
  EXPECT_EQ(Utf8SequenceLength("\xe2\x82\xac!", 1), 0u);
  EXPECT_EQ(Utf8CharacterLength("\xe2\x82\xac!", 1), 1u);
  EXPECT_EQ(Utf8SequenceLength("\xe2\x82\xac!", 3), 1u);
}

}  // namespace
}  // namespace quelvara
