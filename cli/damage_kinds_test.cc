// The tool on real files of each format it knows, made at test time (lame,
// ImageMagick, gzip, zip, flac, oggenc), under each kind of damage: CRs doubled, CR LF left alone,
// the genuine CRs taken out; and on the same files healthy. The default
// repair gives the original back where the structure decides, puts back
// only CRs before LFs otherwise, and leaves a healthy file as it is; the
// check names each kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "repair/testing/child_process.h"
#include "repair/files/output_path.h"
#include "repair/testing/damage_fixtures.h"
#include "repair/testing/scratch_folder.h"

namespace {

using namespace quelvara::testing::damage;
using quelvara::testing::ScratchFolder;
using quelvara::testing::pictures::DamageDoubling;
using quelvara::testing::pictures::DamageLeavingCrLf;
using quelvara::testing::pictures::ReadBytes;
using quelvara::testing::pictures::WriteBytes;

struct Original {
  std::string name;       // of the file, extension included
  Bytes bytes;
  bool structureDecides;  // every CR LF stands where a check settles it
  // Where nothing is proved, it is because the walk ran past its work
  // budget, and the note says so.
  bool mayRunPastBudget = false;
};

const std::string kUnchecked = "no s'ha pogut comprovar si se n'havien tret CR genuïns";

struct Tool {
  int status = -1;
  std::string out, err;
};

Tool RunTool(const std::vector<std::string>& args) {
  quelvara::testing::ChildLaunch launch;
  launch.argv.push_back(QUELVARA_REPAIR_BINARY);
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  launch.timeoutSeconds = 120;
  const quelvara::testing::ChildRun run = quelvara::testing::RunChild(launch);
  return {run.status, run.out, run.err};
}

// The number after `"key":` in a JSON line, or -1.
long long JsonNumber(const std::string& json, const std::string& key) {
  std::smatch match;
  if (!std::regex_search(json, match, std::regex("\"" + key + "\":(-?[0-9]+)"))) return -1;
  return std::stoll(match[1]);
}

// The guessed parts of the whole walk (after its parts' own counts), or -1.
long long TotalGuessed(const std::string& json) {
  std::smatch match;
  if (!std::regex_search(json, match, std::regex("\"guessed\":(-?[0-9]+),\"doubling\""))) return -1;
  return std::stoll(match[1]);
}

std::string JsonText(const std::string& json, const std::string& key) {
  std::smatch match;
  if (!std::regex_search(json, match, std::regex("\"" + key + "\":\"([a-z_]+)\""))) return "";
  return match[1];
}

class DamageKindsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<ScratchFolder>("quelvara-kinds");
    const fs::path& dir = folder_->path();
    // A title with a CR LF in its ID3v2 tag: the tag's size proves it.
    originals_.push_back({"tagged.mp3",
                          LameMp3(dir, "5", {"-b", "192", "--id3v2-only", "--tt", "one\r\ntwo"}),
                          true});
    // The signature and the CRC of every chunk prove each CR LF.
    originals_.push_back(
        {"noise.png",
         ConvertPicture(dir, {"-seed", "3", "-size", "200x200", "xc:", "+noise", "Random"}, "png"),
         true});
    // A comment segment with line ends of its own; its length proves them,
    // and no other LF stands where no check settles it.
    originals_.push_back({"small.jpg",
                          ConvertPicture(dir, {"-size", "16x16", "-seed", "2", "plasma:",
                                               "-quality", "90", "-set", "comment",
                                               "one\r\ntwo\r\nthree"},
                                         "jpg"),
                          true});
    // The same in a larger picture, whose entropy-coded data holds LFs that
    // no check settles.
    originals_.push_back({"comment.jpg",
                          ConvertPicture(dir, {"-seed", "1", "-size", "96x96", "plasma:",
                                               "-quality", "92", "-set", "comment",
                                               "one\r\ntwo\r\n"},
                                         "jpg"),
                          false});
    // A text entry with CR LF kept as it is, then a deflated one: the
    // entries' CRCs and sizes prove each pair.
    originals_.push_back(
        {"text.zip", ZipStoredAndDeflated(dir, "una\r\ndues\r\ntres\nquatre\r\n"), true});
    // Noise packed by gzip, whose stored blocks hold a pair or two by
    // chance: the member's CRC and length prove them.
    originals_.push_back({"small.gz", GzipOfNoise(dir, 10000, 1, 3), true});
    // A larger one, with more LFs for the walk to decide: it may run past
    // its budget.
    originals_.push_back({"large.gz", GzipOfNoise(dir, 60000, 2, 4), false, true});
    // Noise coded by flac: each frame's CRCs and the stream's MD5.
    originals_.push_back({"noise.flac", FlacOfNoise(dir, "2"), true});
    // Vorbis with a comment holding a CR LF: each page's CRC.
    originals_.push_back(
        {"noise.ogg", VorbisOfNoise(dir, "2", {"COMMENT=primera\r\nsegona"}), true});
    for (const Original& o : originals_) {
      ASSERT_GT(o.bytes.size(), 200u) << o.name << ": the tools are in scripts/setup.sh";
      ASSERT_GT(CountCrLf(o.bytes), 0u) << o.name;
    }
  }
  static void TearDownTestSuite() {
    originals_.clear();
    folder_.reset();
  }

  // Writes `bytes` as `name`, runs the default repair on it and returns
  // the copy; `err` gets what the tool said.
  Bytes Repair(const std::string& name, const Bytes& bytes, std::string* err) {
    const fs::path path = work_.path() / name;
    WriteBytes(path, bytes);
    const Tool run = RunTool({path.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    if (err) *err = run.err;
    return ReadBytes(quelvara::MakeOutputPath(path.string()));
  }

  // The check's JSON line for `bytes` written as `name`, and its status.
  std::string Check(const std::string& name, const Bytes& bytes, int* status,
                    std::string* err = nullptr) {
    const fs::path path = work_.path() / name;
    WriteBytes(path, bytes);
    const Tool run = RunTool({"--check", "--json", path.string()});
    *status = run.status;
    if (err) *err = run.err;
    return run.out;
  }

  static std::unique_ptr<ScratchFolder> folder_;
  static std::vector<Original> originals_;
  ScratchFolder work_{"quelvara-kinds-run"};
};

std::unique_ptr<ScratchFolder> DamageKindsTest::folder_;
std::vector<Original> DamageKindsTest::originals_;

TEST_F(DamageKindsTest, CrsTakenOutArePutBackAndNamedByTheCheck) {
  for (const Original& o : originals_) {
    SCOPED_TRACE(o.name);
    const Bytes removed = TakeCrsOut(o.bytes);
    ASSERT_NE(removed, o.bytes);
    std::string err;
    const Bytes copy = Repair("sense-cr-" + o.name, removed, &err);
    EXPECT_TRUE(IsInputPlusCrsBeforeLfs(removed, copy));
    int status = -1;
    std::string checkErr;
    const std::string json = Check("sense-cr-" + o.name, removed, &status, &checkErr);
    if (!o.structureDecides && JsonText(json, "damage").empty()) {
      // Nothing proved: the file is left as it is.
      EXPECT_EQ(copy, removed);
      EXPECT_NE(err.find("no semblava malmès"), std::string::npos) << err;
      EXPECT_EQ(status, 0) << json;
      if (o.mayRunPastBudget) {
        // The repair and the check say alike that the walk was cut short.
        EXPECT_NE(err.find(kUnchecked), std::string::npos) << err;
        EXPECT_EQ(err.find(kUnchecked) == std::string::npos,
                  checkErr.find(kUnchecked) == std::string::npos)
            << checkErr;
      }
      continue;
    }
    EXPECT_NE(err.find("se n'havien tret CR genuïns; s'hi han tornat"), std::string::npos) << err;
    EXPECT_EQ(err.find("no semblava malmès"), std::string::npos) << err;
    EXPECT_EQ(status, 1) << json;
    EXPECT_EQ(JsonText(json, "verdict"), "damaged") << json;
    EXPECT_EQ(JsonText(json, "damage"), "crs_removed") << json;
    EXPECT_EQ(JsonText(json, "evidence"), "structure") << json;
    EXPECT_EQ(JsonNumber(json, "crs_put_back"),
              static_cast<long long>(copy.size() - removed.size()))
        << json;
    // Byte-exact where the structure decides; anything else is a counted
    // guess (which may still be right).
    const long long guessed = TotalGuessed(json);
    if (o.structureDecides) {
      EXPECT_EQ(guessed, 0) << json;
    }
    if (guessed == 0) {
      EXPECT_EQ(copy, o.bytes);
      EXPECT_EQ(JsonNumber(json, "crs_put_back"), static_cast<long long>(CountCrLf(o.bytes)))
          << json;
    }
  }
}

// A tag written after the transfer keeps its own CR LF: the same proof
// holds, and the copy keeps them.
TEST_F(DamageKindsTest, CrsTakenOutUnderATagWrittenAfterwards) {
  Bytes audio;
  for (const char* seconds : {"3", "4", "5", "6", "7", "8", "9", "10"}) {
    audio = LameMp3(work_.path(), seconds, {"-b", "192"});
    if (CountCrLf(audio) > 0) break;
  }
  ASSERT_GT(CountCrLf(audio), 0u) << "no duration gave lame's audio a CR LF";
  const Bytes tag = Id3v23Tag("escrit\r\ndesprés");
  Bytes damaged = tag, original = tag;
  const Bytes removed = TakeCrsOut(audio);
  damaged.insert(damaged.end(), removed.begin(), removed.end());
  original.insert(original.end(), audio.begin(), audio.end());
  std::string err;
  EXPECT_EQ(Repair("etiqueta.mp3", damaged, &err), original);
  EXPECT_NE(err.find("s'hi han tornat " + std::to_string(CountCrLf(audio)) + " CR"),
            std::string::npos)
      << err;
  int status = -1;
  const std::string json = Check("etiqueta.mp3", damaged, &status);
  EXPECT_EQ(JsonText(json, "damage"), "crs_removed") << json;
  EXPECT_EQ(JsonNumber(json, "crs_put_back"), static_cast<long long>(CountCrLf(audio))) << json;
}

TEST_F(DamageKindsTest, DoubledAndLeftAloneDamageAreUndoneAndNamed) {
  for (const Original& o : originals_) {
    SCOPED_TRACE(o.name);
    const struct {
      const char* kind;
      Bytes damaged;
      bool exact;
    } kinds[] = {{"doubled", DamageDoubling(o.bytes), true},
                 {"left_alone", DamageLeavingCrLf(o.bytes), false}};
    for (const auto& k : kinds) {
      SCOPED_TRACE(k.kind);
      const std::string name = std::string(k.kind) + "-" + o.name;
      int status = -1;
      const std::string json = Check(name, k.damaged, &status);
      EXPECT_EQ(status, 1) << json;
      // Where no check settles some pair, the check may not decide.
      const std::string damage = JsonText(json, "damage");
      if (o.structureDecides || damage != "undecided") {
        EXPECT_EQ(damage, k.kind) << json;
      }
      EXPECT_EQ(JsonText(json, "exact"), "") << json;  // a boolean, not a text
      EXPECT_NE(json.find(std::string("\"exact\":") + (k.exact ? "true" : "false")),
                std::string::npos)
          << json;
      const Bytes copy = Repair(name, k.damaged, nullptr);
      if (k.exact || o.structureDecides || TotalGuessed(json) == 0) {
        EXPECT_EQ(copy, o.bytes);
      }
    }
  }
}

// A doubled MP3 whose ID3v2 tag declares 5 bytes more than it holds: the
// five CRs that would fill the tag sit in a tag no check settles, and
// prove nothing. The damage is doubled, and the plain repair exact.
TEST_F(DamageKindsTest, ADoubledMp3WithATagSizeOffIsDoubled) {
  Bytes mp3 = LameMp3(work_.path(), "5",
                      {"-b", "192", "--id3v2-only", "--tt", "a\nb\nc\nd\ne\nf\ng\nh"});
  ASSERT_GT(mp3.size(), 1000u);
  ShiftId3v2Size(mp3, 5);
  const Bytes doubled = DamageDoubling(mp3);
  int status = -1;
  const std::string json = Check("mida.mp3", doubled, &status);
  EXPECT_EQ(JsonText(json, "damage"), "doubled") << json;
  EXPECT_NE(json.find("\"exact\":true"), std::string::npos) << json;
  EXPECT_EQ(Repair("mida.mp3", doubled, nullptr), mp3);
}

TEST_F(DamageKindsTest, HealthyFilesComeBackAsTheyAre) {
  std::vector<Original> healthy = originals_;
  // Files with no CR LF at all.
  Bytes plain;
  for (const char* seconds : {"1", "0.5", "0.7", "0.9", "1.1"}) {
    plain = LameMp3(work_.path(), seconds, {"-b", "128"});
    if (CountCrLf(plain) == 0) break;
  }
  ASSERT_EQ(CountCrLf(plain), 0u) << "no duration gave an MP3 without a CR LF";
  healthy.push_back({"sense-crlf.mp3", plain, true});
  const Bytes red = ConvertPicture(work_.path(), {"-size", "16x16", "xc:red"}, "jpg");
  ASSERT_EQ(CountCrLf(red), 0u);
  healthy.push_back({"vermell.jpg", red, true});
  const fs::path dir = work_.path();
  healthy.push_back({"sense-crlf.gz", GzipOfNoise(dir, 10000, 0, 0), true});
  healthy.push_back({"sense-crlf.zip", ZipStoredAndDeflated(dir, "una\ndues\n"), true});
  // sox's noise begins the same at any length: the volume changes it.
  for (const char* volume : {"0.4", "0.3", "0.2", "0.1"}) {
    plain = FlacOfNoise(dir, "0.3", volume);
    if (CountCrLf(plain) == 0) break;
  }
  healthy.push_back({"sense-crlf.flac", plain, true});
  for (const char* seconds : {"1", "0.5", "0.7", "0.9", "1.1"}) {
    plain = VorbisOfNoise(dir, seconds, {});
    if (CountCrLf(plain) == 0) break;
  }
  healthy.push_back({"sense-crlf.ogg", plain, true});
  for (const Original& o : healthy) {
    SCOPED_TRACE(o.name);
    ASSERT_GT(o.bytes.size(), 200u);
    if (o.name.rfind("sense-crlf.", 0) == 0) {
      ASSERT_EQ(CountCrLf(o.bytes), 0u);
    }
    std::string err;
    EXPECT_EQ(Repair("sa-" + o.name, o.bytes, &err), o.bytes);
    EXPECT_NE(err.find("no semblava malmès"), std::string::npos) << err;
    EXPECT_EQ(err.find("li falt"), std::string::npos) << err;
    int status = -1;
    const std::string json = Check("sa-" + o.name, o.bytes, &status);
    EXPECT_EQ(status, 0) << json;
    EXPECT_EQ(JsonText(json, "verdict"), "not_damaged") << json;
    EXPECT_EQ(JsonText(json, "damage"), "") << json;
  }
}

}  // namespace
