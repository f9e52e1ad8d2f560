#include "repair/formats/ogg/ogg_restore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "repair/checksums/msb_crc.h"
#include "repair/formats/ogg/ogg_restorer.h"
#include "repair/testing/picture_fixtures.h"
#include "repair/testing/scratch_folder.h"

namespace quelvara {
namespace {

using testing::pictures::Bytes;
using testing::pictures::DamageDoubling;
using testing::pictures::DamageLeavingCrLf;
using testing::pictures::PlainRepair;
using testing::pictures::ReadBytes;
using testing::pictures::RunTool;
using testing::pictures::WriteBytes;

// A comment with a CR LF of its own makes sure every stream has a genuine
// pair; the noise's coded audio has LF bytes and, by chance, more pairs.
const std::string kComment = "COMMENT=primera\r\nsegona";

struct Encoding {
  const char* name;
  std::vector<std::string> argv;  // "IN" and "OUT" stand for the files
};

class OggFixtures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new testing::ScratchFolder("ogg-restore");
    wav_ = (folder_->path() / "noise.wav").string();
    ASSERT_TRUE(RunTool({"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", wav_, "synth", "2",
                         "whitenoise", "vol", "0.5"}));
  }
  static void TearDownTestSuite() { delete folder_; }

  static Bytes Encode(const Encoding& e) {
    const std::string out = (folder_->path() / (std::string(e.name) + ".ogg")).string();
    std::vector<std::string> argv;
    for (const std::string& a : e.argv) argv.push_back(a == "IN" ? wav_ : a == "OUT" ? out : a);
    std::string log;
    EXPECT_TRUE(RunTool(argv, &log)) << log;
    return ReadBytes(out);
  }
  // ogginfo's verdict on `bytes`.
  static bool OggInfoPasses(const Bytes& bytes) {
    const std::string path = (folder_->path() / "check.ogg").string();
    WriteBytes(path, bytes);
    return RunTool({"ogginfo", path});
  }

  static testing::ScratchFolder* folder_;
  static std::string wav_;
};
testing::ScratchFolder* OggFixtures::folder_ = nullptr;
std::string OggFixtures::wav_;

const Encoding kEncodings[] = {
    {"vorbis", {"oggenc", "-Q", "-q", "6", "-c", kComment, "IN", "-o", "OUT"}},
    {"opus", {"opusenc", "--quiet", "--bitrate", "256", "--comment", kComment, "IN", "OUT"}},
};

TEST_F(OggFixtures, BothDamagesComeBackExactWithEveryPageCertain) {
  for (const Encoding& e : kEncodings) {
    const Bytes original = Encode(e);
    ASSERT_GT(testing::pictures::CountCrLf(original), 0u) << e.name;
    ASSERT_FALSE(OggInfoPasses(PlainRepair(DamageLeavingCrLf(original)))) << e.name;
    struct Damage {
      const char* name;
      Bytes bytes;
      DamageKind kind;
    } damages[] = {{"left alone", DamageLeavingCrLf(original), DamageKind::kLeftAlone},
                   {"doubled", DamageDoubling(original), DamageKind::kDoubled}};
    for (const Damage& d : damages) {
      SCOPED_TRACE(std::string(e.name) + ", " + d.name);
      RestorationSummary s;
      const Bytes copy = RestoreOgg(d.bytes, &s);
      EXPECT_TRUE(copy == original);
      EXPECT_TRUE(OggInfoPasses(copy));
      EXPECT_TRUE(s.recognised);
      EXPECT_FALSE(s.fellBack);
      EXPECT_TRUE(s.AllCertain());
      EXPECT_GT(s.Part(kOggPages).count, 3);
      EXPECT_EQ(s.Part(kOggPages).certain, s.Part(kOggPages).count);
      EXPECT_EQ(s.Part(kOggPages).bytes, static_cast<std::int64_t>(original.size()));
      EXPECT_EQ(s.Part(kLostStretches).count, 0);
      EXPECT_EQ(s.outputSize, static_cast<std::int64_t>(original.size()));
      EXPECT_EQ(s.crsRestored, s.outputSize - s.plainSize);
      EXPECT_EQ(s.damage, d.kind);
      EXPECT_EQ(s.evidence, DamageEvidence::kStructure);
    }
  }
}

// A byte changed inside a page, or a stream cut short: the copy is never
// called certain, and what the walk cannot settle gets the plain repair.
TEST_F(OggFixtures, CorruptOrTruncatedStreamsAreNeverCertain) {
  const Bytes original = Encode(kEncodings[0]);
  Bytes corrupt = original;
  corrupt[corrupt.size() / 2] ^= 0x40;
  Bytes truncated(original.begin(), original.begin() + static_cast<long>(original.size() * 2 / 3));
  for (const Bytes* input : {&corrupt, &truncated}) {
    const Bytes damaged = DamageLeavingCrLf(*input);
    RestorationSummary s;
    const Bytes copy = RestoreOgg(damaged, &s);
    EXPECT_FALSE(s.AllCertain());
    EXPECT_TRUE(testing::pictures::IsInputLessSomeCrs(damaged, copy));
    EXPECT_NE(s.damage, DamageKind::kDoubled);
    std::int64_t covered = 0;
    for (const SummaryPart& p : s.parts) covered += p.tally.bytes;
    EXPECT_EQ(covered, s.outputSize);
  }
  // The page with the changed byte is the only guess.
  RestorationSummary s;
  RestoreOgg(DamageLeavingCrLf(corrupt), &s);
  EXPECT_EQ(s.Part(kOggPages).guessed, 1);
}

