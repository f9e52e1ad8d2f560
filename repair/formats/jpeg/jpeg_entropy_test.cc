// The entropy-coded data of pictures made at test time (ImageMagick's
// plasma, seeded, through cjpeg or ImageMagick itself) that holds genuine
// CR LF pairs: baseline 4:2:0, progressive, restart markers, 4:4:4, grey,
// CMYK (also at 640x480, sampled 2x2, and another seed), an EXIF segment
// with a CR LF of its own, a larger baseline picture of about 100 KB, a
// noisy cover of about 500 KB, more progressive ones (4:4:4, grey,
// ImageMagick's, 640x480), a small picture with four genuine CRs close
// together and a noisy one of 240 KB. Each is
// damaged both ways, and restored with no count and with the count an
// enclosing frame would give.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "repair/formats/jpeg/jpeg_restore.h"
#include "repair/restoration/picture_summary.h"
#include "repair/restoration/restore_control.h"
#include "repair/testing/picture_fixtures.h"
#include "repair/testing/scratch_folder.h"

namespace quelvara {
namespace {

using namespace testing::pictures;
namespace fs = std::filesystem;

const char* kConvert = "/usr/bin/convert";

struct Kind {
  const char* name;
  std::vector<std::string> cjpeg;    // cjpeg's options; empty: ImageMagick writes the JPEG
  std::vector<std::string> convert;  // ImageMagick's output options when it writes it
  bool exif = false;                 // an APP1 EXIF segment with a CR LF goes after SOI
  const char* size = "320x240";
  // Gaussian noise over the plasma, this strong ("0.2"), and the first seed
  // tried: a photo-like cover.
  const char* noise = nullptr;
  int firstSeed = 1;
};

// A minimal EXIF segment whose image description holds a CR LF.
Bytes ExifSegment() {
  const std::string text = "line one\r\nline two";
  Bytes tiff = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1,  // header, one entry
                0x01, 0x0E, 0, 2};                   // ImageDescription, ASCII
  const std::uint32_t count = static_cast<std::uint32_t>(text.size() + 1);
  for (int s = 24; s >= 0; s -= 8) tiff.push_back(static_cast<std::uint8_t>(count >> s));
  tiff.insert(tiff.end(), {0, 0, 0, 26, 0, 0, 0, 0});  // value offset, no next IFD
  tiff.insert(tiff.end(), text.begin(), text.end());
  tiff.push_back(0);
  Bytes seg = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  seg.insert(seg.end(), tiff.begin(), tiff.end());
  const std::size_t len = seg.size() - 2;
  seg[2] = static_cast<std::uint8_t>(len >> 8);
  seg[3] = static_cast<std::uint8_t>(len);
  return seg;
}

std::size_t FirstScan(const Bytes& b) {
  for (std::size_t i = 2; i + 1 < b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0xDA) return i;
  }
  return b.size();
}

class JpegEntropy : public ::testing::Test {
 protected:
  testing::ScratchFolder folder_{"quelvara-jpeg-entropy"};

  // The first seed whose picture holds a CR LF in its entropy-coded data.
  Bytes Make(const Kind& k) {
    const fs::path ppm = folder_.path() / "in.ppm", out = folder_.path() / "out.jpg";
    for (int seed = k.firstSeed; seed < k.firstSeed + 200; ++seed) {
      std::vector<std::string> argv = {kConvert, "-seed", std::to_string(seed), "-size", k.size, "plasma:"};
      if (k.noise) argv.insert(argv.end(), {"-attenuate", k.noise, "+noise", "Gaussian"});
      if (k.cjpeg.empty()) {
        argv.insert(argv.end(), k.convert.begin(), k.convert.end());
        argv.push_back(out.string());
      } else {
        argv.insert(argv.end(), {"-depth", "8", ppm.string()});
      }
      std::string log;
      if (!RunTool(argv, &log)) {
        ADD_FAILURE() << log;
        return {};
      }
      if (!k.cjpeg.empty()) {
        std::vector<std::string> c = {"cjpeg"};
        c.insert(c.end(), k.cjpeg.begin(), k.cjpeg.end());
        c.insert(c.end(), {"-outfile", out.string(), ppm.string()});
        if (!RunTool(c, &log)) {
          ADD_FAILURE() << log;
          return {};
        }
      }
      Bytes jpeg = ReadBytes(out);
      if (k.exif) {
        const Bytes app1 = ExifSegment();
        jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
      }
      if (CountCrLf(jpeg, FirstScan(jpeg)) > 0) return jpeg;
    }
    ADD_FAILURE() << k.name << ": no seed gave a CR LF in the entropy-coded data";
    return {};
  }
};

