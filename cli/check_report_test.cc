/*
 * Checks the sentences and JSON objects of the check report against literal Catalan text and field
 * order, so a change of wording or of field sequence has to be made here too. Most tests count a
 * small byte string with the real DamageCounter, fill a CheckResult or RestorationSummary by hand,
 * and compare what comes back. Later tests add the two other sources of a verdict, the byte spread
 * and the structure walk, and check which one wins. The sentence and the JSON are examined for the
 * same input, since they have to agree.
 */
#include "cli/check_report.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "repair/files/utf8.h"

namespace quelvara {
namespace {

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Runs the real counter over the whole string in one call and drops its spread. A CheckResult
// filled from this keeps its default spread, so those tests exercise the counts and the structure,
// not the byte sample.
DamageCounts Counts(const std::string& bytes) {
  DamageCounter counter;
  counter.Add(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return counter.counts();
}

TEST(CheckReportTest, EachVerdictSaysWhatARepairWouldDo) {
  const struct {
    std::string bytes;
    std::string sentence;
  } cases[] = {
      // Ten CR CR LF runs in 40 bytes: far more than chance leaves.
      {Repeat("x\r\r\n", 10), "malmès: cada LF té un CR al davant (10 LF) i la conversió també va "
                               "doblar els CR que ja hi eren (10 CR CR LF): la reparació serà "
                               "exacta"},
      // One run in seven bytes proves nothing.
      {"a\r\r\nb\r\n", "malmès: cada LF té un CR al davant (2 LF), però l'únic CR CR LF que hi "
                       "ha no prova que la conversió doblés els CR (un original en pot tenir "
                       "algun per atzar): si va deixar com estaven els CR LF que ja hi havia, la "
                       "reparació també en traurà uns quants CR bons"},
      {"a\r\r\nb\r\r\nc\r\n", "malmès: cada LF té un CR al davant (3 LF), però els 2 CR CR LF que "
                              "hi ha no proven que la conversió doblés els CR (un original en pot "
                              "tenir uns quants per atzar): si va deixar com estaven els CR LF que "
                              "ja hi havia, la reparació també en traurà uns quants CR bons"},
      {"a\r\nb\r\n", "malmès: cada LF té un CR al davant (2 LF), però no hi ha cap CR CR LF: si "
                     "la conversió va deixar com estaven els CR LF que ja hi havia, la reparació "
                     "també en traurà uns quants CR bons"},
      {"a\nb\r\nc\r\n", "no sembla malmès: 1 dels 3 LF no té cap CR al davant; una reparació li "
                        "trauria 2 CR bons"},
      {"a\nb\nc\r\n", "no sembla malmès: 2 dels 3 LF no tenen cap CR al davant; una reparació "
                      "li trauria 1 CR bo"},
      {"a\nb\n", "no sembla malmès: 2 dels 2 LF no tenen cap CR al davant; una reparació el "
                 "deixaria igual"},
      {"a\rb", "res a reparar: no té cap LF"},
  };
  // No structure and no spread are passed, so each sentence follows from the counts alone.
  // PrintToString makes the CR and LF bytes of a failing case visible in the trace.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(DescribeVerdict(Counts(c.bytes)), c.sentence);
  }
}

TEST(CheckReportTest, TheRepairWarnsOnlyWhenTheInputDidNotLookDamaged) {
  // Damaged inputs give no warning, whether the damage is exact or in doubt.
  EXPECT_EQ(HealthyInputWarning("t.mp3", Counts("x\r\n")), "");
  EXPECT_EQ(HealthyInputWarning("t.mp3", Counts("x\r\r\n")), "");
  // One bare LF and one CR LF: the file looks healthy, yet the plain repair took the CR out, so
  // the copy is 1 CR short.
  EXPECT_EQ(HealthyInputWarning("t.mp3", Counts("x\ny\r\n")),
            "«t.mp3»: no semblava malmès (1 dels 2 LF no té cap CR al davant); s'ha "
            "escrit la còpia igualment, però li falta 1 CR bo de l'original");
  // With no CR LF there was nothing to take out, so the closing words change to say that the copy
  // equals the original.
  EXPECT_EQ(HealthyInputWarning("t.mp3", Counts("x\n")),
            "«t.mp3»: no semblava malmès (1 dels 1 LF no té cap CR al davant); s'ha "
            "escrit la còpia igualment, i és igual que l'original");
  // An empty input has no LF and takes the nothing-to-repair wording.
  EXPECT_EQ(HealthyInputWarning("t.mp3", Counts("")),
            "«t.mp3»: no semblava malmès (no té cap LF); la còpia és igual que l'original");
}

TEST(JsonStringTest, EscapesWhatJsonRequiresAndReplacesBytesThatAreNotUtf8) {
  const struct {
    std::string text;
    std::string json;
    // Whether IsValidUtf8 accepts the text. CheckJson adds "file_hex" on that answer while
    // JsonString does the replacing, so the two must agree on what counts as valid.
    bool valid;
  } cases[] = {
      {"cançó.mp3", "\"cançó.mp3\"", true},
      {"a\"b\\c", "\"a\\\"b\\\\c\"", true},
      {"l\ní\tn\r", "\"l\\ní\\tn\\r\"", true},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\"", true},
      {std::string("\0z", 2), "\"\\u0000z\"", true},
      {"can\xe7\xf3.mp3", "\"can\\ufffd\\ufffd.mp3\"", false},  // Latin-1 bytes
      {"\xc3", "\"\\ufffd\"", false},                           // a sequence cut short
      {"\xc0\xaf", "\"\\ufffd\\ufffd\"", false},                // overlong
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\"", false},     // a surrogate
      {"\xf0\x9f\x8e\xb5", "\"\xf0\x9f\x8e\xb5\"", true},       // four bytes, kept
  };
  // Replacement goes byte by byte: the overlong pair gives two marks and the three-byte surrogate
  // gives three. The row that begins with a zero byte is built with an explicit length, because a
  // plain literal would end at that byte.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(JsonString(c.text), c.json);
    EXPECT_EQ(IsValidUtf8(c.text), c.valid);
  }
}