// A page made here: its fields, lacing values and body, and its CRC-32.
Bytes MakePage(std::uint32_t serial, std::uint32_t sequence, const std::vector<std::uint8_t>& lacing,
               std::uint8_t fill) {
  Bytes page = {'O', 'g', 'g', 'S', 0, 0, 0x0A, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) page.push_back(static_cast<std::uint8_t>(serial >> (8 * i)));
  for (int i = 0; i < 4; ++i) page.push_back(static_cast<std::uint8_t>(sequence >> (8 * i)));
  page.insert(page.end(), {0, 0, 0, 0, static_cast<std::uint8_t>(lacing.size())});
  page.insert(page.end(), lacing.begin(), lacing.end());
  std::size_t body = 0;
  for (std::uint8_t l : lacing) body += l;
  for (std::size_t i = 0; i < body; ++i) page.push_back(i % 7 == 3 ? 0x0A : i % 11 == 5 ? 0x0D : fill);
  const std::uint32_t crc = checksums::OggCrc32().Of(page.data(), page.size());
  for (int i = 0; i < 4; ++i) page[22 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  return page;
}

// Pairs and LFs in the page headers themselves (the serial number, a lacing
// value of 10, the granule position), which the walk reads both ways: each
// stream comes back exact with every page certain.
TEST(OggRestore, PairsInsideThePageHeadersAreReadBothWays) {
  struct Case {
    const char* name;
    std::uint32_t serial;
    std::vector<std::uint8_t> lacing;
  } cases[] = {
      {"CR LF in the serial number", 0x41420A0D, {40, 30}},
      {"lacing value 10", 0x01020304, {10, 10, 60}},
      {"lacing values 13 and 10", 0x01020304, {13, 10, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes original;
    for (std::uint32_t n = 0; n < 4; ++n) {
      const Bytes page = MakePage(c.serial, n, c.lacing, static_cast<std::uint8_t>(0x20 + n));
      original.insert(original.end(), page.begin(), page.end());
    }
    // A genuine CR LF in a body too.
    original[60] = 0x0D;
    original[61] = 0x0A;
    const Bytes fixedFirst = MakePage(c.serial, 0, c.lacing, 0x20);
    Bytes first(original.begin(), original.begin() + static_cast<long>(fixedFirst.size()));
    std::fill(first.begin() + 22, first.begin() + 26, 0);
    const std::uint32_t crc = checksums::OggCrc32().Of(first.data(), first.size());
    for (int i = 0; i < 4; ++i) original[22 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    for (const Bytes& damaged : {DamageLeavingCrLf(original), DamageDoubling(original)}) {
      SCOPED_TRACE(damaged.size());
      RestorationSummary s;
      EXPECT_TRUE(RestoreOgg(damaged, &s) == original);
      EXPECT_EQ(s.Part(kOggPages).certain, 4);
      EXPECT_TRUE(s.AllCertain());
    }
  }
}

TEST(OggRestore, WhatIsNotOggGetsThePlainRepair) {
  const Bytes text = {'O', 'g', 'g', 'S', 0x0D, 0x0A, 'x', 0x0D, 0x0A};
  const Bytes plain = {'n', 'o', 0x0D, 0x0A};
  for (const Bytes* input : {&text, &plain}) {
    RestorationSummary s;
    EXPECT_EQ(RestoreOgg(*input, &s), PlainRepair(*input));
    EXPECT_FALSE(s.recognised);
    EXPECT_TRUE(s.fellBack);
    EXPECT_EQ(s.fallbackCause, FallbackCause::kStructure);
    EXPECT_FALSE(s.AllCertain());
  }
}

// Pages whose every pair is a candidate and whose lengths call for two
// genuine CRs each: half a million choices a page, past the file's
// allowance after a few pages, so the whole copy is the plain repair.
TEST(OggRestore, PastTheWorkAllowanceTheCopyIsThePlainRepair) {
  Bytes damaged;
  for (std::uint8_t page = 0; page < 25; ++page) {
    const Bytes header = {'O', 'g', 'g', 'S', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, page, 0, 0, 0,
                          0, 0, 0, 0, 4, 255, 255, 255, 237};
    damaged.insert(damaged.end(), header.begin(), header.end());
    for (int i = 0; i < 1000; ++i) damaged.insert(damaged.end(), {0x0D, 0x0A});
  }
  ASSERT_GT(std::int64_t{25} * 499500, kOggChoiceBase + kOggChoicesPerByte * static_cast<std::int64_t>(damaged.size()));
  RestorationSummary s;
  EXPECT_EQ(RestoreOgg(damaged, &s), PlainRepair(damaged));
  EXPECT_TRUE(s.fellBack);
  EXPECT_EQ(s.fallbackCause, FallbackCause::kWorkBudget);
  EXPECT_FALSE(s.fallbackReason.empty());
  EXPECT_FALSE(s.AllCertain());
  EXPECT_EQ(s.crsRestored, 0);
}

TEST(OggRestorer, RecognisesByContentAndSpeaksCatalan) {
  const OggRestorer r;
  const Bytes ogg = {'O', 'g', 'g', 'S', 0};
  const Bytes other = {'f', 'L', 'a', 'C'};
  EXPECT_TRUE(r.Recognises(ogg, 5));
  EXPECT_FALSE(r.Recognises(other, 4));
  RestorationSummary s;
  s.recognised = true;
  s.crsRestored = 2;
  s.Part(kOggPages) = {10, 9, 1, 1000};
  EXPECT_EQ(r.DescribeRestoration(s), "s'hi han tornat 2 CR genuïns (10 pàgines: 9 segures i 1 endevinada)");
  EXPECT_EQ(r.DescribeCheck(s),
            "com a Ogg, s'hi tornarien 2 CR genuïns (10 pàgines: 9 segures i 1 endevinada)");
  EXPECT_EQ(r.OptionHelp().rfind("      --ogg ", 0), 0u);
}

}  // namespace
}  // namespace quelvara
