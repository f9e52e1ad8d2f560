// Covers inside the tags of real MP3s reach the picture restorers with the
// count of CRs their container's size says they lost: an APIC frame by
// eyeD3 (v2.3 and v2.4), an APEv2 "Cover Art (Front)" item and an APIC
// inside a chapter. The cover is a JPEG made by ImageMagick whose bytes hold
// genuine CR LF pairs and bare LFs; the file gets left-alone damage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "repair/formats/jpeg/jpeg_restore.h"
#include "repair/formats/mp3/audio_hooks.h"
#include "repair/formats/mp3/mp3_parts.h"
#include "repair/formats/mp3/mp3_restoration.h"
#include "repair/testing/child_process.h"
#include "repair/testing/conversions.h"
#include "repair/testing/scratch_folder.h"

namespace quelvara {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

bool RunTool(const std::vector<std::string>& argv) {
  testing::ChildLaunch launch;
  launch.argv = argv;
  launch.stderrToStdout = true;
  return testing::RunChild(launch).status == 0;
}

Bytes Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::size_t Pairs(const Bytes& b) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 1 < b.size(); ++i) n += b[i] == 0x0D && b[i + 1] == 0x0A;
  return n;
}

std::size_t BareLfs(const Bytes& b) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < b.size(); ++i) n += b[i] == 0x0A && (i == 0 || b[i - 1] != 0x0D);
  return n;
}

void Put(Bytes& to, const std::string& s) { to.insert(to.end(), s.begin(), s.end()); }
void Put(Bytes& to, const Bytes& b) { to.insert(to.end(), b.begin(), b.end()); }
Bytes Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}
Bytes Be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}
Bytes Syncsafe(std::uint32_t v) {
  return {static_cast<std::uint8_t>((v >> 21) & 0x7F), static_cast<std::uint8_t>((v >> 14) & 0x7F),
          static_cast<std::uint8_t>((v >> 7) & 0x7F), static_cast<std::uint8_t>(v & 0x7F)};
}

// An ID3v2.3 frame.
Bytes V23Frame(const std::string& id, const Bytes& body) {
  Bytes f(id.begin(), id.end());
  Put(f, Be32(static_cast<std::uint32_t>(body.size())));
  f.insert(f.end(), {0, 0});
  Put(f, body);
  return f;
}

Bytes ApicBody(const Bytes& jpeg) {
  Bytes body = {0};
  Put(body, std::string("image/jpeg"));
  body.insert(body.end(), {0, 3, 0});
  Put(body, jpeg);
  return body;
}

// An ID3v2.3 tag holding a chapter whose frames are a title and the cover.
Bytes ChapterTag(const Bytes& jpeg) {
  Bytes chap;
  Put(chap, std::string("ch0"));
  chap.push_back(0);
  for (std::uint32_t v : {0u, 1000u, 0xFFFFFFFFu, 0xFFFFFFFFu}) Put(chap, Be32(v));
  Bytes title = {0};
  Put(title, std::string("one\r\ntwo"));
  Put(chap, V23Frame("TIT2", title));
  Put(chap, V23Frame("APIC", ApicBody(jpeg)));
  const Bytes frames = V23Frame("CHAP", chap);
  Bytes tag = {'I', 'D', '3', 3, 0, 0};
  Put(tag, Syncsafe(static_cast<std::uint32_t>(frames.size())));
  Put(tag, frames);
  return tag;
}

// An APEv2 tag (header and footer) with a title and the cover as a binary
// item: its file name, a 0x00, the picture.
Bytes ApeTag(const Bytes& jpeg) {
  Bytes items;
  auto item = [&](const std::string& key, const Bytes& value, std::uint32_t flags) {
    Put(items, Le32(static_cast<std::uint32_t>(value.size())));
    Put(items, Le32(flags));
    Put(items, key);
    items.push_back(0);
    Put(items, value);
  };
  item("Title", Bytes{'a', '\r', '\n', 'b', '\r', '\n', 'c'}, 0);
  Bytes cover;
  Put(cover, std::string("cover.jpg"));
  cover.push_back(0);
  Put(cover, jpeg);
  item("Cover Art (Front)", cover, 2);
  auto block = [&](bool header) {
    Bytes b;
    Put(b, std::string("APETAGEX"));
    for (std::uint32_t v : {2000u, static_cast<std::uint32_t>(items.size() + 32), 2u,
                            0x80000000u | (header ? 0x20000000u : 0u)}) {
      Put(b, Le32(v));
    }
    b.insert(b.end(), 8, 0);
    return b;
  };
  Bytes tag = block(true);
  Put(tag, items);
  Put(tag, block(false));
  return tag;
}

