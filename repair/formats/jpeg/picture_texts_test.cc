// What --jpeg and --png say, against what the summary counts (the counts
// the check's JSON prints part by part): a copy that rests on a guess is
// never called settled, and every part counted is in the message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repair/restoration/picture_summary.h"

namespace quelvara {
namespace {

struct Case {
  const char* name;
  std::int64_t crs, certain, guessed;
  std::int64_t byChecks, byRanking, choicesGuessed;
  bool complete;
  int plainDecodes;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(PictureTexts, MessagesTellWhatWasGuessedAndMatchTheCounts) {
  const std::vector<Case> cases = {
      {"all settled, none given back", 0, 10, 0, 0, 0, 0, true, 1},
      {"all settled, some given back", 3, 10, 0, 3, 0, 0, true, -1},
      {"a scan ranked, none given back", 0, 9, 1, 13, 28, 0, true, 1},
      {"a scan ranked, some given back", 2, 9, 1, 80, 111, 0, true, -1},
      {"left to a guess", 0, 9, 1, 0, 0, 41, true, 0},
      {"walk lost", 0, 3, 0, 0, 0, 0, false, 0},
  };
  for (const char* partKind : {"segments", "chunks"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(partKind) + ": " + c.name);
      const std::int64_t pairs = 60;
      std::vector<std::uint8_t> damaged(1000, 'x');
      for (std::int64_t i = 0; i < pairs; ++i) {
        damaged[10 * i] = 0x0D;
        damaged[10 * i + 1] = 0x0A;
      }
      PictureRestoration r;
      r.recognised = true;
      r.complete = c.complete;
      r.pairs = pairs;
      r.crsRestored = c.crs;
      r.bytes.assign(damaged.size() - pairs + c.crs, 'x');
      r.unitsCertain = c.certain;
      r.unitsGuessed = c.guessed;
      r.choicesByChecks = c.byChecks;
      r.choicesByRanking = c.byRanking;
      r.choicesGuessed = c.choicesGuessed;
      r.plainRepairDecodes = c.plainDecodes;
      const RestorationSummary s = SummarizePicture("jpeg", partKind, r, damaged);
      const std::string done = DescribePictureRestoration("JPEG", partKind, s);
      const std::string check = DescribePictureCheck("JPEG", "jpeg", partKind, s);
      for (const std::string& text : {done, check}) {
        // Settled words only for a copy with nothing guessed.
        const bool settled = s.AllCertain();
        EXPECT_EQ(Has(text, "no ha calgut") || Has(text, "no caldria"), settled && c.crs == 0) << text;
        EXPECT_EQ(Has(text, "CR genu"), settled && c.crs > 0) << text;
        EXPECT_EQ(Has(text, "no és segur") || Has(text, "no ser exacta"), !settled) << text;
        // Every part the JSON prints is in the message with its counts.
        for (const SummaryPart& part : s.parts) {
          SCOPED_TRACE(part.kind);
          EXPECT_TRUE(Has(text, std::to_string(part.tally.count))) << text;
          if (part.tally.guessed > 0) EXPECT_TRUE(Has(text, std::to_string(part.tally.guessed) + " ")) << text;
        }
        if (c.byChecks + c.byRanking + c.choicesGuessed > 0) {
          EXPECT_TRUE(Has(text, "dels " + std::to_string(c.byChecks + c.byRanking + c.choicesGuessed) +
                                    " CR LF de les dades codificades, " + std::to_string(c.byChecks)))
              << text;
        }
      }
      EXPECT_EQ(s.Part(kEntropyPairs).guessed, c.byRanking + c.choicesGuessed);
      EXPECT_EQ(s.Guessed(), c.guessed + c.byRanking + c.choicesGuessed + (c.complete ? 0 : 1));
      // The damage the decode shows: a plain repair that breaks the
      // picture where the copy is sound shows genuine CRs; one that decodes
      // shows nothing (a scan less a genuine CR mostly decodes too).
      const DamageKind expected = c.guessed == 0 && c.complete ? (c.crs > 0 ? DamageKind::kLeftAlone
                                                                            : DamageKind::kDoubled)
                                  : c.plainDecodes < 0 ? DamageKind::kLeftAlone
                                                       : DamageKind::kUnknown;
      EXPECT_EQ(s.damage, expected);
      EXPECT_EQ(s.evidence, expected == DamageKind::kUnknown ? DamageEvidence::kNone : DamageEvidence::kStructure);
    }
  }
}

}  // namespace
}  // namespace quelvara
