#include "cli/check_report.h"

#include <gtest/gtest.h>

#include <string>

#include "repair/utf8.h"

namespace quelvara {
namespace {

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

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
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(DescribeVerdict(Counts(c.bytes)), c.sentence);
  }
}

TEST(CheckReportTest, TheRepairWarnsOnlyWhenTheInputDidNotLookDamaged) {
  EXPECT_EQ(HealthyInputWarning("t.mp3", Counts("x\r\n")), "");
  EXPECT_EQ(HealthyInputWarning("t.mp3", Counts("x\r\r\n")), "");
  EXPECT_EQ(HealthyInputWarning("t.mp3", Counts("x\ny\r\n")),
            "avís: «t.mp3» no semblava malmès (1 dels 2 LF no té cap CR al davant); s'ha "
            "escrit la còpia igualment, però li falta 1 CR bo de l'original");
  EXPECT_EQ(HealthyInputWarning("t.mp3", Counts("x\n")),
            "avís: «t.mp3» no semblava malmès (1 dels 1 LF no té cap CR al davant); s'ha "
            "escrit la còpia igualment, i és igual que l'original");
  EXPECT_EQ(HealthyInputWarning("t.mp3", Counts("")),
            "avís: «t.mp3» no semblava malmès (no té cap LF); la còpia és igual que l'original");
}

TEST(JsonStringTest, EscapesWhatJsonRequiresAndReplacesBytesThatAreNotUtf8) {
  const struct {
    std::string text;
    std::string json;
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
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(JsonString(c.text), c.json);
    EXPECT_EQ(IsValidUtf8(c.text), c.valid);
  }
}

TEST(CheckJsonTest, OneObjectPerFileWithCountsOrTheFailure) {
  CheckResult ok;
  ok.ok = true;
  ok.counts = Counts(Repeat("x\r\r\n", 10));
  EXPECT_EQ(CheckJson("x.mp3", ok, ""),
            "{\"file\":\"x.mp3\",\"verdict\":\"damaged\",\"exact\":true,\"damage\":\"doubled\","
            "\"bytes\":40,\"lf\":10,\"cr_lf\":10,\"lf_without_cr\":0,\"cr_cr_lf\":10,"
            "\"crs_removed\":10,\"message\":\"malmès: cada LF té un CR al davant (10 LF) i la "
            "conversió també va doblar els CR que ja hi eren (10 CR CR LF): la reparació serà "
            "exacta\"}");
  // A lone CR CR LF is no proof of doubling: not exact, and said so.
  ok.counts = Counts("a\r\r\nb\r\n");
  EXPECT_EQ(CheckJson("x.mp3", ok, "").rfind(
                "{\"file\":\"x.mp3\",\"verdict\":\"damaged\",\"exact\":false,"
                "\"damage\":\"undecided\",\"bytes\":7,\"lf\":2,",
                0),
            0u);
  ok.counts = Counts("a\n");
  EXPECT_EQ(CheckJson("x.mp3", ok, "").substr(0, 56),
            "{\"file\":\"x.mp3\",\"verdict\":\"not_damaged\",\"bytes\":2,\"lf\":1");
  CheckResult failed;
  EXPECT_EQ(CheckJson("a\xff", failed, "No s'ha pogut obrir «a\xff»: permís denegat"),
            "{\"file\":\"a\\ufffd\",\"file_hex\":\"61ff\",\"verdict\":\"error\",\"error\":"
            "\"No s'ha pogut obrir «a\\ufffd»: permís denegat\"}");
}

}  // namespace
}  // namespace quelvara
