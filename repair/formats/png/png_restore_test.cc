// The PNG restorer on pictures made at test time by ImageMagick and optipng,
// whose bytes hold genuine CR LF pairs, damaged both ways; and on hostile
// inputs.
#include "repair/formats/png/png_restore.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "repair/restoration/restore_control.h"
#include "repair/testing/picture_fixtures.h"
#include "repair/testing/scratch_folder.h"

namespace quelvara {
namespace {

using testing::ScratchFolder;
using namespace testing::pictures;
namespace fs = std::filesystem;

const char* kConvert = "/usr/bin/convert";

std::uint32_t Be32(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

struct Chunk {
  std::string type;
  std::size_t at = 0;  // offset of the length field
  std::uint32_t length = 0;
};

std::vector<Chunk> Chunks(const Bytes& png) {
  std::vector<Chunk> chunks;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    Chunk c{std::string(png.begin() + at + 4, png.begin() + at + 8), at, Be32(png, at)};
    chunks.push_back(c);
    at += 12 + c.length;
  }
  return chunks;
}

// A comment text for ImageMagick's tEXt chunk ("comment", NUL, text) of
// `length` characters, ending in `last`, whose CRC-32 bytes pass `wanted`.
template <typename Wanted>
std::string CommentWithCrc(std::size_t length, char last, Wanted wanted) {
  const std::string keyword("tEXtcomment\0", 12);
  std::string text(length, 'q');
  text.replace(0, 6, "a\r\nb\r\n");
  text.back() = last;
  for (std::uint32_t n = 0;; ++n) {
    for (int i = 0; i < 6; ++i) text[text.size() - 2 - i] = static_cast<char>('a' + (n >> (4 * i)) % 16);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(keyword.data()), keyword.size());
    crc = crc32(crc, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
    const std::uint8_t b[4] = {std::uint8_t(crc >> 24), std::uint8_t(crc >> 16), std::uint8_t(crc >> 8), std::uint8_t(crc)};
    if (wanted(b)) return text;
  }
}

struct Fixture {
  const char* name;
  // Arguments for convert after the input description; the output is added.
  std::vector<std::string> make;
  bool singleIdat;        // run through optipng, which writes one IDAT
  bool exactLeftAlone;    // the structure settles every chunk of this one
  // CR LF pairs the picture must hold, the signature's included.
  std::size_t minPairs = 2, maxPairs = SIZE_MAX;
};

class PngFixtures : public ::testing::Test {
 protected:
  ScratchFolder folder_{"quelvara-png"};

  // Makes a picture with genuine CR LF pairs: the seed is moved on until
  // the bytes hold at least one.
  Bytes Make(const Fixture& f, std::string comment = {}) {
    for (int seed = 1; seed < 200; ++seed) {
      const fs::path out = folder_.path() / (std::string(f.name) + ".png");
      std::vector<std::string> argv = {kConvert, "-seed", std::to_string(seed)};
      argv.insert(argv.end(), f.make.begin(), f.make.end());
      argv.insert(argv.end(), {"-define", "png:exclude-chunks=date,time"});
      if (!comment.empty()) argv.insert(argv.end(), {"-set", "comment", comment});
      argv.push_back(out.string());
      std::string log;
      EXPECT_TRUE(RunTool(argv, &log)) << log;
      if (f.singleIdat) {
        const fs::path single = folder_.path() / "single.png";
        fs::remove(single);
        EXPECT_TRUE(RunTool({"optipng", "-quiet", "-o1", "-out", single.string(), out.string()}, &log)) << log;
        fs::rename(single, out);
      }
      Bytes png = ReadBytes(out);
      if (CountCrLf(png) >= f.minPairs && CountCrLf(png) <= f.maxPairs) return png;
    }
    ADD_FAILURE() << f.name << ": no seed gave a picture with CR LF pairs";
    return {};
  }

  void CheckBothDamages(const char* name, const Bytes& original, bool exactLeftAlone) {
    SCOPED_TRACE(name);
    const std::int64_t genuine = static_cast<std::int64_t>(CountCrLf(original));
    ASSERT_GT(genuine, 1);

    // Doubled: the plain repair is exact, and the structure shows it.
    const Bytes doubled = DamageDoubling(original);
    ASSERT_EQ(PlainRepair(doubled), original);
    const PictureRestoration d = RestorePng(doubled, -1);
    EXPECT_TRUE(d.recognised);
    EXPECT_TRUE(d.complete);
    EXPECT_EQ(d.bytes, original);
    EXPECT_EQ(d.unitsGuessed, 0);
    EXPECT_EQ(d.crsRestored, 0);

    // Left alone: the genuine CRs come back wherever the checks decide.
    const Bytes leftAlone = DamageLeavingCrLf(original);
    ASSERT_NE(PlainRepair(leftAlone), original);
    const PictureRestoration r = RestorePng(leftAlone, -1);
    EXPECT_TRUE(r.recognised);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.pairs, static_cast<std::int64_t>(CountCrLf(leftAlone)));
    EXPECT_EQ(r.unitsCertain + r.unitsGuessed, static_cast<std::int64_t>(Chunks(original).size()) + 1);
    EXPECT_TRUE(IsInputLessSomeCrs(leftAlone, r.bytes));
    if (exactLeftAlone) {
      EXPECT_EQ(r.unitsGuessed, 0);
      EXPECT_EQ(r.bytes, original);
      EXPECT_EQ(r.crsRestored, genuine);
    } else {
      // Too many combinations for the CRC to decide: reported, not hidden.
      EXPECT_GT(r.unitsGuessed, 0);
    }
    // Nothing reported certain is wrong: with no guess the copy is exact.
    if (r.unitsGuessed == 0) {
      EXPECT_EQ(r.bytes, original);
    }

