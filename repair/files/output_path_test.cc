#include "repair/files/output_path.h"

#include <gtest/gtest.h>

namespace quelvara {
namespace {

TEST(MakeOutputPathTest, DropsTheLastFourCharactersWhateverTheyAre) {
  const struct {
    const char* input;
    const char* output;
  } cases[] = {
      {"C:\\Musica\\tema.mp3", "C:\\Musica\\tema-fix.mp3"},
      {"D:\\tema.MP3", "D:\\tema-fix.mp3"},
      {"C:\\tema.mpeg", "C:\\tema.-fix.mp3"},
      {"/home/anna/música/tema.mp3", "/home/anna/música/tema-fix.mp3"},
      {"/música/cançó", "/música/c-fix.mp3"},  // drops "ançó", four characters
      {"/m/x🎵🎵🎵🎵", "/m/x-fix.mp3"},  // four-byte characters count as one
      {"abcde", "a-fix.mp3"},
      {"x.mp3", "x-fix.mp3"},
      {"a/b/x.mp3", "a/b/x-fix.mp3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MakeOutputPath(c.input), c.output) << c.input;
  }
}

// A name of four characters or fewer has none to spare: the copy keeps the
// whole name, in the input's own folder, never "-fix.mp3" alone or a name
// made from the folder's.
TEST(MakeOutputPathTest, ShortNamesKeepTheirWholeNameInTheirOwnFolder) {
  const struct {
    const char* input;
    const char* output;
  } cases[] = {
      {"sub/ab", "sub/ab-fix.mp3"},  // not su-fix.mp3 in the folder above
      {"a/01", "a/01-fix.mp3"},
      {"b/01", "b/01-fix.mp3"},
      {"tema", "tema-fix.mp3"},
      {"abc", "abc-fix.mp3"},
      {"ab", "ab-fix.mp3"},
      {"/m/àèìò", "/m/àèìò-fix.mp3"},
      {"çççç", "çççç-fix.mp3"},
      {"/m/x🎵", "/m/x🎵-fix.mp3"},
      {"música/abcd", "música/abcd-fix.mp3"},
      {"d/abcde", "d/a-fix.mp3"},  // five characters: the rule holds
      {"d/", "d/-fix.mp3"},
      {"", "-fix.mp3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MakeOutputPath(c.input), c.output) << c.input;
  }
}

TEST(MakeOutputPathTest, BytesThatAreNotUtf8CountOneEach) {
  // Latin-1 "cançó" (0xE7, 0xF3): five bytes, five characters.
  EXPECT_EQ(MakeOutputPath("/m/can\xE7\xF3"), "/m/c-fix.mp3");
  // A truncated sequence and a stray continuation byte.
  EXPECT_EQ(MakeOutputPath("/m/a\xC3" "bcd"), "/m/a-fix.mp3");
  EXPECT_EQ(MakeOutputPath("/m/ab\x80\x80\x80\x80"), "/m/ab-fix.mp3");
  // An overlong encoding is not a character of its own.
  EXPECT_EQ(MakeOutputPath("/m/a\xC0\xAF" "xy"), "/m/a-fix.mp3");
}

}  // namespace
}  // namespace quelvara