TEST_F(JpegEntropy, GenuineCrsInTheEntropyCodedDataComeBack) {
  const std::vector<Kind> kinds = {
      {"baseline 4:2:0", {"-quality", "90"}, {}},
      {"progressive", {"-quality", "90", "-progressive"}, {}},
      {"restart markers", {"-quality", "90", "-restart", "1"}, {}},
      {"4:4:4", {"-quality", "90", "-sample", "1x1"}, {}},
      {"grey", {"-quality", "90", "-grayscale"}, {}},
      {"CMYK", {}, {"-colorspace", "cmyk", "-quality", "90"}},
      // About 300 KB, its last rows dark and noisy (where the black takes
      // over from the inks): a way out of step there must not look
      // smoother for the MCU it does not show.
      {"CMYK 640x480", {}, {"-colorspace", "cmyk", "-quality", "90"}, false, "640x480", nullptr, 2},
      {"CMYK 2x2", {}, {"-colorspace", "cmyk", "-sampling-factor", "2x2", "-quality", "90"}, false, "480x360"},
      // One genuine CR among 340 pairs, which the pair-by-pair settling
      // drops with no count; with the count, the beam's placement of
      // exactly one and the settling's held to one both decode whole, and
      // the beam's is the right one.
      {"CMYK seed 24", {}, {"-colorspace", "cmyk", "-quality", "90"}, false, "320x240", nullptr, 24},
      {"EXIF with CR LF", {"-quality", "90"}, {}, true},
      // About 100 KB: the DC offset of a wrong choice shows along a wider row.
      {"baseline 100 KB", {"-quality", "95"}, {}, false, "640x480"},
      // A noisy cover of about 500 KB (over a thousand pairs in its scan),
      // four CRs genuine, of which the pair-by-pair settling drops one: the
      // count given turns it back.
      {"cover 500 KB", {"-quality", "92"}, {}, false, "1500x1100", "0.2", 6},
      // Progressive pictures whose genuine CRs stand in scans of AC values,
      // ranked by the picture those give with the scans before them: a
      // refinement of a chroma component; a grey one whose single refinement
      // block tells too little without the count; ImageMagick's own writer;
      // and two CRs in a larger picture, one in the luma's first band (whose
      // wrong way garbles the band for a row) and one in its last refinement.
      {"progressive 444", {"-quality", "90", "-progressive", "-sample", "1x1"}, {}},
      {"progressive grey", {"-quality", "90", "-progressive", "-grayscale"}, {}},
      {"IM progressive", {}, {"-quality", "90", "-interlace", "Plane"}},
      {"progressive 70KB", {"-quality", "90", "-progressive"}, {}, false, "640x480", nullptr, 7},
      // Four genuine CRs within a row of MCUs, three of which move the DC
      // values: each is costed over blocks the next one's dropped CR has
      // stepped, until the settling goes back to them with it kept.
      {"genuine cluster", {"-quality", "75"}, {}, false, "640x480", nullptr, 502},
      // A noisy picture of about 240 KB (some 900 pairs), where added CRs
      // that only move a few AC values win narrowly by chance.
      {"noisy 240 KB", {"-quality", "95"}, {}, false, "800x600", "0.3", 117},
  };
  int exact = 0, exactWithCount = 0;
  std::int64_t byChecks = 0, byRanking = 0, guessed = 0;
  std::int64_t countByChecks = 0, countByRanking = 0, countGuessed = 0;
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    const Bytes original = Make(k);
    ASSERT_FALSE(original.empty());
    const std::int64_t genuine = static_cast<std::int64_t>(CountCrLf(original));

    // Doubled: the plain repair is exact, and so must the copy be.
    const Bytes doubled = DamageDoubling(original);
    const PictureRestoration d = RestoreJpeg(doubled, -1);
    EXPECT_EQ(d.bytes, original);
    EXPECT_EQ(d.crsRestored, 0);

    // Left alone: a copy that differs is never counted certain.
    const Bytes leftAlone = DamageLeavingCrLf(original);
    ASSERT_NE(PlainRepair(leftAlone), original);
    for (std::int64_t given : {std::int64_t{-1}, genuine}) {
      const PictureRestoration r = RestoreJpeg(leftAlone, given);
      EXPECT_TRUE(r.complete);
      EXPECT_TRUE(IsInputLessSomeCrs(leftAlone, r.bytes));
      const RestorationSummary s = SummarizePicture("jpeg", "segments", r, leftAlone);
      if (r.bytes != original) {
        EXPECT_FALSE(s.AllCertain());
        EXPECT_GT(r.choicesByRanking + r.choicesGuessed, 0);
      }
      if (given >= 0) {
        EXPECT_EQ(r.matchesGivenCount, r.crsRestored == given);
        exactWithCount += r.bytes == original;
        countByChecks += r.choicesByChecks;
        countByRanking += r.choicesByRanking;
        countGuessed += r.choicesGuessed;
        std::printf("  %-16s with the count: %lld kept: %s%s; choices %lld by checks, %lld by ranking, %lld guessed\n",
                    k.name, static_cast<long long>(r.crsRestored), r.bytes == original ? "exact" : "differs",
                    s.AllCertain() ? ", certain" : "", static_cast<long long>(r.choicesByChecks),
                    static_cast<long long>(r.choicesByRanking), static_cast<long long>(r.choicesGuessed));
        continue;
      }
      exact += r.bytes == original;
      byChecks += r.choicesByChecks;
      byRanking += r.choicesByRanking;
      guessed += r.choicesGuessed;
      std::printf("  %-16s %7zu bytes, %lld genuine, %lld kept: %s; choices %lld by checks, %lld by ranking, %lld guessed\n",
                  k.name, original.size(), static_cast<long long>(genuine),
                  static_cast<long long>(r.crsRestored), r.bytes == original ? "exact" : "differs", static_cast<long long>(r.choicesByChecks),
                  static_cast<long long>(r.choicesByRanking), static_cast<long long>(r.choicesGuessed));
    }
  }
  std::printf("  left alone: %d of %zu exact (%d with the count given); choices %lld by checks, %lld by "
              "ranking, %lld guessed\n",
              exact, kinds.size(), exactWithCount, static_cast<long long>(byChecks),
              static_cast<long long>(byRanking), static_cast<long long>(guessed));
  std::printf("  with the count given: choices %lld by checks, %lld by ranking, %lld guessed\n",
              static_cast<long long>(countByChecks), static_cast<long long>(countByRanking),
              static_cast<long long>(countGuessed));
  // The ranking settles most of them; floors, so that a worse one shows.
  EXPECT_GE(exact + exactWithCount, static_cast<int>(kinds.size()));
  EXPECT_GE(exact, 13);
  EXPECT_GE(exactWithCount, 17);
}