TEST(CheckJsonTest, OneObjectPerFileWithCountsOrTheFailure) {
  CheckResult ok;
  ok.ok = true;
  // Ten pieces of 4 bytes make 40. Each CR CR LF counts both as a CR LF and as a CR CR LF, hence
  // 10 in both fields.
  ok.counts = Counts(Repeat("x\r\r\n", 10));
  EXPECT_EQ(CheckJson("x.mp3", ok, ""),
            "{\"file\":\"x.mp3\",\"verdict\":\"damaged\",\"exact\":true,\"damage\":\"doubled\",\"evidence\":\"statistics\","
            "\"bytes\":40,\"lf\":10,\"cr_lf\":10,\"lf_without_cr\":0,\"cr_cr_lf\":10,"
            "\"crs_removed\":10,\"message\":\"malmès: cada LF té un CR al davant (10 LF) i la "
            "conversió també va doblar els CR que ja hi eren (10 CR CR LF): la reparació serà "
            "exacta\"}");
  // A lone CR CR LF is no proof of doubling: not exact, and said so.
  ok.counts = Counts("a\r\r\nb\r\n");
  // rfind with position 0 finds the text only at the very start, so this is a prefix test; the
  // counts and message that follow are left unchecked.
  EXPECT_EQ(CheckJson("x.mp3", ok, "").rfind(
                "{\"file\":\"x.mp3\",\"verdict\":\"damaged\",\"exact\":false,"
                "\"damage\":\"undecided\",\"evidence\":\"none\",\"bytes\":7,\"lf\":2,",
                0),
            0u);
  ok.counts = Counts("a\n");
  // 56 is the length of the expected text and has to change with it. "bytes" directly after the
  // verdict shows that a healthy file gets no "exact", "damage" or "evidence".
  EXPECT_EQ(CheckJson("x.mp3", ok, "").substr(0, 56),
            "{\"file\":\"x.mp3\",\"verdict\":\"not_damaged\",\"bytes\":2,\"lf\":1");
  // A default CheckResult is not ok, so the object holds only the name, its hex form and the
  // failure. The bad byte becomes U+FFFD in both texts, and "file_hex" keeps it as ff.
  CheckResult failed;
  EXPECT_EQ(CheckJson("a\xff", failed, "No s'ha pogut obrir «a\xff»: permís denegat"),
            "{\"file\":\"a\\ufffd\",\"file_hex\":\"61ff\",\"verdict\":\"error\",\"error\":"
            "\"No s'ha pogut obrir «a\\ufffd»: permís denegat\"}");
}

