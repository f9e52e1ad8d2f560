#include "repair/formats/flac/flac_restore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repair/checksums/msb_crc.h"
#include "repair/formats/flac/flac_restorer.h"
#include "repair/formats/jpeg/jpeg_restore.h"
#include "repair/formats/png/png_restore.h"
#include "repair/testing/picture_fixtures.h"
#include "repair/testing/scratch_folder.h"

namespace quelvara {
namespace {

using testing::pictures::Bytes;
using testing::pictures::CountCrLf;
using testing::pictures::DamageDoubling;
using testing::pictures::DamageLeavingCrLf;
using testing::pictures::PlainRepair;
using testing::pictures::ReadBytes;
using testing::pictures::RunTool;
using testing::pictures::WriteBytes;

const FlacRestoreHooks kHooks{RestorePng, RestoreJpeg};

// Noise (whose coded frames hold LF bytes and, by chance, CR LF pairs), a
// comment with a CR LF of its own, and a cover picture made by ImageMagick
// (a PNG's signature holds a CR LF too).
class FlacFixtures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new testing::ScratchFolder("flac-restore");
    const auto& p = folder_->path();
    ASSERT_TRUE(RunTool({"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", (p / "noise.wav").string(),
                         "synth", "2", "whitenoise", "vol", "0.5"}));
    ASSERT_TRUE(RunTool({"convert", "-size", "48x32", "plasma:fractal", (p / "cover.png").string()}));
    ASSERT_TRUE(RunTool({"convert", "-size", "48x32", "plasma:fractal", (p / "cover.jpg").string()}));
  }
  static void TearDownTestSuite() { delete folder_; }

  static Bytes Encode(const std::string& picture, const std::string& mime) {
    const auto& p = folder_->path();
    const std::string out = (p / "out.flac").string();
    std::string log;
    EXPECT_TRUE(RunTool({"flac", "-s", "-f", "-T", "COMMENT=primera\r\nsegona",
                         "--picture=3|" + mime + "|||" + (p / picture).string(), (p / "noise.wav").string(), "-o",
                         out},
                        &log))
        << log;
    return ReadBytes(out);
  }
  static bool FlacTestPasses(const Bytes& bytes) {
    const std::string path = (folder_->path() / "check.flac").string();
    WriteBytes(path, bytes);
    return RunTool({"flac", "-s", "-t", path});
  }

  static testing::ScratchFolder* folder_;
};
testing::ScratchFolder* FlacFixtures::folder_ = nullptr;

// An ID3v2.3 tag with a title holding an LF, for a stream that has one;
// with `padded`, the tag is padded to 1280 bytes, so that a byte of its
// size is an LF.
Bytes WithId3Tag(const Bytes& flac, bool padded = false) {
  const std::string title = std::string("\x00", 1) + "un\ndos";
  Bytes frame = {'T', 'I', 'T', '2', 0, 0, 0, static_cast<std::uint8_t>(title.size()), 0, 0};
  frame.insert(frame.end(), title.begin(), title.end());
  if (padded) frame.resize(0x0A << 7, 0);
  const std::size_t size = frame.size();
  Bytes tag = {'I', 'D', '3', 3, 0, 0, 0, 0, static_cast<std::uint8_t>(size >> 7),
               static_cast<std::uint8_t>(size & 0x7F)};
  tag.insert(tag.end(), frame.begin(), frame.end());
  tag.insert(tag.end(), flac.begin(), flac.end());
  return tag;
}