// The walk of a file of its own reports its progress; a picture inside a
// tag only checks for a cancel, and stops when asked.
TEST_F(JpegEntropy, ProgressOnlyWhenStandaloneAndCancelHeard) {
  const Bytes damaged = DamageLeavingCrLf(Make({"baseline 4:2:0", {"-quality", "90"}, {}}));
  ASSERT_FALSE(damaged.empty());
  for (bool standalone : {true, false}) {
    std::int64_t reports = 0, last = 0;
    RestoreControl control;
    control.progress = [&](std::int64_t done, std::int64_t total) {
      ++reports;
      EXPECT_EQ(total, static_cast<std::int64_t>(damaged.size()));
      EXPECT_GE(done, last);
      last = done;
    };
    control.cancelled = [] { return false; };
    RestoreControlScope scope(control);
    RestoreJpeg(damaged, -1, standalone);
    if (standalone) {
      EXPECT_GT(reports, 5);
      EXPECT_EQ(last, static_cast<std::int64_t>(damaged.size()));
    } else {
      EXPECT_EQ(reports, 0);
    }
  }
  RestoreControl stop;
  stop.cancelled = [] { return true; };
  RestoreControlScope scope(stop);
  EXPECT_THROW(RestoreJpeg(damaged, -1, false), RestoreCancelled);
}

}  // namespace
}  // namespace quelvara
