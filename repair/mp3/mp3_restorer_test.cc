// The MP3-aware repair as a restorer: the format-neutral summary says what
// the walk's own summary says, and the program's registry finds it.
#include "repair/mp3/mp3_restorer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "repair/restorer_registry.h"

namespace quelvara {
namespace {

// The restorer reports the walk's own summary, with nothing lost on the way:
// every tally, the damage kind and what it rests on.
TEST(Mp3RestorerTest, TheSummaryIsTheWalksOwn) {
  const std::vector<std::vector<std::uint8_t>> inputs = {
      {'a', 0x0D, 0x0A, 'b', 0x0D, 0x0D, 0x0A},
      {},
      {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 10, 'T', 'I', 'T', '2', 0, 0, 0, 2, 0, 0, 0, 0x0D, 0x0A},
  };
  for (const auto& damaged : inputs) {
    RestorationSummary fromWalk;
    Mp3RepairSummary detail;
    const std::vector<std::uint8_t> walked =
        RepairMp3Bytes(damaged, Mp3RestoreHooks{}, &fromWalk, &detail);
    RestorationSummary summary;
    EXPECT_EQ(Mp3Restorer().Restore(damaged, &summary), walked);
    EXPECT_EQ(summary.format, "mp3");
    EXPECT_EQ(summary.recognised, fromWalk.recognised);
    EXPECT_EQ(summary.crsRestored, fromWalk.crsRestored);
    EXPECT_EQ(summary.damage, fromWalk.damage);
    EXPECT_EQ(summary.evidence, fromWalk.evidence);
    for (const auto& [a, b] : {std::pair{summary.audioFrames, fromWalk.audioFrames},
                               std::pair{summary.tags, fromWalk.tags},
                               std::pair{summary.pictures, fromWalk.pictures},
                               std::pair{summary.lostStretches, fromWalk.lostStretches}}) {
      EXPECT_EQ(a.count, b.count);
      EXPECT_EQ(a.certain, b.certain);
      EXPECT_EQ(a.guessed, b.guessed);
      EXPECT_EQ(a.count, a.certain + a.guessed);
    }
    EXPECT_EQ(summary.AllCertain(), fromWalk.AllCertain());
  }
}

TEST(Mp3RestorerTest, RestoresAsTheWalkDoesAndLeavesItsSummaryWhenAsked) {
  // Not MPEG audio: the plain repair, and the walk says so.
  const std::vector<std::uint8_t> damaged = {'a', 0x0D, 0x0A, 'b', 0x0D, 0x0D, 0x0A};
  Mp3RepairSummary detail;
  const Mp3Restorer restorer(&detail);
  RestorationSummary summary;
  const std::vector<std::uint8_t> restored = restorer.Restore(damaged, &summary);
  EXPECT_EQ(restored, RepairMp3Bytes(damaged, nullptr));
  EXPECT_EQ(restored, (std::vector<std::uint8_t>{'a', 0x0A, 'b', 0x0D, 0x0A}));
  EXPECT_EQ(detail.pairs, 2);
  EXPECT_EQ(summary.pairs, 2);
  EXPECT_FALSE(summary.recognised);
  EXPECT_EQ(restorer.DescribeRestoration(summary),
            "no s'hi ha trobat àudio MPEG; s'ha fet la reparació normal");
}

TEST(Mp3RestorerTest, TheProgramsRegistryFindsItByNameAndByContent) {
  const Restorer* byName = Restorers().FindByName("mp3");
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(byName->name(), "mp3");
  // MPEG audio may begin anywhere, so any file with bytes may hold it.
  const std::vector<std::uint8_t> id3 = {'I', 'D', '3', 4, 0};
  const std::vector<std::uint8_t> junk = {'x', 'y'};
  EXPECT_EQ(Restorers().FindByContent(id3, 5000), byName);
  EXPECT_EQ(Restorers().FindByContent(junk, 2), byName);
  EXPECT_EQ(Restorers().FindByContent({}, 0), nullptr);
  EXPECT_EQ(Restorers().FindByName("wav"), nullptr);
}

}  // namespace
}  // namespace quelvara
