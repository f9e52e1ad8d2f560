// Pictures with restart markers made at test time (ImageMagick's plasma,
// seeded, through cjpeg) whose entropy-coded data holds genuine CR LF
// pairs: intervals of one and two MCU rows and of a few blocks, 4:2:0,
// 4:4:4 and grey, qualities 80 to 95. Each is damaged leaving CR LF alone
// and restored with no count and with the count an enclosing frame would
// give: the copy comes back exact where the intervals settle it, and a copy
// that differs is never counted certain.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "repair/formats/jpeg/jpeg_restore.h"
#include "repair/restoration/picture_summary.h"
#include "repair/testing/picture_fixtures.h"
#include "repair/testing/scratch_folder.h"

namespace quelvara {
namespace {

using namespace testing::pictures;
namespace fs = std::filesystem;

struct RestartCase {
  const char* name;
  std::vector<std::string> cjpeg;
  const char* size;
  int firstSeed;
  bool exactAlone;  // exact without a count (with one, every case is)
};

std::size_t FirstScan(const Bytes& b) {
  for (std::size_t i = 2; i + 1 < b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0xDA) return i;
  }
  return b.size();
}

class RestartIntervals : public ::testing::Test {
 protected:
  testing::ScratchFolder folder_{"quelvara-jpeg-restarts"};

  // The first seed from k.firstSeed whose picture holds a CR LF in its
  // entropy-coded data.
  Bytes Make(const RestartCase& k) {
    const fs::path ppm = folder_.path() / "in.ppm", out = folder_.path() / "out.jpg";
    for (int seed = k.firstSeed; seed < k.firstSeed + 100; ++seed) {
      std::string log;
      if (!RunTool({"/usr/bin/convert", "-seed", std::to_string(seed), "-size", k.size, "plasma:", "-blur", "0x1",
                    "-depth", "8", ppm.string()},
                   &log)) {
        ADD_FAILURE() << log;
        return {};
      }
      std::vector<std::string> c = {"cjpeg"};
      c.insert(c.end(), k.cjpeg.begin(), k.cjpeg.end());
      c.insert(c.end(), {"-outfile", out.string(), ppm.string()});
      if (!RunTool(c, &log)) {
        ADD_FAILURE() << log;
        return {};
      }
      Bytes jpeg = ReadBytes(out);
      if (CountCrLf(jpeg, FirstScan(jpeg)) > 0) return jpeg;
    }
    ADD_FAILURE() << k.name << ": no seed gave a CR LF in the entropy-coded data";
    return {};
  }
};

TEST_F(RestartIntervals, GenuineCrsComeBackExactAndDifferingCopiesAreNeverCertain) {
  const std::vector<RestartCase> cases = {
      {"one row, 4:2:0, q92", {"-quality", "92", "-restart", "1"}, "480x360", 1, true},
      {"two rows, 4:2:0, q85", {"-quality", "85", "-restart", "2"}, "480x360", 20, true},
      {"8 blocks, 4:2:0, q95", {"-quality", "95", "-restart", "8B"}, "400x300", 40, true},
      {"one row, 4:4:4, q90", {"-quality", "90", "-restart", "1", "-sample", "1x1"}, "400x300", 60, true},
      {"two rows, grey, q88", {"-quality", "88", "-restart", "2", "-grayscale"}, "560x420", 80, true},
      {"one row, grey, q80", {"-quality", "80", "-restart", "1", "-grayscale"}, "640x480", 100, true},
  };
  for (const RestartCase& k : cases) {
    SCOPED_TRACE(k.name);
    const Bytes original = Make(k);
    ASSERT_FALSE(original.empty());
    const std::int64_t genuine = static_cast<std::int64_t>(CountCrLf(original));
    const Bytes leftAlone = DamageLeavingCrLf(original);
    ASSERT_NE(PlainRepair(leftAlone), original);
    for (std::int64_t given : {std::int64_t{-1}, genuine}) {
      const PictureRestoration r = RestoreJpeg(leftAlone, given);
      const RestorationSummary s = SummarizePicture("jpeg", "segments", r, leftAlone);
      EXPECT_TRUE(r.complete);
      EXPECT_TRUE(IsInputLessSomeCrs(leftAlone, r.bytes));
      if (r.bytes != original) {
        EXPECT_FALSE(s.AllCertain());
        EXPECT_GT(r.choicesByRanking + r.choicesGuessed, 0);
      }
      if (given < 0 && !k.exactAlone) continue;
      EXPECT_EQ(r.bytes, original) << (given < 0 ? "without" : "with") << " the count";
      if (given >= 0) EXPECT_TRUE(r.matchesGivenCount);
      std::printf("  %-22s %lld genuine, %s the count: %lld by checks, %lld by ranking, %lld guessed%s\n", k.name,
                  static_cast<long long>(genuine), given < 0 ? "without" : "with",
                  static_cast<long long>(r.choicesByChecks), static_cast<long long>(r.choicesByRanking),
                  static_cast<long long>(r.choicesGuessed), s.AllCertain() ? ", certain" : "");
    }
  }
}

// With the count given, where every interval but one decodes exactly only
// the plain way and that one decodes exactly with just one CR kept, the
// whole scan is settled by the checks: the copy is certain, and exact.
TEST_F(RestartIntervals, TheCountMakesTheOnlyExactPlacementCertain) {
  const RestartCase k{"one row, grey, q80", {"-quality", "80", "-restart", "1", "-grayscale"}, "640x480", 100, true};
  const Bytes original = Make(k);
  ASSERT_FALSE(original.empty());
  const Bytes leftAlone = DamageLeavingCrLf(original);
  const PictureRestoration r = RestoreJpeg(leftAlone, static_cast<std::int64_t>(CountCrLf(original)));
  EXPECT_EQ(r.bytes, original);
  EXPECT_TRUE(SummarizePicture("jpeg", "segments", r, leftAlone).AllCertain());
  EXPECT_EQ(r.choicesByRanking + r.choicesGuessed, 0);
  // Without it, placements with more CRs kept were not all looked for.
  const PictureRestoration alone = RestoreJpeg(leftAlone, -1);
  EXPECT_FALSE(SummarizePicture("jpeg", "segments", alone, leftAlone).AllCertain());
}

}  // namespace
}  // namespace quelvara
