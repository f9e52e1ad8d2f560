// The damage kind the MP3 restoration decides from the walk's evidence and
// the CR CR LF counts, and the statistics alone at their threshold.
#include "repair/formats/mp3/damage_kind.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quelvara::mp3 {
namespace {

// The cases stand on both sides of the two limits in DamageFromStatistics: the fewest pairs it
// judges (2048) and the ratio of runs to pairs.
TEST(DamageKindTest, StatisticsTellTheKindsApartOnlyFromEnoughPairs) {
  struct Case {
    std::size_t pairs;
    std::int64_t doubledRuns;
    DamageKind expected;
  };
  // The ratio test is strict: 1 run * 4096 is not above 4096 pairs, 2 runs are; likewise 256 *
  // 4096 equals 1 << 20 and still reads as left alone, 257 does not. With 2047 pairs even 100 runs
  // say nothing.
  const Case cases[] = {
      {0, 0, DamageKind::kUnknown},         {2047, 100, DamageKind::kUnknown},
      {2048, 0, DamageKind::kLeftAlone},    {4096, 1, DamageKind::kLeftAlone},
      {4096, 2, DamageKind::kDoubled},      {1 << 20, 256, DamageKind::kLeftAlone},
      {1 << 20, 257, DamageKind::kDoubled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pairs) + " pairs, " + std::to_string(c.doubledRuns) + " runs");
    EXPECT_EQ(DamageFromStatistics(c.pairs, c.doubledRuns), c.expected);
  }
}

TEST(DamageKindTest, TheStructureComesFirstThenTheStatistics) {
  struct Case {
    const char* what;
    std::int64_t pairs;
    std::int64_t doubledRuns;
    bool leftEvidence;
    bool doubledEvidence;
    std::size_t genuineCrs;
    DamageKind damage;
    DamageEvidence evidence;
    // Checked apart from `damage`, because kUnknown can come with either value.
    bool doubled;
  };
  // The rows follow the order of the branches in DecideDamage. With 5000 pairs and no runs the
  // statistics alone would say left alone, yet the doubled evidence wins. The rows of 100 pairs
  // are too few for statistics: with both kinds of evidence, 2 * 4 <= 8 gives left alone, while 10
  // * 4 > 5 falls through to the last branch, where 10 > 5 sets `doubled`. The last two rows hold
  // that branch's limit: 3 runs against 2 CRs set it, 3 against 3 do not.
  const Case cases[] = {
      {"no pairs", 0, 0, true, true, 0, DamageKind::kNoPairs, DamageEvidence::kNone, false},
      {"a part needed a genuine CR", 10, 3, true, false, 2, DamageKind::kLeftAlone,
       DamageEvidence::kStructure, false},
      {"a CR CR LF where no CR was lost", 5000, 0, false, true, 0, DamageKind::kDoubled,
       DamageEvidence::kStructure, true},
      {"both, the statistics say left alone", 4096, 0, true, true, 0, DamageKind::kLeftAlone,
       DamageEvidence::kStructure, false},
      {"both, few runs against the genuine CRs", 100, 2, true, true, 8, DamageKind::kLeftAlone,
       DamageEvidence::kStructure, false},
      {"both, too many runs: nothing decides", 100, 10, true, true, 5, DamageKind::kUnknown,
       DamageEvidence::kNone, true},
      {"no evidence, the statistics say doubled", 4096, 16, false, false, 0,
       DamageKind::kDoubled, DamageEvidence::kStatistics, true},
      {"no evidence, the statistics say left alone", 4096, 0, false, false, 3,
       DamageKind::kLeftAlone, DamageEvidence::kStatistics, false},
      {"no evidence, few pairs, no runs", 100, 0, false, false, 0, DamageKind::kUnknown,
       DamageEvidence::kNone, false},
      {"no evidence, few pairs, runs outnumber the genuine CRs", 100, 3, false, false, 2,
       DamageKind::kUnknown, DamageEvidence::kNone, true},
      {"no evidence, few pairs, runs no more than the genuine CRs", 100, 3, false, false, 3,
       DamageKind::kUnknown, DamageEvidence::kNone, false},
  };
  for (const Case& c : cases) {
    // Names the row in a failure, since all rows share the expectations below.
    SCOPED_TRACE(c.what);
    const DamageDecision decision =
        DecideDamage(c.pairs, c.doubledRuns, c.leftEvidence, c.doubledEvidence, c.genuineCrs);
    EXPECT_EQ(decision.damage, c.damage);
    EXPECT_EQ(decision.evidence, c.evidence);
    EXPECT_EQ(decision.doubled, c.doubled);
  }
}

}  // namespace
}  // namespace quelvara::mp3