// Random bytes: spread as evenly as compressed data.
std::string EvenBytes(std::size_t size, unsigned seed) {
  // The standard fixes the output of mt19937 for a given seed, so the same bytes come out on every
  // platform and the expectations below cannot waver.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  // The cast keeps the low 8 bits of each random number.
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// The statistics cut both ways in the check: many CR CR LF runs show
// doubling (exact), evenly spread bytes with no CR CR LF among thousands of
// CR LF show the left-alone kind (not exact); text and too little data show
// neither.
TEST(CheckReportTest, TheStatisticsShowEitherKindOfConversion) {
  // In 1 MiB of even bytes about 4096 are LF, and about 16 of those follow a CR by chance. Those
  // few pairs are what sets the two conversions apart.
  const std::string even = EvenBytes(1 << 20, 12);
  std::string leftAlone, doubled;
  for (std::size_t i = 0; i < even.size(); ++i) {
    // Plays both conversions on the same bytes. Doubling puts a CR before every LF; the other
    // skips an LF that already has one. "a\n" becomes "a\r\n" in both, while "\r\n" becomes
    // "\r\r\n" in one and stays as it is in the other.
    if (even[i] == '\n') {
      doubled += '\r';
      // The test on i keeps the first byte from looking before the string. It looks at the source
      // bytes, not at the output being built.
      if (i == 0 || even[i - 1] != '\r') leftAlone += '\r';
    }
    leftAlone += even[i];
    doubled += even[i];
  }
  // The last two rows show the limits. 20000 even bytes hold only about 78 LFs, and doubling would
  // be expected to leave less than one CR CR LF among them, so finding none says nothing. The text
  // has plenty of LFs, but its few distinct letters are not evenly spread.
  const struct {
    const char* what;
    std::string bytes;
    const char* json;
    bool toldLeftAlone;
  } cases[] = {
      {"even bytes, left alone", leftAlone,
       "\"exact\":false,\"damage\":\"left_alone\",\"evidence\":\"statistics\"", true},
      {"even bytes, doubled", doubled,
       "\"exact\":true,\"damage\":\"doubled\",\"evidence\":\"statistics\"", false},
      {"a little of them, left alone", leftAlone.substr(0, 20000),
       "\"exact\":false,\"damage\":\"undecided\",\"evidence\":\"none\"", false},
      {"text", Repeat("una línia\r\n", 20000),
       "\"exact\":false,\"damage\":\"undecided\",\"evidence\":\"none\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Uses the counter directly because the spread is needed along with the counts.
    DamageCounter counter;
    counter.Add(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
    CheckResult ok;
    ok.ok = true;
    ok.counts = counter.counts();
    ok.spread = counter.spread();
    const std::string json = CheckJson("x.tar.gz", ok, "");
    EXPECT_NE(json.find(c.json), std::string::npos) << json;
    const std::string sentence = DescribeVerdict(ok.counts, nullptr, &ok.spread);
    EXPECT_EQ(sentence.find("per l'estadística") != std::string::npos, c.toldLeftAlone)
        << sentence;
    // The expectation hangs on the row's label, so renaming "even bytes, doubled" means changing
    // it here as well.
    EXPECT_EQ(sentence.find("exacta") != std::string::npos, std::string(c.what) == "even bytes, doubled")
        << sentence;
    // Without the spread the sentence is the counts' alone.
    if (c.toldLeftAlone) {
      EXPECT_EQ(DescribeVerdict(ok.counts).find("per l'estadística"), std::string::npos);
    }
  }
}

// What a walk of the structure decided overrides the statistics, in the
// sentence and in the JSON alike; a walk that decided nothing changes
// neither.
TEST(CheckReportTest, TheStructureDecidesWhereItCan) {
  // The other summaries are copies of this one with one or two fields changed, so each row
  // isolates what makes a walk count or not.
  RestorationSummary leftAlone;
  leftAlone.recognised = true;
  leftAlone.damage = DamageKind::kLeftAlone;
  leftAlone.evidence = DamageEvidence::kStructure;
  leftAlone.crsRestored = 7;
  leftAlone.Part("tags").guessed = 1;
  leftAlone.Part("pictures").guessed = 2;
  // Doubling by the structure needs no restored CRs; only the left-alone kind asks for at least
  // one.
  RestorationSummary doubled = leftAlone;
  doubled.damage = DamageKind::kDoubled;
  doubled.crsRestored = 0;
  // Still names the left-alone kind, but on statistical evidence, so the walk must be ignored and
  // the runs decide.
  RestorationSummary undecided = leftAlone;
  undecided.evidence = DamageEvidence::kStatistics;
  RestorationSummary gaveUp = leftAlone;
  gaveUp.fellBack = true;

  const std::string manyRuns = Repeat("x\r\r\n", 10);  // the statistics say doubled
  const std::string oneRun = "a\r\r\nb\r\n";         // the statistics decide nothing
  // Sets each walk against counts that would answer differently or not at all. The first row is
  // the hardest: ten runs alone would make the verdict exact, and the structure must turn that
  // into not exact.
  const struct {
    const char* what;
    std::string bytes;
    const RestorationSummary* structure;
    const char* json;
    bool exact;
  } cases[] = {
      {"left alone, against the runs", manyRuns, &leftAlone,
       "\"exact\":false,\"damage\":\"left_alone\",\"evidence\":\"structure\"", false},
      {"left alone, no runs to speak of", oneRun, &leftAlone,
       "\"exact\":false,\"damage\":\"left_alone\",\"evidence\":\"structure\"", false},
      {"doubled by the structure", oneRun, &doubled,
       "\"exact\":true,\"damage\":\"doubled\",\"evidence\":\"structure\"", true},
      {"a walk without structural evidence", manyRuns, &undecided,
       "\"exact\":true,\"damage\":\"doubled\",\"evidence\":\"statistics\"", true},
      {"a walk that fell back", oneRun, &gaveUp,
       "\"exact\":false,\"damage\":\"undecided\",\"evidence\":\"none\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CheckResult ok;
    ok.ok = true;
    ok.counts = Counts(c.bytes);
    const std::string sentence = DescribeVerdict(ok.counts, c.structure);
    EXPECT_EQ(sentence.find("serà exacta") != std::string::npos, c.exact) << sentence;
    EXPECT_NE(CheckJson("x.mp3", ok, "", c.structure).find(c.json), std::string::npos)
        << CheckJson("x.mp3", ok, "", c.structure);
  }
  // The 3 guessed parts are the 1 and 2 set under "tags" and "pictures", added up.
  const std::string told = DescribeVerdict(Counts(manyRuns), &leftAlone);
  EXPECT_NE(told.find("la reparació automàtica hi torna 7 CR genuïns i n'hi endevina 3 parts"),
            std::string::npos)
      << told;
}

// CRs taken out: bare LFs where the structure needs CRs. The check calls the
// file damaged and says how many CRs the copy gets back; without the proof
// (statistics, a fallback, no CR to put back) it is not damaged.
TEST(CheckReportTest, CrsTakenOutAreDamageOnlyByTheStructure) {
  RestorationSummary removed;
  removed.recognised = true;
  removed.damage = DamageKind::kCrsRemoved;
  removed.evidence = DamageEvidence::kStructure;
  // Deliberately not the number of bare LFs, which is 3 below: the sentence must take this 4 from
  // the walk and the 3 from the counts.
  removed.crsPutBack = 4;
  removed.Part("chunks").guessed = 1;
  RestorationSummary byStatistics = removed;
  byStatistics.evidence = DamageEvidence::kStatistics;
  RestorationSummary gaveUp = removed;
  gaveUp.fellBack = true;
  RestorationSummary none = removed;
  none.crsPutBack = 0;
  // Four LFs, and only the one after "c" has a CR before it.
  const std::string bare = "a\nb\nc\r\nd\n";
  const struct {
    const char* what;
    const RestorationSummary* structure;
    bool damaged;
  } cases[] = {
      {"proved", &removed, true},
      {"by the statistics", &byStatistics, false},
      {"fallen back", &gaveUp, false},
      {"nothing to put back", &none, false},
      {"no walk", nullptr, false},
  };
  // Every row uses the same bytes, so only the summary can change the verdict.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CheckResult ok;
    ok.ok = true;
    ok.counts = Counts(bare);
    const std::string json = CheckJson("x.png", ok, "", c.structure);
    const std::string sentence = DescribeVerdict(ok.counts, c.structure);
    if (c.damaged) {
      EXPECT_NE(json.find("\"verdict\":\"damaged\",\"exact\":false,\"damage\":\"crs_removed\","
                          "\"evidence\":\"structure\",\"crs_put_back\":4,"),
                std::string::npos)
          << json;
      // With a single guessed part the noun must be singular, "1 part".
      EXPECT_EQ(sentence,
                "malmès: se n'han tret CR genuïns (3 dels 4 LF no tenen cap CR al davant, i "
                "l'estructura mostra que n'hi calen): la reparació automàtica hi torna 4 CR i n'hi "
                "endevina 1 part");
    } else {
      // Having "bytes" right after the verdict proves that no damage fields were written for a
      // walk that does not count.
      EXPECT_NE(json.find("\"verdict\":\"not_damaged\",\"bytes\""), std::string::npos) << json;
      EXPECT_EQ(sentence.rfind("no sembla malmès", 0), 0u) << sentence;
    }
  }
  // Every LF with its CR: nothing was taken out, whatever a walk says.
  CheckResult all;
  all.ok = true;
  // With no bare LF the CRs-removed finding is refused even from a summary that is otherwise
  // complete.
  all.counts = Counts("a\r\nb\r\n");
  EXPECT_EQ(CheckJson("x.png", all, "", &removed).find("\"damage\":\"crs_removed\""),
            std::string::npos);
}

TEST(RestorationJsonTest, EachKindOfPartUnderItsOwnNameInTheRestorersOrder) {
  RestorationSummary png;
  png.crsRestored = 3;
  // The values are count, certain, guessed and bytes, in that order, as the expected JSON shows.
  // The kinds come out in the order they are first named here, and the total of 2 guessed is one
  // from each.
  png.Part("chunks") = {21, 20, 1, 4000};
  png.Part(kLostStretches) = {1, 0, 1, 0};
  EXPECT_EQ(RestorationJson(png, "x"),
            "{\"crs_restored\":3,\"parts\":{"
            "\"chunks\":{\"count\":21,\"certain\":20,\"guessed\":1,\"bytes\":4000},"
            "\"lost_stretches\":{\"count\":1,\"certain\":0,\"guessed\":1,\"bytes\":0}},"
            "\"guessed\":2,\"doubling\":false,\"message\":\"x\"}");

  // No parts still gives an empty object rather than a missing field. The damage kind is enough
  // for "doubling" to be true, though no evidence is set.
  RestorationSummary none;
  none.damage = DamageKind::kDoubled;
  EXPECT_EQ(RestorationJson(none, "y"),
            "{\"crs_restored\":0,\"parts\":{},\"guessed\":0,\"doubling\":true,"
            "\"message\":\"y\"}");
}

}  // namespace
}  // namespace quelvara
