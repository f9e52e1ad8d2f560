// The MP3-aware repair as a restorer: the format-neutral summary says what
// the walk's own summary says, and the program's registry finds it.
#include "repair/formats/mp3/mp3_restorer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "repair/formats/mp3/mp3_parts.h"
#include "repair/restoration/restorer_registry.h"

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
    const std::vector<std::uint8_t> walked =
        RestoreMp3(damaged, Mp3RestoreHooks{}, &fromWalk, nullptr);
    RestorationSummary summary;
    EXPECT_EQ(Mp3Restorer().Restore(damaged, &summary), walked);
    EXPECT_EQ(summary.format, "mp3");
    EXPECT_EQ(summary.recognised, fromWalk.recognised);
    EXPECT_EQ(summary.crsRestored, fromWalk.crsRestored);
    EXPECT_EQ(summary.damage, fromWalk.damage);
    EXPECT_EQ(summary.evidence, fromWalk.evidence);
    for (const auto& [a, b] : {std::pair{summary.Part(kAudioFrames), fromWalk.Part(kAudioFrames)},
                               std::pair{summary.Part(kTags), fromWalk.Part(kTags)},
                               std::pair{summary.Part(kPictures), fromWalk.Part(kPictures)},
                               std::pair{summary.Part(kLostStretches), fromWalk.Part(kLostStretches)}}) {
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
  mp3::Mp3Details details;
  const Mp3Restorer restorer(&details);
  RestorationSummary summary;
  const std::vector<std::uint8_t> restored = restorer.Restore(damaged, &summary);
  EXPECT_EQ(restored, RestoreMp3(damaged, Mp3RestoreHooks{}, nullptr, nullptr));
  EXPECT_EQ(restored, (std::vector<std::uint8_t>{'a', 0x0A, 'b', 0x0D, 0x0A}));
  // The walk's own figures: no stream, every byte outside one.
  EXPECT_EQ(details.streams, 0);
  EXPECT_EQ(details.bytesOutsideStream, 5);
  EXPECT_GT(details.probes, 0);
  EXPECT_EQ(summary.pairs, 2);
  EXPECT_FALSE(summary.recognised);
  EXPECT_EQ(restorer.DescribeRestoration(summary),
            "no s'hi ha trobat àudio MPEG; s'ha fet la reparació normal");
}

// The restoration's line tells every guess, by where it is: a cover
// picture guessed is never hidden behind certain audio frames.
TEST(Mp3RestorerTest, TheRestorationLineSplitsCertainAndGuessedByWhere) {
  RestorationSummary s;
  s.recognised = true;
  s.crsRestored = 5;
  s.Part(kAudioFrames) = {1530, 1530, 0, 0};
  const Mp3Restorer restorer;
  EXPECT_EQ(restorer.DescribeRestoration(s),
            "s'hi han tornat 5 CR genuïns (1530 trames: 1530 segures)");
  s.Part(kTags) = {2, 1, 1, 0};
  s.Part(kPictures) = {1, 0, 1, 0};
  s.Part(kLostStretches) = {1, 0, 1, 0};
  EXPECT_EQ(restorer.DescribeRestoration(s),
            "s'hi han tornat 5 CR genuïns (1530 trames: 1530 segures; 2 etiquetes: 1 segura i "
            "1 endevinada; 1 imatge: 0 segures i 1 endevinada; 1 tram sense flux, amb la "
            "reparació normal: 0 segures i 1 endevinada)");
  EXPECT_NE(restorer.DescribeCheck(s).find("1 imatge: 0 segures i 1 endevinada"),
            std::string::npos);
}

TEST(Mp3RestorerTest, TheProgramsRegistryFindsItByNameAndByContent) {
  const Restorer* byName = Restorers().FindByName("mp3");
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(byName->name(), "mp3");
  EXPECT_EQ(Restorers().FindByName("wav"), nullptr);

  // Frames of MPEG 1 layer III at 128 kbit/s and 44.1 kHz: 417 bytes each.
  const auto frames = [](int count, std::uint8_t fill) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < count; ++i) {
      const std::vector<std::uint8_t> header = {0xFF, 0xFB, 0x90, 0x00};
      bytes.insert(bytes.end(), header.begin(), header.end());
      bytes.insert(bytes.end(), 417 - 4, fill);
    }
    return bytes;
  };
  std::vector<std::uint8_t> run = frames(4, 0x55);
  // The same run with an LF in the first frame, damaged: a CR before it
  // moves every later header one byte on.
  std::vector<std::uint8_t> damagedRun = run;
  damagedRun[100] = 0x0A;
  damagedRun.insert(damagedRun.begin() + 100, 0x0D);
  std::vector<std::uint8_t> prefixed(1000, 'x');
  prefixed.insert(prefixed.end(), run.begin(), run.end());
  // Free format, MPEG 1 layer II at 44.1 kHz: 600 bytes a frame, 601 with
  // the padding bit; the length is only known from one header to the next.
  const auto freeFrames = [](int count, bool padSecond) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < count; ++i) {
      const bool pad = padSecond && i == 1;
      const std::vector<std::uint8_t> header = {0xFF, 0xFD, static_cast<std::uint8_t>(pad ? 0x02 : 0x00), 0x00};
      bytes.insert(bytes.end(), header.begin(), header.end());
      bytes.insert(bytes.end(), (pad ? 601 : 600) - 4, 0x55);
    }
    return bytes;
  };
  std::vector<std::uint8_t> freeUneven = freeFrames(4, false);
  freeUneven.insert(freeUneven.begin() + 1300, 0x55);  // the third frame one byte long
  const std::vector<std::uint8_t> id3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0x10, 0};
  const std::vector<std::uint8_t> badId3 = {'I', 'D', '3', 4, 0, 0, 0x80, 0, 0, 0};

  const struct {
    const char* what;
    std::vector<std::uint8_t> head;
    bool recognised;
  } cases[] = {
      {"an ID3v2 tag at the start", id3, true},
      {"an ID3v2 header with a bad size", badId3, false},
      {"four frames in a row", run, true},
      {"four frames after other bytes", prefixed, true},
      {"four frames, damaged", damagedRun, true},
      {"three frames only", frames(3, 0x55), false},
      {"four free-format frames", freeFrames(4, false), true},
      {"four free-format frames, one padded", freeFrames(4, true), true},
      {"free-format frames of uneven length", freeUneven, false},
      {"three free-format frames only", freeFrames(3, false), false},
      {"bytes without a stream", std::vector<std::uint8_t>(5000, 'x'), false},
      {"a frame header alone", {0xFF, 0xFB, 0x90, 0x00}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Restorer* found =
        Restorers().FindByContent(c.head, static_cast<std::int64_t>(c.head.size()) + 10000);
    EXPECT_EQ(found, c.recognised ? byName : nullptr);
  }
  EXPECT_EQ(Restorers().FindByContent({}, 0), nullptr);
}

}  // namespace
}  // namespace quelvara