TEST_F(FlacFixtures, BothDamagesComeBackExactWithEveryPartCertain) {
  const Bytes withPng = Encode("cover.png", "image/png");
  const Bytes withJpeg = Encode("cover.jpg", "image/jpeg");
  const Bytes tagged = WithId3Tag(withPng);
  const Bytes taggedLf = WithId3Tag(withPng, true);
  ASSERT_EQ(taggedLf[8], '\n');
  struct Case {
    const char* name;
    const Bytes* original;
    bool tag;
  } cases[] = {{"png cover", &withPng, false},
               {"jpeg cover", &withJpeg, false},
               {"id3v2 tag", &tagged, true},
               {"id3v2 tag with an LF in its size", &taggedLf, true}};
  for (const Case& c : cases) {
    const Bytes& original = *c.original;
    ASSERT_GT(CountCrLf(original), 0u) << c.name;
    ASSERT_FALSE(FlacTestPasses(PlainRepair(DamageLeavingCrLf(original)))) << c.name;
    struct Damage {
      const char* name;
      Bytes bytes;
      DamageKind kind;
    } damages[] = {{"left alone", DamageLeavingCrLf(original), DamageKind::kLeftAlone},
                   {"doubled", DamageDoubling(original), DamageKind::kDoubled}};
    for (const Damage& d : damages) {
      SCOPED_TRACE(std::string(c.name) + ", " + d.name);
      RestorationSummary s;
      const Bytes copy = RestoreFlac(d.bytes, kHooks, &s);
      EXPECT_TRUE(copy == original);
      EXPECT_TRUE(FlacTestPasses(copy));
      EXPECT_TRUE(s.recognised);
      EXPECT_FALSE(s.fellBack);
      EXPECT_TRUE(s.AllCertain());
      EXPECT_GT(s.Part(kFlacFrames).count, 10);
      EXPECT_EQ(s.Part(kFlacFrames).certain, s.Part(kFlacFrames).count);
      // STREAMINFO, SEEKTABLE, VORBIS_COMMENT and PADDING, and the picture.
      EXPECT_EQ(s.Part(kFlacBlocks).certain, 4);
      EXPECT_EQ(s.Part(kFlacPictures).certain, 1);
      EXPECT_EQ(s.Part(kFlacTags).certain, c.tag ? 1 : 0);
      EXPECT_EQ(s.Part(kLostStretches).count, 0);
      std::int64_t covered = 0;
      for (const SummaryPart& p : s.parts) covered += p.tally.bytes;
      EXPECT_EQ(covered + 4, s.outputSize);  // and the stream marker
      EXPECT_EQ(s.outputSize, static_cast<std::int64_t>(original.size()));
      EXPECT_EQ(s.damage, d.kind);
      EXPECT_EQ(s.evidence, DamageEvidence::kStructure);
    }
  }
}

// Without picture restorers the picture's genuine CRs are placed by its
// length only where that leaves one choice: the copy is exact here (the
// PNG signature's CR LF is the picture's only genuine pair and the
// left-alone damage adds none before it), yet the picture counts as settled
// only by the length.
TEST_F(FlacFixtures, PictureWithoutItsRestorerStillKeepsTheBlockLength) {
  const Bytes original = Encode("cover.png", "image/png");
  RestorationSummary s;
  const Bytes copy = RestoreFlac(DamageLeavingCrLf(original), {}, &s);
  EXPECT_EQ(copy.size(), original.size());
  EXPECT_EQ(s.Part(kFlacPictures).count, 1);
  EXPECT_EQ(s.Part(kFlacFrames).guessed, 0);
}

// A byte changed inside a frame, or a file cut short: the copy is never
// called certain.
TEST_F(FlacFixtures, CorruptOrTruncatedFilesAreNeverCertain) {
  const Bytes original = Encode("cover.png", "image/png");
  Bytes corrupt = original;
  corrupt[corrupt.size() * 3 / 4] ^= 0x10;
  const Bytes truncated(original.begin(), original.begin() + static_cast<long>(original.size() * 2 / 3));
  for (const Bytes* input : {static_cast<const Bytes*>(&corrupt), &truncated}) {
    const Bytes damaged = DamageLeavingCrLf(*input);
    RestorationSummary s;
    const Bytes copy = RestoreFlac(damaged, kHooks, &s);
    EXPECT_FALSE(s.AllCertain());
    EXPECT_TRUE(testing::pictures::IsInputLessSomeCrs(damaged, copy));
    EXPECT_NE(s.damage, DamageKind::kDoubled);
    EXPECT_EQ(s.crsRestored, s.outputSize - s.plainSize);
  }
}

