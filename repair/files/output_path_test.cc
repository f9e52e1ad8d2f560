#include "repair/files/output_path.h"

#include <gtest/gtest.h>

namespace quelvara {
namespace {

// The naming rules, one case per rule and per edge of a rule.
TEST(MakeOutputPathTest, TheCopyKeepsItsInputsType) {
  const struct {
    const char* input;
    const char* output;
  } cases[] = {
      // MP3 as it always was, its extension in lower case.
      {"x.mp3", "x-fix.mp3"},
      {"a/b/tema.mp3", "a/b/tema-fix.mp3"},
      {"D:\\tema.MP3", "D:\\tema-fix.mp3"},
      {"/home/anna/música/cançó.Mp3", "/home/anna/música/cançó-fix.mp3"},
      // Any other extension kept as it is written.
      {"photo.png", "photo-fix.png"},
      {"photo.jpeg", "photo-fix.jpeg"},
      {"photo.JPG", "photo-fix.JPG"},
      {"tema.mpeg", "tema-fix.mpeg"},
      {"x.dat", "x-fix.dat"},
      {"pista.01", "pista-fix.01"},
      {"a.b.c.txt", "a.b.c-fix.txt"},
      {"v.abcdefghij", "v-fix.abcdefghij"},  // ten characters: still an extension
      // Compressed tars keep both extensions.
      {"archive.tar.gz", "archive-fix.tar.gz"},
      {"d/archive.TAR.BZ2", "d/archive-fix.TAR.BZ2"},
      {"archive.tar.xz", "archive-fix.tar.xz"},
      {"archive.tar.zst", "archive-fix.tar.zst"},
      {"archive.tar.Z", "archive-fix.tar.Z"},
      {"archive.tar", "archive-fix.tar"},
      {".tar.gz", ".tar-fix.gz"},  // the name is only the tar's extensions
      // No extension: "-fix" at the end of the name.
      {"README", "README-fix"},
      {"sub/ab", "sub/ab-fix"},
      {".bashrc", ".bashrc-fix"},
      {"x.", "x.-fix"},
      {"Cançó feat. X", "Cançó feat. X-fix"},
      {"v.abcdefghijk", "v.abcdefghijk-fix"},  // eleven: not an extension
      {"a.b c", "a.b c-fix"},
      {"carpeta.d/tema", "carpeta.d/tema-fix"},  // the folder's dot is not the file's
      {"/m/cançó.ç", "/m/cançó.ç-fix"},
      {"d/", "d/-fix"},
      {"", "-fix"},
      // Bytes that are not UTF-8 are kept as they are.
      {"/m/can\xE7\xF3.mp3", "/m/can\xE7\xF3-fix.mp3"},
      {"/m/ab\x80", "/m/ab\x80-fix"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MakeOutputPath(c.input), c.output) << c.input;
  }
}

// Two inputs of different types no longer share a copy; two spellings of
// the MP3 extension still do, and the run refuses the second (output_claims).
TEST(MakeOutputPathTest, OnlyTheSameNameAndTypeShareACopy) {
  EXPECT_NE(MakeOutputPath("photo.png"), MakeOutputPath("photo.jpg"));
  EXPECT_NE(MakeOutputPath("tema.mp3"), MakeOutputPath("tema.wav"));
  EXPECT_NE(MakeOutputPath("tema"), MakeOutputPath("tema.mp3"));
  EXPECT_EQ(MakeOutputPath("tema.mp3"), MakeOutputPath("tema.MP3"));
}

}  // namespace
}  // namespace quelvara
