// The JPEG restorer on pictures made at test time by ImageMagick and cjpeg
// whose bytes hold genuine CR LF pairs, damaged both ways; and on hostile
// inputs.
#include "repair/formats/jpeg/jpeg_restore.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "repair/formats/jpeg/baseline_check.h"

#include <string>
#include <vector>

#include "repair/testing/picture_fixtures.h"
#include "repair/testing/scratch_folder.h"

namespace quelvara {
namespace {

using testing::ScratchFolder;
using namespace testing::pictures;
namespace fs = std::filesystem;

const char* kConvert = "/usr/bin/convert";

// Offset of the first SOS marker, where the entropy-coded data begins.
std::size_t FirstScan(const Bytes& b) {
  for (std::size_t i = 2; i + 1 < b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0xDA) return i;
  }
  return b.size();
}

struct Fixture {
  const char* name;
  std::vector<std::string> make;  // convert's arguments before the output
  bool viaCjpeg;                  // convert writes a PPM, cjpeg (with these) the JPEG
  std::vector<std::string> cjpeg;
  // With the count given, the one placement that passes the checks is the
  // original. Without it no stretch with pairs is ever certain here: some
  // placement with one CR more also passes (a byte that holds whole codes).
  bool exactWithCount;
};

class JpegFixtures : public ::testing::Test {
 protected:
  ScratchFolder folder_{"quelvara-jpeg"};

  // The seed moves on until a CR LF stands in the entropy-coded data.
  Bytes Make(const Fixture& f) {
    for (int seed = 1; seed < 400; ++seed) {
      const fs::path out = folder_.path() / (std::string(f.name) + ".jpg");
      const fs::path ppm = folder_.path() / "in.ppm";
      std::vector<std::string> argv = {kConvert, "-seed", std::to_string(seed)};
      argv.insert(argv.end(), f.make.begin(), f.make.end());
      argv.push_back(f.viaCjpeg ? ppm.string() : out.string());
      std::string log;
      EXPECT_TRUE(RunTool(argv, &log)) << log;
      if (f.viaCjpeg) {
        std::vector<std::string> c = {"cjpeg"};
        c.insert(c.end(), f.cjpeg.begin(), f.cjpeg.end());
        c.insert(c.end(), {"-outfile", out.string(), ppm.string()});
        EXPECT_TRUE(RunTool(c, &log)) << log;
      }
      Bytes jpeg = ReadBytes(out);
      if (CountCrLf(jpeg, FirstScan(jpeg)) > 0) return jpeg;
    }
    ADD_FAILURE() << f.name << ": no seed gave a CR LF in the entropy-coded data";
    return {};
  }

  void CheckBothDamages(const char* name, const Bytes& original, bool exactWithCount) {
    SCOPED_TRACE(name);
    const std::int64_t genuine = static_cast<std::int64_t>(CountCrLf(original));
    ASSERT_GT(genuine, 0);

    // Doubled: every CR dropped passes every check, and that is the answer.
    const Bytes doubled = DamageDoubling(original);
    ASSERT_EQ(PlainRepair(doubled), original);
    const PictureRestoration d = RestoreJpeg(doubled, -1);
    EXPECT_TRUE(d.recognised);
    EXPECT_TRUE(d.complete);
    EXPECT_EQ(d.bytes, original);
    EXPECT_EQ(d.crsRestored, 0);

    const Bytes leftAlone = DamageLeavingCrLf(original);
    ASSERT_NE(PlainRepair(leftAlone), original);
    const PictureRestoration r = RestoreJpeg(leftAlone, -1);
    EXPECT_TRUE(r.recognised);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.pairs, static_cast<std::int64_t>(CountCrLf(leftAlone)));
    EXPECT_TRUE(IsInputLessSomeCrs(leftAlone, r.bytes));
    EXPECT_GT(r.unitsGuessed, 0);  // the entropy-coded data holds a pair

    // With the count given (an enclosing size), the last stretch is searched
    // for exactly what is left of it.
    const PictureRestoration given = RestoreJpeg(leftAlone, genuine);
    EXPECT_TRUE(IsInputLessSomeCrs(leftAlone, given.bytes));
    if (given.unitsGuessed == 0) {
      EXPECT_EQ(given.bytes, original);
    }
    if (exactWithCount) {
      EXPECT_TRUE(given.matchesGivenCount);
      EXPECT_EQ(given.unitsGuessed, 0);
      EXPECT_EQ(given.bytes, original);
    }
  }
};

TEST_F(JpegFixtures, PicturesOfSeveralSizesAreRestored) {
  const std::vector<Fixture> fixtures = {
      {"noise-64", {"-size", "64x64", "xc:", "+noise", "Random", "-quality", "90"}, false, {}, true},
      // Several single placements pass here, even with the count known.
      {"plasma-160", {"-size", "160x160", "plasma:", "-quality", "95"}, false, {}, false},
      {"noise-200", {"-size", "200x200", "xc:", "+noise", "Random", "-quality", "80"}, false, {}, false},
      // A comment segment with line ends of its own, all genuine.
      {"comment", {"-size", "96x96", "plasma:", "-quality", "92", "-set", "comment", "one\r\ntwo\r\n"},
       false, {}, true},
      // Restart markers after every MCU row.
      {"restarts", {"-size", "128x128", "xc:", "+noise", "Random", "-depth", "8"}, true,
       {"-quality", "90", "-restart", "1"}, true},
      // Progressive: several scans, each its own stretch.
      {"progressive", {"-size", "128x128", "xc:", "+noise", "Random", "-depth", "8"}, true,
       {"-quality", "90", "-progressive"}, false},
  };
  for (const Fixture& f : fixtures) {
    const Bytes jpeg = Make(f);
    ASSERT_FALSE(jpeg.empty());
    CheckBothDamages(f.name, jpeg, f.exactWithCount);
  }
}