TEST(FlacRestore, WhatIsNotFlacGetsThePlainRepair) {
  const Bytes marker = {'f', 'L', 'a', 'C', 0x0D, 0x0A, 'x', 0x0D, 0x0A};
  const Bytes other = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 2, 0x0D, 0x0A, 'n', 'o'};
  for (const Bytes* input : {&marker, &other}) {
    RestorationSummary s;
    EXPECT_EQ(RestoreFlac(*input, kHooks, &s), PlainRepair(*input));
    EXPECT_FALSE(s.AllCertain());
    EXPECT_EQ(s.crsRestored, 0);
  }
}

// Frames of a thousand pairs each whose CRC-16 no placement of one or two
// genuine CRs meets: half a million choices a frame, past the file's
// allowance after a few frames, so the whole copy is the plain repair.
TEST(FlacRestore, PastTheWorkAllowanceTheCopyIsThePlainRepair) {
  // STREAMINFO: blocks of 192 samples, 48 kHz, mono, 16 bits, no MD5.
  Bytes damaged = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34, 0, 192, 0, 192, 0, 0, 0, 0, 0, 0, 0x0B, 0xB8, 0x00, 0xF0};
  damaged.resize(damaged.size() + 4 + 16, 0);
  for (std::uint8_t frame = 0; frame < 25; ++frame) {
    Bytes header = {0xFF, 0xF8, 0x1A, 0x08, frame};
    header.push_back(static_cast<std::uint8_t>(checksums::FlacCrc8().Of(header.data(), header.size())));
    for (std::uint8_t b : header) {
      if (b == 0x0A) damaged.push_back(0x0D);
      damaged.push_back(b);
    }
    for (int i = 0; i < 1000; ++i) damaged.insert(damaged.end(), {0x0D, 0x0A});
    damaged.insert(damaged.end(), {0x12, 0x34});
  }
  ASSERT_GT(std::int64_t{25} * 500500,
            kFlacChoiceBase + kFlacChoicesPerByte * static_cast<std::int64_t>(damaged.size()));
  RestorationSummary s;
  EXPECT_EQ(RestoreFlac(damaged, kHooks, &s), PlainRepair(damaged));
  EXPECT_TRUE(s.fellBack);
  EXPECT_EQ(s.fallbackCause, FallbackCause::kWorkBudget);
  EXPECT_FALSE(s.fallbackReason.empty());
  EXPECT_FALSE(s.AllCertain());
}

TEST(FlacRestorer, RecognisesByContentAndSpeaksCatalan) {
  const FlacRestorer r(kHooks);
  const Bytes flac = {'f', 'L', 'a', 'C', 0};
  const Bytes tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 2, 0x0D, 0x0A, 'A', 'f', 'L', 'a', 'C'};
  const Bytes mp3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 2, 'a', 'b', 0xFF, 0xFB};
  EXPECT_TRUE(r.Recognises(flac, 5));
  EXPECT_TRUE(r.Recognises(tagged, 17));
  EXPECT_FALSE(r.Recognises(mp3, 14));
  RestorationSummary s;
  s.recognised = true;
  s.crsRestored = 1;
  s.Part(kFlacBlocks) = {3, 3, 0, 100};
  s.Part(kFlacFrames) = {20, 19, 1, 1000};
  EXPECT_EQ(r.DescribeRestoration(s),
            "s'hi han tornat 1 CR genuí (3 blocs de metadades: 3 segures; 20 trames: 19 segures i 1 endevinada)");
  EXPECT_EQ(r.OptionHelp().rfind("      --flac ", 0), 0u);
}

}  // namespace
}  // namespace quelvara
