// The archive summary: which damage the structure proves, the fallbacks,
// and the Catalan texts, on walks made by hand.
#include "repair/formats/deflate/archive_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelvara::archive {
namespace {

// The empty last initializer leaves the extra part without a kind, so this format has no directory
// to report.
constexpr ArchiveFormat kFormat{"gzip", "gzip", {"members", "membre", "membres", false}, {}};
constexpr ArchiveFormat kZipLike{
    "zip", "ZIP", {"entries", "entrada", "entrades", true}, {"directory", "directori", "directoris", false}};

using Bytes = std::vector<std::uint8_t>;

// "a\r\nb\r\r\nc": two pairs, one after a CR.
const Bytes kInput = {'a', 0x0D, 0x0A, 'b', 0x0D, 0x0D, 0x0A, 'c'};

// Builds a recognised walk whose unit total is the sum of both counts: Walk({1}, 1, 1) gives 2
// parts, 1 certain and 1 guessed. The extra and lost tallies stay at their defaults until a test
// sets them.
ArchiveWalk Walk(std::vector<std::size_t> kept, std::int64_t certain, std::int64_t guessed) {
  ArchiveWalk walk;
  walk.recognised = true;
  walk.kept = std::move(kept);
  walk.units = {certain + guessed, certain, guessed, 0};
  return walk;
}

TEST(ArchiveReport, TheStructureTellsTheDamageOnlyWhenEveryPartIsCertain) {
  struct Case {
    const char* name;
    ArchiveWalk walk;
    Bytes input;
    DamageKind damage;
    DamageEvidence evidence;
    std::int64_t crs;
  };
  // With no CR CR LF in the input, a plain repair that holds gives no sign of doubling, so the
  // damage stays unknown even though the one part is certain.
  const Bytes noDoubled = {'a', 0x0D, 0x0A, 'b'};
  const Case cases[] = {
      {"a CRC holds only with a CR kept", Walk({1}, 2, 0), kInput, DamageKind::kLeftAlone, DamageEvidence::kStructure, 1},
      {"the plain repair holds, CR CR LF there", Walk({}, 2, 0), kInput, DamageKind::kDoubled,
       DamageEvidence::kStructure, 0},
      {"the plain repair holds, no CR CR LF", Walk({}, 1, 0), noDoubled, DamageKind::kUnknown, DamageEvidence::kNone, 0},
      {"a part guessed", Walk({1}, 1, 1), kInput, DamageKind::kUnknown, DamageEvidence::kNone, 1},
  };
  for (const Case& c : cases) {
    // FinishArchive takes the walk by non-const reference, so each const case hands over a copy.
    ArchiveWalk walk = c.walk;
    RestorationSummary s;
    const Bytes out = FinishArchive(kFormat, c.input, walk, &s);
    EXPECT_EQ(s.damage, c.damage) << c.name;
    EXPECT_EQ(s.evidence, c.evidence) << c.name;
    EXPECT_EQ(s.crsRestored, c.crs) << c.name;
    EXPECT_EQ(static_cast<std::int64_t>(out.size()), s.outputSize) << c.name;
    EXPECT_FALSE(s.fellBack) << c.name;
  }
}

TEST(ArchiveReport, AnExhaustedSearchOrAKeptByteThatIsNoPairFallsBackToThePlainRepair) {
  // kInput with the CRs at 1 and 5 dropped; the CR at 4 stays, since it stood before another CR
  // and not an LF.
  const Bytes plain = {'a', 0x0A, 'b', 0x0D, 0x0A, 'c'};
  // Position 1 is a genuine pair's CR, so only the exhausted flag can force the fallback. Were the
  // kept CR honoured, the output would be 7 bytes, not these 6.
  ArchiveWalk exhausted = Walk({1}, 1, 0);
  exhausted.exhausted = true;
  RestorationSummary s;
  EXPECT_EQ(FinishArchive(kFormat, kInput, exhausted, &s), plain);
  EXPECT_TRUE(s.fellBack);
  EXPECT_EQ(s.fallbackCause, FallbackCause::kWorkBudget);
  EXPECT_FALSE(s.AllCertain());
  ArchiveWalk wrong = Walk({3}, 1, 0);  // 'b' is no CR
  EXPECT_EQ(FinishArchive(kFormat, kInput, wrong, &s), plain);
  EXPECT_TRUE(s.fellBack);
  // The summary is reused, so the cause changing from kWorkBudget shows that the second call
  // rewrote it.
  EXPECT_EQ(s.fallbackCause, FallbackCause::kStructure);
}

TEST(ArchiveReport, TextsNameThePartsInCatalanWithTheirGender) {
  ArchiveWalk members = Walk({1}, 1, 1);
  RestorationSummary s;
  FinishArchive(kFormat, kInput, members, &s);
  EXPECT_EQ(DescribeArchiveCheck(kFormat, s),
            "com a gzip, s'hi tornarien 1 CR genuí (2 membres: 1 segur i 1 endevinat)");
  EXPECT_EQ(DescribeArchiveRestoration(kFormat, s), "s'hi han tornat 1 CR genuí (2 membres: 1 segur i 1 endevinat)");
  // All three entries are certain, so the text gives no guessed count for them; the lost stretch
  // has one guess and so prints its zero certain too.
  ArchiveWalk entries = Walk({}, 3, 0);
  entries.extra = {1, 1, 0, 0};
  entries.lost = {1, 0, 1, 0};
  FinishArchive(kZipLike, kInput, entries, &s);
  EXPECT_EQ(DescribeArchiveRestoration(kZipLike, s),
            "no ha calgut tornar-hi cap CR (3 entrades: 3 segures; 1 directori: 1 segur; 1 tram fora de "
            "l'estructura, amb la reparació normal: 0 segurs i 1 endevinat)");
  // A default walk is not recognised, and the text then names only the format and the plain
  // repair, with no counts.
  ArchiveWalk none;
  FinishArchive(kZipLike, kInput, none, &s);
  EXPECT_EQ(DescribeArchiveRestoration(kZipLike, s),
            "no s'hi ha trobat l'estructura d'un arxiu ZIP; s'ha fet la reparació normal");
}

}  // namespace
}  // namespace quelvara::archive