// What the jpeg hook was given, and what it answers with.
struct HookCall {
  std::size_t bytes = 0;
  std::int64_t genuineCrs = 0;
};
std::vector<HookCall> calls;
bool answerPlain = false;

PictureRestoration RecordingJpeg(std::span<const std::uint8_t> damaged, std::int64_t genuineCrs) {
  calls.push_back({damaged.size(), genuineCrs});
  if (!answerPlain) return RestoreJpeg(damaged, genuineCrs);
  // A restorer that gives back no CR: complete, nothing guessed, but not
  // the count it was given.
  PictureRestoration r;
  r.recognised = true;
  r.complete = true;
  r.bytes = testing::PlainRepairOf(Bytes(damaged.begin(), damaged.end()));
  r.pairs = static_cast<std::int64_t>(Pairs(Bytes(damaged.begin(), damaged.end())));
  r.unitsCertain = 1;
  r.matchesGivenCount = genuineCrs == 0;
  return r;
}

class TagPicturesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"sox", "lame", "eyeD3", "convert"}) {
      if (!RunTool({"sh", "-c", std::string("command -v ") + tool})) {
        skip_ = std::string(tool) + " is missing (bash scripts/setup.sh)";
        return;
      }
    }
    folder_ = new testing::ScratchFolder("tag-pictures");
    const fs::path dir = folder_->path();
    // A cover with genuine CR LF pairs and bare LFs, so that the count of
    // its lost CRs leaves a choice.
    for (int seed = 1; seed < 60 && cover_.empty(); ++seed) {
      const fs::path jpg = dir / "cover.jpg";
      ASSERT_TRUE(RunTool({"convert", "-seed", std::to_string(seed), "-size", "200x200",
                           "plasma:fractal", "-quality", "92", jpg.string()}));
      const Bytes b = Read(jpg);
      if (Pairs(b) >= 1 && BareLfs(b) >= 2) cover_ = b;
    }
    ASSERT_FALSE(cover_.empty());
    const fs::path wav = dir / "tone.wav", mp3 = dir / "tone.mp3";
    ASSERT_TRUE(RunTool({"sox", "-R", "-n", "-r", "44100", "-c", "1", wav.string(), "synth", "1",
                     "sine", "440", "vol", "0.5"}));
    ASSERT_TRUE(RunTool({"lame", "--quiet", "-b", "64", wav.string(), mp3.string()}));
    audio_ = Read(mp3);
    for (const char* version : {"--to-v2.3", "--to-v2.4"}) {
      const fs::path tagged = dir / (std::string("tagged") + version + ".mp3");
      fs::copy_file(mp3, tagged, fs::copy_options::overwrite_existing);
      ASSERT_TRUE(RunTool({"eyeD3", "--quiet", version, "--title", "one\r\ntwo", "--add-image",
                       (dir / "cover.jpg").string() + ":FRONT_COVER", tagged.string()}));
      eyed3_.push_back(Read(tagged));
    }
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    calls.clear();
    answerPlain = false;
  }

  static std::string skip_;
  static testing::ScratchFolder* folder_;
  static Bytes cover_, audio_;
  static std::vector<Bytes> eyed3_;
};
std::string TagPicturesTest::skip_;
testing::ScratchFolder* TagPicturesTest::folder_ = nullptr;
Bytes TagPicturesTest::cover_, TagPicturesTest::audio_;
std::vector<Bytes> TagPicturesTest::eyed3_;

struct Restored {
  Bytes out;
  RestorationSummary summary;
};