// A comment segment's own line ends: its length leaves one count, with
// every pair genuine, so the segment is settled without a guess.
TEST_F(JpegFixtures, CommentLineEndsComeBack) {
  const fs::path out = folder_.path() / "c.jpg";
  ASSERT_TRUE(RunTool({kConvert, "-size", "32x32", "xc:gray", "-set", "comment", "one\r\ntwo\r\n", out.string()}));
  const Bytes jpeg = ReadBytes(out);
  const std::string text = "one\r\ntwo\r\n";
  ASSERT_NE(std::search(jpeg.begin(), jpeg.end(), text.begin(), text.end()), jpeg.end());
  const Bytes leftAlone = DamageLeavingCrLf(jpeg);
  const PictureRestoration r = RestoreJpeg(leftAlone, -1);
  EXPECT_NE(std::search(r.bytes.begin(), r.bytes.end(), text.begin(), text.end()), r.bytes.end());
  if (CountCrLf(jpeg) == 2) {  // no other pair: every unit is settled
    EXPECT_EQ(r.bytes, jpeg);
    EXPECT_EQ(r.unitsGuessed, 0);
    EXPECT_EQ(r.crsRestored, 2);
  }
  const PictureRestoration d = RestoreJpeg(DamageDoubling(jpeg), -1);
  EXPECT_EQ(d.bytes, jpeg);
}

// The strict walk passes what cjpeg writes and finds a scan one byte short;
// it leaves progressive files to the decoder.
TEST_F(JpegFixtures, StrictBaselineWalk) {
  const fs::path ppm = folder_.path() / "in.ppm";
  ASSERT_TRUE(RunTool({kConvert, "-seed", "5", "-size", "64x48", "xc:", "+noise", "Random", "-depth", "8", ppm.string()}));
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-quality", "75"}, {"-quality", "90", "-restart", "1"}, {"-progressive"}}) {
    const fs::path out = folder_.path() / "w.jpg";
    std::vector<std::string> argv = {"cjpeg"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-outfile", out.string(), ppm.string()});
    ASSERT_TRUE(RunTool(argv));
    Bytes jpeg = ReadBytes(out);
    const bool progressive = options[0] == "-progressive";
    EXPECT_EQ(jpeg::CheckBaseline(jpeg, 0).check, progressive ? jpeg::Check::kUnsupported : jpeg::Check::kClean);
    if (progressive) continue;
    // The last byte of the scan carries bits of the last block.
    jpeg.erase(jpeg.end() - 3);
    const jpeg::CheckResult short_ = jpeg::CheckBaseline(jpeg, 0);
    EXPECT_EQ(short_.check, jpeg::Check::kComplaint);
    EXPECT_GE(short_.at, jpeg.size() - 3);
  }
}

TEST(JpegHostile, MalformedInputsGiveASubsequenceOfTheInput) {
  auto make = [](std::initializer_list<std::uint8_t> head, std::size_t fill, std::uint8_t a, std::uint8_t b) {
    Bytes x = {0xFF, 0xD8};
    x.insert(x.end(), head);
    for (std::size_t i = 0; i < fill; ++i) x.push_back(i % 2 ? b : a);
    return x;
  };
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"segment past the end", make({0xFF, 0xE0, 0xFF, 0xFF}, 100, 'a', 'b')},
      {"endless pairs in a segment", make({0xFF, 0xFE, 0x40, 0x00}, 40000, 0x0D, 0x0A)},
      {"pairs in a length", make({0xFF, 0xFE, 0x0D, 0x0A}, 5000, 0x0D, 0x0A)},
      {"scan of pairs", make({0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00}, 30000, 0x0D, 0x0A)},
      {"only SOI", make({0xFF}, 0, 0, 0)},
      {"zero length", make({0xFF, 0xC0, 0x00, 0x00}, 10, 0x0D, 0x0A)},
  };
  for (const auto& [name, input] : cases) {
    SCOPED_TRACE(name);
    const PictureRestoration r = RestoreJpeg(input, -1);
    EXPECT_TRUE(r.recognised);
    EXPECT_FALSE(r.complete);
    EXPECT_TRUE(IsInputLessSomeCrs(input, r.bytes));
    EXPECT_EQ(r.pairs, static_cast<std::int64_t>(CountCrLf(input)));
    EXPECT_TRUE(IsInputLessSomeCrs(input, RestoreJpeg(input, 5).bytes));
  }
  const Bytes notJpeg = {'G', 'I', 'F', 0x0D, 0x0A};
  EXPECT_FALSE(RestoreJpeg(notJpeg, -1).recognised);
  EXPECT_EQ(RestoreJpeg(notJpeg, -1).bytes, PlainRepair(notJpeg));
}

}  // namespace
}  // namespace quelvara