    // The count from an enclosing size: the same result, and it is matched.
    const PictureRestoration given = RestorePng(leftAlone, genuine);
    EXPECT_EQ(given.bytes, r.bytes);
    if (r.bytes == original) {
      EXPECT_TRUE(given.matchesGivenCount);
    }
  }
};

TEST_F(PngFixtures, PicturesFromImageMagickAreRestored) {
  const std::vector<Fixture> fixtures = {
      // Noise in many 32 KiB IDAT chunks.
      {"many-idat", {"-size", "300x300", "xc:", "+noise", "Random", "-depth", "8"}, false, true},
      // One IDAT of about 120 KB.
      {"single-idat", {"-size", "200x200", "xc:", "+noise", "Random", "-depth", "8"}, true, true},
      // One IDAT of about 480 KB: too many combinations for the CRC alone,
      // so the inflate-guided search places the genuine CRs.
      // Three to five genuine pairs in it: over a billion combinations.
      {"inflate-idat", {"-size", "400x400", "xc:", "+noise", "Random", "-depth", "8"}, true, true, 4, 6},
      // Stored deflate: the pixel bytes stand in the IDAT as they are.
      {"stored", {"-size", "120x120", "xc:", "+noise", "Random", "-depth", "8", "-define", "png:compression-level=0"},
       false, true},
  };
  for (const Fixture& f : fixtures) {
    const Bytes png = Make(f);
    ASSERT_FALSE(png.empty());
    if (f.singleIdat) {
      int idats = 0;
      for (const Chunk& c : Chunks(png)) idats += c.type == "IDAT";
      EXPECT_EQ(idats, 1);
    }
    CheckBothDamages(f.name, png, f.exactLeftAlone);
  }
}

TEST_F(PngFixtures, SignatureCrLfIsGivenBack) {
  const fs::path out = folder_.path() / "dot.png";
  ASSERT_TRUE(RunTool({kConvert, "-size", "1x1", "xc:red", "-define", "png:exclude-chunks=date,time", out.string()}));
  const Bytes png = ReadBytes(out);
  const Bytes leftAlone = DamageLeavingCrLf(png);
  ASSERT_EQ(leftAlone[4], 0x0D);  // the signature's CR LF stayed one pair
  const PictureRestoration r = RestorePng(leftAlone, -1);
  EXPECT_EQ(r.bytes, png);
  EXPECT_EQ(r.unitsGuessed, 0);
  EXPECT_GE(r.crsRestored, 1);
  const PictureRestoration d = RestorePng(DamageDoubling(png), -1);
  EXPECT_EQ(d.bytes, png);
  EXPECT_EQ(d.unitsGuessed, 0);
  EXPECT_TRUE(LooksLikePng(leftAlone));
  EXPECT_TRUE(LooksLikePng(DamageDoubling(png)));
  EXPECT_TRUE(LooksLikePng(png));
  EXPECT_FALSE(LooksLikePng(PlainRepair(leftAlone)));
}

// A stored IDAT of 0x0D0A bytes (three grey rows of 1108 pixels: 3 * 1109
// bytes, zlib's 2 + 5 + 4 around them), and a tEXt chunk whose CRC holds a
// CR LF and whose text two more.
TEST_F(PngFixtures, CrLfInLengthAndCrcFields) {
  const std::string comment = CommentWithCrc(12, 'z', [](const std::uint8_t* b) {
    return (b[0] == 0x0D && b[1] == 0x0A) || (b[1] == 0x0D && b[2] == 0x0A) || (b[2] == 0x0D && b[3] == 0x0A);
  });
  const Fixture f{"fields",
                  {"-size", "1108x3", "xc:", "+noise", "Random", "-colorspace", "Gray", "-depth", "8",
                   "-define", "png:color-type=0", "-define", "png:compression-level=0"},
                  false, true};
  const Bytes png = Make(f, comment);
  bool lengthHeld = false, crcHeld = false;
  for (const Chunk& c : Chunks(png)) {
    if (c.type == "IDAT" && c.length == 0x0D0A) lengthHeld = png[c.at + 2] == 0x0D && png[c.at + 3] == 0x0A;
    if (c.type != "tEXt") continue;
    const std::size_t crc = c.at + 8 + c.length;
    for (int i = 0; i < 3; ++i) crcHeld |= png[crc + i] == 0x0D && png[crc + i + 1] == 0x0A;
  }
  ASSERT_TRUE(lengthHeld);
  ASSERT_TRUE(crcHeld);
  CheckBothDamages("fields", png, true);
}

// A text that ends in a CR, with a CRC whose first byte is an LF: the
// genuine pair straddles the data and the CRC field.
TEST_F(PngFixtures, CrLfAcrossDataAndCrc) {
  const std::string comment = CommentWithCrc(14, '\r', [](const std::uint8_t* b) { return b[0] == 0x0A; });
  const Fixture f{"straddle", {"-size", "8x8", "xc:green"}, false, true};
  const Bytes png = Make(f, comment);
  bool straddles = false;
  for (const Chunk& c : Chunks(png)) {
    const std::size_t crc = c.at + 8 + c.length;
    straddles |= c.type == "tEXt" && png[crc - 1] == 0x0D && png[crc] == 0x0A;
  }
  ASSERT_TRUE(straddles);
  CheckBothDamages("straddle", png, true);
}

// Hostile inputs: the output is always the input less some CRs before LFs.
TEST(PngHostile, MalformedInputsGiveASubsequenceOfTheInput) {
  const Bytes sig = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0D, 0x0A};
  auto with = [&](std::initializer_list<std::uint8_t> tail, std::size_t fill = 0, std::uint8_t a = 0,
                  std::uint8_t b = 0) {
    Bytes x = sig;
    x.insert(x.end(), tail);
    for (std::size_t i = 0; i < fill; ++i) x.push_back(i % 2 ? b : a);
    return x;
  };
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"huge length", with({0x7F, 0xFF, 0xFF, 0xFF, 'I', 'D', 'A', 'T'}, 1000, 0x0D, 0x0A)},
      {"length past the end", with({0x00, 0x01, 0x00, 0x00, 'I', 'D', 'A', 'T'}, 300, 'x', 'y')},
      {"pairs everywhere", with({0x00, 0x00, 0x10, 0x00, 'I', 'D', 'A', 'T'}, 20000, 0x0D, 0x0A)},
      {"pairs in the header", with({0x0D, 0x0A, 0x0D, 0x0A, 'I', 'D', 'A', 'T'}, 2000, 0x0D, 0x0A)},
      {"signature only", sig},
      {"truncated signature", Bytes(sig.begin(), sig.begin() + 6)},
      {"no type", with({0x00, 0x00, 0x00, 0x00, 0x0D, 0x0A, 0x0D, 0x0A}, 64, 0x0D, 0x0A)},
  };
  for (const auto& [name, input] : cases) {
    SCOPED_TRACE(name);
    const PictureRestoration r = RestorePng(input, -1);
    EXPECT_TRUE(IsInputLessSomeCrs(input, r.bytes));
    if (r.recognised) {
      EXPECT_EQ(r.pairs, static_cast<std::int64_t>(CountCrLf(input)));
    } else {
      EXPECT_EQ(r.bytes, PlainRepair(input));
    }
    EXPECT_FALSE(r.complete);
    const PictureRestoration given = RestorePng(input, 3);
    EXPECT_TRUE(IsInputLessSomeCrs(input, given.bytes));
  }
  const Bytes notPng = {'G', 'I', 'F', '8', 0x0D, 0x0A};
  const PictureRestoration r = RestorePng(notPng, -1);
  EXPECT_FALSE(r.recognised);
  EXPECT_EQ(r.bytes, PlainRepair(notPng));
}

// A file of its own reports its chunk walk, in order and on one total; a
// picture inside another walk reports nothing; either stops when asked.
TEST_F(PngFixtures, ProgressOnlyWhenStandaloneAndCancelHeard) {
  const fs::path out = folder_.path() / "walk.png";
  ASSERT_TRUE(RunTool({kConvert, "-size", "40x40", "xc:blue", out.string()}));
  const Bytes damaged = DamageLeavingCrLf(ReadBytes(out));
  std::vector<std::pair<std::int64_t, std::int64_t>> reports;
  {
    RestoreControlScope scope(
        {[&](std::int64_t done, std::int64_t total) { reports.push_back({done, total}); }, nullptr});
    RestorePng(damaged, -1);
    EXPECT_TRUE(reports.empty());
    RestorePng(damaged, -1, true);
  }
  ASSERT_GE(reports.size(), 3u);  // IHDR, IDAT, IEND at least
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].second, static_cast<std::int64_t>(damaged.size()));
    if (i > 0) EXPECT_GT(reports[i].first, reports[i - 1].first);
  }
  RestoreControlScope stop({nullptr, [] { return true; }});
  EXPECT_THROW(RestorePng(damaged, -1, false), RestoreCancelled);
}

}  // namespace
}  // namespace quelvara