Restored RestoreLeftAlone(const Bytes& original) {
  Mp3RestoreHooks hooks = Mp3AudioHooks();
  hooks.jpeg = RecordingJpeg;
  Restored r;
  r.out = RestoreMp3(testing::ConvertLeavingCrLf(original), hooks, &r.summary, nullptr);
  return r;
}

TEST_F(TagPicturesTest, EveryCoverGetsTheCountItsContainerGives) {
  Bytes chapter = ChapterTag(cover_);
  Put(chapter, audio_);
  Bytes ape = audio_;
  Put(ape, ApeTag(cover_));
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"eyeD3 v2.3 APIC", eyed3_[0]},
      {"eyeD3 v2.4 APIC", eyed3_[1]},
      {"APIC in a chapter", chapter},
      {"APEv2 Cover Art (Front)", ape}};
  for (const auto& [name, original] : files) {
    SCOPED_TRACE(name);
    calls.clear();
    const Restored r = RestoreLeftAlone(original);
    ASSERT_FALSE(r.summary.fellBack) << r.summary.fallbackReason;
    // The restorer had the cover, with exactly the CRs it lost.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].bytes, cover_.size() + BareLfs(cover_));
    EXPECT_EQ(calls[0].genuineCrs, static_cast<std::int64_t>(Pairs(cover_)));
    // The copy has the original's size: every count was placed.
    ASSERT_EQ(r.out.size(), original.size());
    const auto at = std::search(original.begin(), original.end(), cover_.begin(), cover_.end());
    ASSERT_NE(at, original.end());
    const std::size_t from = static_cast<std::size_t>(at - original.begin());
    const std::size_t to = from + cover_.size();
    // Everything but the cover is exact and certain; the cover is certain
    // only where it came back exact.
    EXPECT_TRUE(std::equal(original.begin(), at, r.out.begin()));
    EXPECT_TRUE(std::equal(original.begin() + static_cast<std::ptrdiff_t>(to), original.end(),
                           r.out.begin() + static_cast<std::ptrdiff_t>(to)));
    const PartTally& pictures = r.summary.Part(kPictures);
    EXPECT_EQ(pictures.count, 1);
    const bool exact = std::equal(cover_.begin(), cover_.end(),
                                  r.out.begin() + static_cast<std::ptrdiff_t>(from));
    if (!exact) EXPECT_EQ(pictures.guessed, 1);
    EXPECT_EQ(r.summary.Part(kAudioFrames).guessed, 0);
    EXPECT_GT(r.summary.Part(kAudioFrames).certain, 0);
    // Only the unit holding the cover may rest on the cover's guess.
    EXPECT_LE(r.summary.Part(kTags).guessed, pictures.guessed);
    // The tag's size and its frames' (items') sizes agree on the CRs lost,
    // wherever in the cover they go: the conversion left CR LF alone, and
    // the default repair keeps this copy rather than the plain one.
    EXPECT_EQ(r.summary.damage, DamageKind::kLeftAlone);
    EXPECT_EQ(r.summary.evidence, DamageEvidence::kStructure);
  }
}

TEST_F(TagPicturesTest, ACoverWhoseRestorerMissedTheCountIsGuessedButKeepsTheCount) {
  answerPlain = true;
  const Restored r = RestoreLeftAlone(eyed3_[0]);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(r.out.size(), eyed3_[0].size());
  EXPECT_EQ(r.summary.Part(kPictures).count, 1);
  EXPECT_EQ(r.summary.Part(kPictures).guessed, 1);
  EXPECT_EQ(r.summary.Part(kAudioFrames).guessed, 0);
}

TEST_F(TagPicturesTest, ACoverThatLostNoCrIsNotDecoded) {
  // Doubled damage: no part lost a CR, so no picture needs its restorer.
  Mp3RestoreHooks hooks = Mp3AudioHooks();
  hooks.jpeg = RecordingJpeg;
  RestorationSummary summary;
  const Bytes out =
      RestoreMp3(testing::ConvertDoublingCrs(eyed3_[1]), hooks, &summary, nullptr);
  EXPECT_EQ(out, eyed3_[1]);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(summary.Part(kPictures).count, 1);
  EXPECT_EQ(summary.Part(kPictures).guessed, 0);
}

}  // namespace
}  // namespace quelvara
