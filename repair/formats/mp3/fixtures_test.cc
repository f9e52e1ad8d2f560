// The MP3-aware repair on real encodings: short noise made by sox, encoded
// by lame with an ID3v2 and an ID3v1 tag whose texts hold line ends, then
// damaged by unix2dos (which leaves an existing CR LF alone) and by a
// conversion that puts a CR before every LF. The repaired copy is checked
// against the original and by Debian's validator (mp3val) and decoder
// (mpg123).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "repair/formats/mp3/audio_check.h"
#include "repair/formats/mp3/mp3_parts.h"
#include "repair/testing/layer1_writer.h"
#include "repair/formats/mp3/mp3_restorer.h"
#include "repair/formats/mp3/mp3_restoration.h"
#include "repair/formats/mp3/mpeg_header.h"
#include "repair/files/output_path.h"
#include "repair/formats/jpeg/jpeg_restore.h"
#include "repair/formats/png/png_restore.h"
#include "repair/files/posix_file_api.h"
#include "repair/restoration/restoration_job.h"
#include "repair/restoration/restorer_registry.h"
#include "repair/testing/child_process.h"
#include "repair/testing/conversions.h"

namespace quelvara {
namespace {

// The damaging conversions and the plain repair (repair/testing/conversions.h).
constexpr auto& DoubleCrs = testing::ConvertDoublingCrs;
constexpr auto& PlainRepair = testing::PlainRepairOf;

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct ProgramRun {
  int status = -1;
  std::string output;  // standard output and error together
};

// Runs `argv` with no shell in between and collects what it prints.
ProgramRun RunProgram(const std::vector<std::string>& argv) {
  testing::ChildLaunch launch;
  launch.argv = argv;
  launch.stderrToStdout = true;
  const testing::ChildRun run = testing::RunChild(launch);
  return {run.status, run.out};
}

bool OnPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(start, end - start)) / tool;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

Bytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::size_t CountPairs(const Bytes& b, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  to = std::min(to, b.size());
  std::size_t n = 0;
  for (std::size_t i = from; i + 1 < to; ++i) n += b[i] == 0x0D && b[i + 1] == 0x0A;
  return n;
}

// Offsets of the frames of a clean file, walked from the end of its ID3v2
// tag by the lengths the headers give.
std::vector<std::size_t> FrameOffsets(const Bytes& b) {
  std::size_t pos = 0;
  if (b.size() >= 10 && b[0] == 'I' && b[1] == 'D' && b[2] == '3') {
    pos = 10 + (static_cast<std::size_t>(b[6]) << 21 | b[7] << 14 | b[8] << 7 | b[9]);
  }
  std::vector<std::size_t> offsets;
  while (const auto h = mp3::ParseFrameHeader(b.data() + pos, pos < b.size() ? b.size() - pos : 0)) {
    offsets.push_back(pos);
    pos += static_cast<std::size_t>(h->frameLength);
  }
  return offsets;
}

// mp3val's frame count, or -1; `problems` gets its WARNING and ERROR lines.
int Mp3valFrames(const fs::path& file, std::string* problems) {
  const ProgramRun run = RunProgram({"mp3val", file.string()});
  std::smatch m;
  problems->clear();
  std::size_t start = 0;
  while (start < run.output.size()) {
    const std::size_t end = std::min(run.output.find('\n', start), run.output.size());
    const std::string line = run.output.substr(start, end - start);
    if (line.rfind("WARNING", 0) == 0 || line.rfind("ERROR", 0) == 0) *problems += line + "\n";
    start = end + 1;
  }
  if (!std::regex_search(run.output, m, std::regex(R"((\d+) MPEG frames)"))) return -1;
  return std::stoi(m[1]);
}

// What mpg123 says about resynchronising (or, with `decoding`, any error
// while decoding a frame).
std::string Mpg123Complaints(const fs::path& file, bool decoding = true) {
  const ProgramRun run = RunProgram({"mpg123", "-t", file.string()});
  std::string complaints;
  std::size_t start = 0;
  while (start < run.output.size()) {
    const std::size_t end = std::min(run.output.find('\n', start), run.output.size());
    std::string line = run.output.substr(start, end - start);
    std::string lower = line;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("resync") != std::string::npos || lower.find("skipped") != std::string::npos ||
        lower.find("illegal") != std::string::npos ||
        (decoding && lower.find("error") != std::string::npos)) {
      complaints += line + "\n";
    }
    start = end + 1;
  }
  if (run.status != 0) complaints += "exit status " + std::to_string(run.status) + "\n";
  return complaints;
}

struct FixtureRecipe {
  const char* name;
  int channels;
  int rate;
  const char* noise;
  const char* seconds;
  const char* volume;
  std::vector<std::string> lameOptions;
  bool lameTag = true;  // false: encoded with -t, no Xing/Info frame
  // Encoded by twolame (MPEG layer II, no tags) instead of lame; the
  // options are then twolame's.
  bool layerII = false;
};

const std::vector<FixtureRecipe>& Recipes() {
  static const std::vector<FixtureRecipe> specs = {
      {"cbr320_stereo_44k", 2, 44100, "whitenoise", "3", "0.5", {"-b", "320"}},
      {"vbr_stereo_44k", 2, 44100, "pinknoise", "5", "0.5", {"-V", "2"}},
      {"cbr128_mono_44k", 1, 44100, "whitenoise", "5", "0.5", {"-b", "128"}},
      {"cbr192_crc_stereo_44k", 2, 44100, "whitenoise", "4", "0.5", {"-b", "192", "-p"}},
      {"abr160_stereo_48k", 2, 48000, "brownnoise", "4", "0.8", {"--abr", "160"}},
      {"cbr160_mono_24k", 1, 24000, "whitenoise", "4", "0.3", {"-b", "160"}},
      {"vbr_stereo_24k", 2, 24000, "pinknoise", "5", "0.5", {"-V", "0"}},
      {"cbr128_crc_mono_16k", 1, 16000, "whitenoise", "4", "0.3", {"-b", "128", "-p"}},
      {"cbr64_mono_8k", 1, 8000, "whitenoise", "4", "0.5", {"-b", "64"}},
      {"cbr128_stereo_11k", 2, 11025, "whitenoise", "4", "0.3", {"-b", "128"}},
      // Without the LAME tag and its music CRC, a choice among pairs in a
      // frame's main data is left to a guess.
      {"cbr320_stereo_44k_untagged", 2, 44100, "whitenoise", "3", "0.5", {"-b", "320", "-t"}, false},
      {"vbr_stereo_44k_untagged", 2, 44100, "pinknoise", "5", "0.5", {"-V", "2", "-t"}, false},
      {"cbr128_mono_44k_untagged", 1, 44100, "whitenoise", "5", "0.5", {"-b", "128", "-t"}, false},
      {"cbr128_crc_mono_16k_untagged", 1, 16000, "whitenoise", "4", "0.3",
       {"-b", "128", "-p", "-t"}, false},
      {"cbr64_mono_8k_untagged", 1, 8000, "whitenoise", "4", "0.5", {"-b", "64", "-t"}, false},
      // MPEG layer II with CRC words, which cover the bit allocation.
      {"layer2_crc_stereo_44k", 2, 44100, "whitenoise", "4", "0.5",
       {"-p", "-b", "384", "-m", "s"}, false, true},
      {"layer2_crc_joint_48k", 2, 48000, "pinknoise", "5", "0.5",
       {"-p", "-b", "256", "-m", "j"}, false, true},
      {"layer2_crc_mono_24k", 1, 24000, "whitenoise", "5", "0.5",
       {"-p", "-b", "160", "-m", "m"}, false, true},
  };
  return specs;
}

class Mp3FixtureTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    for (const char* tool : {"sox", "lame", "twolame", "unix2dos", "mp3val", "mpg123"}) {
      ASSERT_TRUE(OnPath(tool)) << tool << " is needed by this test (scripts/setup.sh installs it)";
    }
    char pattern[] = "/tmp/quelvara-mp3-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  // Encodes the fixture; returns the path of the clean MP3.
  fs::path Encode(const FixtureRecipe& recipe) {
    const fs::path wav = dir / (std::string(recipe.name) + ".wav");
    const fs::path mp3 = dir / (std::string(recipe.name) + ".mp3");
    const ProgramRun sox = RunProgram({"sox", "-R", "-n", "-r", std::to_string(recipe.rate), "-c",
                                std::to_string(recipe.channels), wav.string(), "synth",
                                recipe.seconds, recipe.noise, "vol", recipe.volume});
    EXPECT_EQ(sox.status, 0) << sox.output;
    if (recipe.layerII) {
      std::vector<std::string> twolame = {"twolame", "--quiet"};
      twolame.insert(twolame.end(), recipe.lameOptions.begin(), recipe.lameOptions.end());
      twolame.insert(twolame.end(), {wav.string(), mp3.string()});
      const ProgramRun run = RunProgram(twolame);
      EXPECT_EQ(run.status, 0) << run.output;
      return mp3;
    }
    std::vector<std::string> lame = {"lame", "--quiet"};
    lame.insert(lame.end(), recipe.lameOptions.begin(), recipe.lameOptions.end());
    for (const char* option : {"--id3v2-latin1", "--add-id3v2"}) lame.push_back(option);
    lame.insert(lame.end(), {"--tt", "one\r\ntwo", "--ta", "art\nist", wav.string(), mp3.string()});
    const ProgramRun run = RunProgram(lame);
    EXPECT_EQ(run.status, 0) << run.output;
    return mp3;
  }

  // Repairs `damaged` with the MP3-aware repair and returns the copy.
  Bytes Repair(const fs::path& damaged, RestorationSummary* summary, mp3::Mp3Details* details) {
    std::vector<int> reports;
    const RepairResult result =
        RestoreFile(SystemFiles(), Mp3Restorer(details), damaged.string(),
                    MakeOutputPath(damaged.string()),
                    [&](const Progress& p) { reports.push_back(p.percent); }, summary);
    EXPECT_TRUE(result.ok) << "error " << result.failure.error;
    EXPECT_EQ(result.outputPath, MakeOutputPath(damaged.string()));
    EXPECT_FALSE(reports.empty());
    if (!reports.empty()) {
      EXPECT_EQ(reports.back(), 100);
    }
    return ReadBytes(result.outputPath);
  }

  fs::path dir;
};

TEST_P(Mp3FixtureTest, UnixToDosDamageIsUndoneFrameByFrame) {
  const FixtureRecipe& recipe = Recipes()[GetParam()];
  const fs::path clean = Encode(recipe);
  const Bytes original = ReadBytes(clean);
  ASSERT_GT(original.size(), 10000u);
  const std::vector<std::size_t> frames = FrameOffsets(original);
  ASSERT_GT(frames.size(), 20u);
  // The encoder's CRC words match the repair's reading of every frame.
  std::size_t protectedFrames = 0;
  for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
    const auto h = mp3::ParseFrameHeader(original.data() + frames[i], 4);
    if (!h->protectedByCrc) continue;
    ++protectedFrames;
    EXPECT_EQ(mp3::FrameCrcMatches(*h, original.data() + frames[i], frames[i + 1] - frames[i]),
              std::optional<bool>(true))
        << "frame at " << frames[i];
  }
  const bool protectedStream =
      std::find(recipe.lameOptions.begin(), recipe.lameOptions.end(), "-p") != recipe.lameOptions.end();
  EXPECT_EQ(protectedFrames > 0, protectedStream);
  std::string problems;
  const int frameCount = Mp3valFrames(clean, &problems);
  ASSERT_EQ(frameCount, static_cast<int>(frames.size())) << problems;
  // Without a Xing frame mp3val warns about VBR, in the original as well;
  // the copy must have no other complaint.
  const std::string originalProblems = problems;
  if (recipe.lameTag) {
    ASSERT_EQ(originalProblems, "");
  }

  // The fixture must hold genuine CR LF pairs inside its audio frames as
  // well as in its tags, or the plain repair would already be exact.
  const std::size_t audioPairs = CountPairs(original, frames.front(),
                                            frames.back() + mp3::ParseFrameHeader(
                                                original.data() + frames.back(), 4)->frameLength);
  ASSERT_GE(audioPairs, 1u);
  if (!recipe.layerII) {
    ASSERT_GT(CountPairs(original), audioPairs);  // the tags hold some too
  }

  const fs::path damaged = dir / (std::string(recipe.name) + "-dos.mp3");
  fs::copy_file(clean, damaged);
  const ProgramRun dos = RunProgram({"unix2dos", "-q", "-f", damaged.string()});
  ASSERT_EQ(dos.status, 0) << dos.output;
  const Bytes damagedBytes = ReadBytes(damaged);
  ASSERT_GT(damagedBytes.size(), original.size());
  const Bytes plain = PlainRepair(damagedBytes);
  ASSERT_LT(plain.size(), original.size());  // the plain repair loses CRs

  RestorationSummary summary;
  mp3::Mp3Details details;
  const Bytes repaired = Repair(damaged, &summary, &details);
  ASSERT_EQ(repaired.size(), original.size());
  for (std::size_t offset : frames) {
    ASSERT_TRUE(std::equal(original.begin() + offset, original.begin() + offset + 4,
                           repaired.begin() + offset))
        << "frame header at " << offset;
  }
  const fs::path copy = MakeOutputPath(damaged.string());
  EXPECT_EQ(Mp3valFrames(copy, &problems), frameCount);
  auto withoutFileName = [](std::string text, const fs::path& path) {
    for (std::size_t at; (at = text.find(path.string())) != std::string::npos;) {
      text.erase(at, path.string().size());
    }
    return text;
  };
  EXPECT_EQ(withoutFileName(problems, copy), withoutFileName(originalProblems, clean));
  // A wrong guess inside a frame's main data can upset the decoding of
  // that frame's audio, but never the stream.
  EXPECT_EQ(Mpg123Complaints(copy, recipe.lameTag), "");

  EXPECT_TRUE(summary.recognised && summary.Part(kAudioFrames).count > 0);
  EXPECT_FALSE(details.doublingDetected);
  EXPECT_EQ(summary.Part(kAudioFrames).count, frameCount);
  EXPECT_EQ(summary.Part(kAudioFrames).certain + summary.Part(kAudioFrames).guessed,
            summary.Part(kAudioFrames).count);
  EXPECT_EQ(summary.crsRestored, static_cast<std::int64_t>(original.size() - plain.size()));
  EXPECT_EQ(summary.pairs, static_cast<std::int64_t>(damagedBytes.size() - plain.size()));
  EXPECT_EQ(details.id3v2Tags, recipe.layerII ? 0 : 1);
  EXPECT_EQ(details.id3v1Tag, !recipe.layerII);
  EXPECT_EQ(details.xingFrame, recipe.lameTag);
  EXPECT_EQ(details.lameTag, recipe.lameTag);
  EXPECT_EQ(details.bytesOutsideStream, 0);

  std::size_t differing = 0;
  for (std::size_t i = 0; i < original.size(); ++i) differing += original[i] != repaired[i];
  // The closing note of the suite is made of these lines.
  std::printf("FIXTURE %s unix2dos: frames %lld guessed %lld settled-by-structure %lld "
              "settled-by-music-crc %lld crs-given-back %lld byte-for-byte %s (%zu bytes differ)\n",
              recipe.name, static_cast<long long>(summary.Part(kAudioFrames).count),
              static_cast<long long>(summary.Part(kAudioFrames).guessed),
              static_cast<long long>(details.framesSettledByStructure),
              static_cast<long long>(details.framesSettledByMusicCrc),
              static_cast<long long>(summary.crsRestored), differing == 0 ? "yes" : "no",
              differing);
  // Where nothing was left to a guess, the copy is the original.
  if (summary.Part(kAudioFrames).guessed == 0 && details.tagsGuessed == 0) {
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(details.musicCrcMatches, recipe.lameTag);
  }
}

TEST_P(Mp3FixtureTest, DoubledCrsGiveExactlyThePlainRepair) {
  const FixtureRecipe& recipe = Recipes()[GetParam()];
  const Bytes original = ReadBytes(Encode(recipe));
  ASSERT_GE(CountPairs(original), 2u);
  const Bytes doubled = DoubleCrs(original);
  const fs::path damaged = dir / (std::string(recipe.name) + "-doubled.mp3");
  WriteBytes(damaged, doubled);
  ASSERT_EQ(PlainRepair(doubled), original);

  RestorationSummary summary;
  mp3::Mp3Details details;
  const Bytes repaired = Repair(damaged, &summary, &details);
  EXPECT_EQ(repaired, PlainRepair(doubled));
  EXPECT_EQ(summary.crsRestored, 0);
  EXPECT_EQ(summary.Part(kAudioFrames).guessed, 0);
  EXPECT_TRUE(details.doublingDetected);
  EXPECT_EQ(summary.doubledRuns, static_cast<std::int64_t>(CountPairs(original)));
  std::string problems;
  EXPECT_EQ(Mp3valFrames(MakeOutputPath(damaged.string()), &problems),
            static_cast<int>(FrameOffsets(original).size()));
  if (recipe.lameTag) {
    EXPECT_EQ(problems, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, Mp3FixtureTest, ::testing::Range<std::size_t>(0, Recipes().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return std::string(Recipes()[info.param].name);
                         });


// Structures the restoration decides from the file itself, each made by
// Debian's encoders and taggers: layer II without CRC, free format, a
// header byte 0x0D, and ID3v2.3 and v2.4 tags with lyrics (USLT holding
// CR LF) and PNG and JPEG covers. Damaged by unix2dos (existing CR LF left
// alone), restored with no hooks: where the summary says nothing was
// guessed the copy must be the original; otherwise what differs is
// counted as guessed.
struct StructureRecipe {
  const char* name;
  const char* seconds;
  int channels;
  // Commands after sox; {wav} {mp3} {png} {jpg} {lyrics} are filled in.
  std::vector<std::vector<std::string>> commands;
  // A frame whose header ends in 0x0D before an LF must be present.
  bool needsCrHeader = false;
  bool freeFormat = false;
  int tagFramesAtLeast = 0;
  int picturesAtLeast = 0;
};

const std::vector<StructureRecipe>& StructureRecipes() {
  static const std::vector<StructureRecipe> recipes = {
      {"layer2_no_crc", "6", 2, {{"twolame", "--quiet", "-b", "192", "{wav}", "{mp3}"}}},
      {"layer2_free_format", "20", 2,
       {{"twolame", "--quiet", "--freeformat", "-b", "200", "{wav}", "{mp3}"}}, false, true},
      {"layer3_free_format", "10", 2,
       {{"lame", "--quiet", "--freeformat", "-b", "400", "{wav}", "{mp3}"}}, false, true},
      // Stereo, copyright, original, emphasis 50/15 us: header byte 3 is
      // 0x0D; with CRC words the byte after it is an LF in about one frame
      // in 256.
      {"layer3_header_byte_cr", "60", 2,
       {{"lame", "--quiet", "-b", "96", "-m", "s", "-c", "-e", "5", "-p", "{wav}", "{mp3}"}}, true},
      {"id3v23_lyrics_png_cover", "4", 2,
       {{"lame", "--quiet", "-b", "128", "{wav}", "{mp3}"},
        {"eyeD3", "--quiet", "--to-v2.3", "--title", "one\r\ntwo", "--add-lyrics", "{lyrics}",
         "--add-image", "{png}:FRONT_COVER", "{mp3}"}},
       false, false, 3, 1},
      {"id3v24_lyrics_jpeg_cover", "4", 1,
       {{"lame", "--quiet", "-b", "96", "-t", "{wav}", "{mp3}"},
        {"eyeD3", "--quiet", "--to-v2.4", "--encoding", "utf8", "--artist", "art\r\nist", "--add-lyrics", "{lyrics}",
         "--add-image", "{jpg}:FRONT_COVER", "{mp3}"}},
       false, false, 3, 1},
      {"id3v23_by_id3v2_tool", "4", 2,
       {{"lame", "--quiet", "-b", "160", "-p", "{wav}", "{mp3}"},
        {"id3v2", "--song", "a\r\nb", "--comment", "x\r\ny\nz", "{mp3}"}},
       false, false, 2, 0},
  };
  return recipes;
}

class Mp3StructureFixtureTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    for (const char* tool : {"sox", "lame", "twolame", "unix2dos", "eyeD3", "id3v2", "convert"}) {
      ASSERT_TRUE(OnPath(tool)) << tool << " is needed by this test (scripts/setup.sh installs it)";
    }
    char pattern[] = "/tmp/quelvara-mp3s-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  fs::path dir;
};

TEST_P(Mp3StructureFixtureTest, WhatTheStructureDecidesIsExactAndTheRestCountedGuessed) {
  const StructureRecipe& recipe = StructureRecipes()[GetParam()];
  const fs::path wav = dir / "in.wav", mp3 = dir / "out.mp3", png = dir / "cover.png",
                 jpg = dir / "cover.jpg", lyrics = dir / "lyrics.txt";
  ASSERT_EQ(RunProgram({"sox", "-R", "-n", "-r", "44100", "-c", std::to_string(recipe.channels),
                        wav.string(), "synth", recipe.seconds, "whitenoise", "vol", "0.5"})
                .status,
            0);
  ASSERT_EQ(RunProgram({"convert", "-seed", "3", "-size", "24x24", "plasma:fractal", png.string()}).status, 0);
  ASSERT_EQ(RunProgram({"convert", "-seed", "5", "-size", "24x24", "plasma:fractal", jpg.string()}).status, 0);
  { const std::string text = "first line\r\nsecond line\nthird\r\n"; WriteBytes(lyrics, Bytes(text.begin(), text.end())); }
  for (const auto& command : recipe.commands) {
    std::vector<std::string> argv;
    for (std::string arg : command) {
      for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
               {"{wav}", wav.string()}, {"{mp3}", mp3.string()}, {"{png}", png.string()},
               {"{jpg}", jpg.string()}, {"{lyrics}", lyrics.string()}}) {
        if (const auto at = arg.find(key); at != std::string::npos) arg.replace(at, key.size(), value);
      }
      argv.push_back(arg);
    }
    const ProgramRun run = RunProgram(argv);
    ASSERT_EQ(run.status, 0) << argv[0] << ": " << run.output;
  }
  const Bytes original = ReadBytes(mp3);
  ASSERT_GT(CountPairs(original), 0u) << "nothing for the restoration to decide";
  if (recipe.freeFormat) {
    bool free = false;
    for (std::size_t i = 0; i + 2 < original.size() && !free; ++i) {
      free = original[i] == 0xFF && (original[i + 1] & 0xE0) == 0xE0 && (original[i + 2] >> 4) == 0;
    }
    ASSERT_TRUE(free);
  }
  if (recipe.needsCrHeader) {
    std::size_t crHeaders = 0;
    for (std::size_t f : FrameOffsets(original)) {
      crHeaders += original[f + 3] == 0x0D && original[f + 4] == 0x0A;
    }
    ASSERT_GT(crHeaders, 0u) << "no header byte 0x0D before an LF in this encode";
  }
  const fs::path damagedPath = dir / "damaged.mp3";
  fs::copy_file(mp3, damagedPath);
  ASSERT_EQ(RunProgram({"unix2dos", "-q", "-f", damagedPath.string()}).status, 0);
  const Bytes damaged = ReadBytes(damagedPath);

  RestorationSummary summary;
  mp3::Mp3Details details;
  const Bytes out = RestoreMp3(damaged, Mp3RestoreHooks{}, &summary, &details);
  EXPECT_FALSE(summary.fellBack) << summary.fallbackReason;
  EXPECT_TRUE(summary.recognised);
  EXPECT_EQ(summary.damage, DamageKind::kLeftAlone);
  EXPECT_EQ(details.resyncs, 0);
  EXPECT_EQ(summary.Part(kLostStretches).count, 0);
  EXPECT_GE(summary.Part(kTags).count, recipe.tagFramesAtLeast);
  EXPECT_GE(summary.Part(kPictures).count, recipe.picturesAtLeast);
  if (summary.AllCertain()) {
    EXPECT_EQ(out, original);
  } else {
    EXPECT_GT(summary.Part(kAudioFrames).guessed + summary.Part(kTags).guessed + summary.Part(kPictures).guessed, 0);
  }
  // Frames exact, over the original's frames, where the copy has its size.
  std::size_t framesExact = 0;
  const std::vector<std::size_t> frames = FrameOffsets(original);
  if (out.size() == original.size()) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const std::size_t end = i + 1 < frames.size() ? frames[i + 1] : original.size();
      framesExact += std::equal(original.begin() + frames[i], original.begin() + end,
                                out.begin() + frames[i]);
    }
  }
  if (recipe.freeFormat || recipe.needsCrHeader) {
    ASSERT_EQ(out.size(), original.size());
    for (std::size_t f : frames) {
      EXPECT_TRUE(std::equal(original.begin() + f, original.begin() + f + 4, out.begin() + f))
          << "header at " << f;
    }
  }
  // Guessed frames that came out right (the copy has the original's size).
  std::size_t guessesRight = 0;
  if (out.size() == original.size()) {
    for (const std::int64_t at : details.guessedFrameOffsets) {
      const auto next = std::upper_bound(frames.begin(), frames.end(), static_cast<std::size_t>(at));
      const std::size_t end = next == frames.end() ? original.size() : *next;
      guessesRight += std::equal(original.begin() + at, original.begin() + static_cast<std::ptrdiff_t>(end),
                                 out.begin() + at);
    }
  }
  std::printf("STRUCTURE %s: byte-for-byte %s, frames %lld (certain %lld, guessed %lld, guesses "
              "right %zu), original frames exact %zu of %zu, tag units %lld (guessed %lld), "
              "pictures %lld (guessed %lld), crs given back %lld of %zu\n",
              recipe.name, out == original ? "yes" : "no",
              static_cast<long long>(summary.Part(kAudioFrames).count),
              static_cast<long long>(summary.Part(kAudioFrames).certain),
              static_cast<long long>(summary.Part(kAudioFrames).guessed), guessesRight, framesExact,
              frames.size(),
              static_cast<long long>(summary.Part(kTags).count), static_cast<long long>(summary.Part(kTags).guessed),
              static_cast<long long>(summary.Part(kPictures).count),
              static_cast<long long>(summary.Part(kPictures).guessed),
              static_cast<long long>(summary.crsRestored), CountPairs(original));
}

INSTANTIATE_TEST_SUITE_P(Structures, Mp3StructureFixtureTest,
                         ::testing::Range<std::size_t>(0, StructureRecipes().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return std::string(StructureRecipes()[info.param].name);
                         });

// Tags as Debian's taggers write them: ID3v2 by id3lib's id3v2, eyeD3
// (v2.3 and v2.4), mutagen (mid3v2 for v2.4, its library for v2.3),
// kid3-cli and ffmpeg (v2.3 and v2.4); APEv2 by kid3-cli, mp3gain and
// mutagen; ID3v1 by kid3-cli. Titles, comments, user texts, lyrics and
// items hold CR LF or lone LFs; covers are PNG or JPEG. Damaged by unix2dos
// and restored with the picture restorers: the copy has the original's
// size, every tag frame or item whose CRs its size and content decide comes
// back byte for byte, and exactly the units that keep a choice (a CR LF
// and a lone LF in one text) are counted as guessed.
struct TaggerRecipe {
  const char* name;
  std::vector<std::string> tools;
  // Commands after lame wrote {raw}; the last leaves the tagged file at
  // {mp3}. {png} {jpg} {lyrics} {lyricsText} are filled in too.
  std::vector<std::vector<std::string>> commands;
};

const char kMutagenV23[] =
    "import sys\n"
    "from mutagen.id3 import ID3, APIC, COMM, TIT2, TXXX, USLT\n"
    "t = ID3()\n"
    "t.add(TIT2(encoding=0, text='one\\r\\ntwo'))\n"
    "t.add(COMM(encoding=0, lang='eng', desc='', text='c\\r\\nd\\ne'))\n"
    "t.add(TXXX(encoding=0, desc='k', text='v\\nw'))\n"
    "t.add(USLT(encoding=0, lang='eng', desc='', text=open(sys.argv[3], newline='').read()))\n"
    "t.add(APIC(encoding=0, mime='image/png', type=3, desc='', data=open(sys.argv[2], 'rb').read()))\n"
    "t.save(sys.argv[1], v2_version=3)\n";

// A v2.4 tag with a table of contents and chapters, each holding frames
// of its own.
const char kMutagenChapters[] =
    "import sys\n"
    "from mutagen.id3 import ID3, CHAP, CTOC, CTOCFlags, TIT2, TIT3\n"
    "t = ID3()\n"
    "t.add(CTOC(element_id='toc', flags=CTOCFlags.TOP_LEVEL | CTOCFlags.ORDERED,\n"
    "           child_element_ids=['c1', 'c2'], sub_frames=[TIT2(encoding=0, text='con\\r\\ntents')]))\n"
    "t.add(CHAP(element_id='c1', start_time=0, end_time=1000, sub_frames=[\n"
    "    TIT2(encoding=0, text='one\\r\\ntwo'), TIT3(encoding=0, text='a\\nb')]))\n"
    "t.add(CHAP(element_id='c2', start_time=1000, end_time=2000, sub_frames=[\n"
    "    TIT2(encoding=0, text='x\\ny'), TIT3(encoding=0, text='p\\r\\nq')]))\n"
    "t.save(sys.argv[1], v2_version=4)\n";

// Adds items to the APEv2 tag (mp3gain's, if there is one).
const char kMutagenApe[] =
    "import sys\n"
    "from mutagen.apev2 import APEv2, APENoHeaderError\n"
    "try:\n"
    "    t = APEv2(sys.argv[1])\n"
    "except APENoHeaderError:\n"
    "    t = APEv2()\n"
    "t['Title'] = 'one\\r\\ntwo'\n"
    "t['Lyrics'] = open(sys.argv[2], newline='').read()\n"
    "t['Artist'] = 'x\\ny'\n"
    "t.save(sys.argv[1])\n";

const std::vector<TaggerRecipe>& TaggerRecipes() {
  static const std::vector<TaggerRecipe> recipes = {
      {"id3v2_tool_v23", {"id3v2"},
       {{"cp", "{raw}", "{mp3}"},
        {"id3v2", "-2", "--song", "a\r\nb", "--comment", "x\r\ny\nz", "--USLT", "{lyricsText}",
         "--TXXX", "desc:va\r\nl", "{mp3}"}}},
      {"eyed3_v23_png", {"eyeD3"},
       {{"cp", "{raw}", "{mp3}"},
        {"eyeD3", "--quiet", "--to-v2.3", "--encoding", "latin1", "--title", "one\r\ntwo",
         "--add-lyrics", "{lyrics}", "--add-image", "{png}:FRONT_COVER", "--comment", "c\r\nd",
         "--user-text-frame", "d:v\nw", "{mp3}"}}},
      {"eyed3_v24_jpeg", {"eyeD3"},
       {{"cp", "{raw}", "{mp3}"},
        {"eyeD3", "--quiet", "--to-v2.4", "--encoding", "utf8", "--title", "one\r\ntwo",
         "--add-lyrics", "{lyrics}", "--add-image", "{jpg}:FRONT_COVER", "{mp3}"}}},
      {"mid3v2_v24_jpeg", {"mid3v2"},
       {{"cp", "{raw}", "{mp3}"},
        {"mid3v2", "-t", "one\r\ntwo", "--USLT", "{lyricsText}", "-p", "{jpg}:desc:3:image/jpeg",
         "-c", "d:x\r\ny:eng", "--TXXX", "k:v\nw", "{mp3}"}}},
      {"mutagen_v23_png", {"/usr/bin/python3"},
       {{"cp", "{raw}", "{mp3}"}, {"/usr/bin/python3", "-c", kMutagenV23, "{mp3}", "{png}", "{lyrics}"}}},
      {"kid3_cli_v23_png", {"kid3-cli"},
       {{"cp", "{raw}", "{mp3}"},
        {"kid3-cli", "-c", "set title 'one\r\ntwo'", "-c", "set lyrics '{lyricsText}'", "-c",
         "set picture:'{png}' ''", "-c", "set comment 'c\r\nd'", "{mp3}"}}},
      {"ffmpeg_v23_jpeg", {"ffmpeg"},
       {{"ffmpeg", "-v", "error", "-y", "-i", "{raw}", "-i", "{jpg}", "-map", "0", "-map", "1", "-c",
         "copy", "-id3v2_version", "3", "-metadata", "title=one\r\ntwo", "-metadata",
         "lyrics=l1\r\nl2\nl3", "-metadata", "comment=c\r\nd", "-disposition:v", "attached_pic",
         "{mp3}"}}},
      {"ffmpeg_v24_png", {"ffmpeg"},
       {{"ffmpeg", "-v", "error", "-y", "-i", "{raw}", "-i", "{png}", "-map", "0", "-map", "1", "-c",
         "copy", "-id3v2_version", "4", "-metadata", "title=one\r\ntwo", "-metadata",
         "artist=a\nb", "-disposition:v", "attached_pic", "{mp3}"}}},
      {"mutagen_v24_chapters", {"/usr/bin/python3"},
       {{"cp", "{raw}", "{mp3}"}, {"/usr/bin/python3", "-c", kMutagenChapters, "{mp3}"}}},
      {"kid3_cli_ape_and_id3v1", {"kid3-cli"},
       {{"cp", "{raw}", "{mp3}"},
        {"kid3-cli", "-c", "tag 3", "-c", "set title 'one\r\ntwo'", "-c", "set comment 'c\nd'",
         "-c", "set lyrics '{lyricsText}'", "-c", "tag 1", "-c", "set title 'song'", "{mp3}"}}},
      {"mp3gain_then_mutagen_ape", {"mp3gain", "/usr/bin/python3"},
       {{"cp", "{raw}", "{mp3}"}, {"mp3gain", "-q", "-r", "-k", "-s", "a", "{mp3}"},
        {"/usr/bin/python3", "-c", kMutagenApe, "{mp3}", "{lyrics}"}}},
  };
  return recipes;
}

// The units of the clean file's tags, as the test reads them: the frames of
// an ID3v2.3 or v2.4 tag at the start, the items of an APEv2 tag (with a
// header) at the end or before an ID3v1 tag, and the ID3v1 tag.
struct CleanUnit {
  std::string id;
  std::size_t start = 0, body = 0, end = 0;
  std::uint16_t flags = 0;
};
struct CleanTags {
  int major = 0;             // of the ID3v2 tag; 0 for none
  std::uint8_t flags = 0;
  std::size_t id3v2End = 0;
  std::size_t padding = 0;
  std::size_t apeStart = 0, apeEnd = 0;  // 0, 0 for none
  bool id3v1 = false;
  std::vector<CleanUnit> units;           // frames and items
  // Stretches that hold no choice: tag headers, footers and padding.
  std::vector<std::pair<std::size_t, std::size_t>> fixed;
};

std::uint32_t Le32At(const Bytes& b, std::size_t p) {
  return b[p] | b[p + 1] << 8 | b[p + 2] << 16 | static_cast<std::uint32_t>(b[p + 3]) << 24;
}

std::optional<CleanTags> ReadCleanTags(const Bytes& b) {
  CleanTags tags;
  if (b.size() >= 10 && b[0] == 'I' && b[1] == 'D' && b[2] == '3') {
    if (b[3] < 3 || b[3] > 4) return std::nullopt;
    tags.major = b[3];
    tags.flags = b[5];
    tags.id3v2End = 10 + (static_cast<std::size_t>(b[6]) << 21 | b[7] << 14 | b[8] << 7 | b[9]);
    std::size_t p = 10;
    while (p + 10 <= tags.id3v2End && b[p] != 0) {
      CleanUnit f;
      f.id.assign(b.begin() + static_cast<std::ptrdiff_t>(p), b.begin() + static_cast<std::ptrdiff_t>(p + 4));
      const std::size_t size = tags.major == 3
          ? (static_cast<std::size_t>(b[p + 4]) << 24 | b[p + 5] << 16 | b[p + 6] << 8 | b[p + 7])
          : (static_cast<std::size_t>(b[p + 4]) << 21 | b[p + 5] << 14 | b[p + 6] << 7 | b[p + 7]);
      f.flags = static_cast<std::uint16_t>(b[p + 8] << 8 | b[p + 9]);
      f.start = p;
      f.body = p + 10;
      f.end = f.body + size;
      if (f.end > tags.id3v2End) return std::nullopt;
      tags.units.push_back(f);
      p = f.end;
    }
    tags.padding = tags.id3v2End - p;
    tags.fixed.push_back({0, 10});
    tags.fixed.push_back({p, tags.id3v2End});
  }
  std::size_t end = b.size();
  tags.id3v1 = end >= 128 && std::equal(b.end() - 128, b.end() - 125, "TAG");
  if (tags.id3v1) end -= 128;
  if (end >= 64 && std::equal(b.begin() + static_cast<std::ptrdiff_t>(end - 32),
                              b.begin() + static_cast<std::ptrdiff_t>(end - 24), "APETAGEX")) {
    const std::size_t footer = end - 32;
    const std::size_t size = Le32At(b, footer + 12);
    if (!(Le32At(b, footer + 20) & 0x80000000u) || size + 32 > end) return std::nullopt;
    tags.apeStart = end - size - 32;
    tags.apeEnd = end;
    tags.fixed.push_back({tags.apeStart, tags.apeStart + 32});
    tags.fixed.push_back({footer, end});
    for (std::size_t p = tags.apeStart + 32; p < footer;) {
      CleanUnit item;
      item.start = p;
      std::size_t k = p + 8;
      while (k < footer && b[k] != 0) ++k;
      item.id.assign(b.begin() + static_cast<std::ptrdiff_t>(p + 8), b.begin() + static_cast<std::ptrdiff_t>(k));
      item.body = k + 1;
      item.end = item.body + Le32At(b, p);
      if (item.end > footer) return std::nullopt;
      tags.units.push_back(item);
      p = item.end;
    }
  }
  return tags;
}

class Mp3TaggerFixtureTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    for (const char* tool : {"sox", "lame", "unix2dos", "convert"}) {
      ASSERT_TRUE(OnPath(tool)) << tool << " is needed by this test (scripts/setup.sh installs it)";
    }
    for (const std::string& tool : TaggerRecipes()[GetParam()].tools) {
      ASSERT_TRUE(tool[0] == '/' ? ::access(tool.c_str(), X_OK) == 0 : OnPath(tool))
          << tool << " is needed by this test (scripts/setup.sh installs it)";
    }
    char pattern[] = "/tmp/quelvara-tags-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  fs::path dir;
};

TEST_P(Mp3TaggerFixtureTest, EachTagFrameIsSettledFromItsSize) {
  const TaggerRecipe& recipe = TaggerRecipes()[GetParam()];
  const fs::path wav = dir / "in.wav", raw = dir / "raw.mp3", mp3 = dir / "out.mp3",
                 png = dir / "cover.png", jpg = dir / "cover.jpg", lyrics = dir / "lyrics.txt";
  const std::string lyricsText = "first line\r\nsecond line\nthird\r\nfourth";
  ASSERT_EQ(RunProgram({"sox", "-R", "-n", "-r", "44100", "-c", "2", wav.string(), "synth", "2",
                        "whitenoise", "vol", "0.5"}).status, 0);
  ASSERT_EQ(RunProgram({"lame", "--quiet", "-b", "128", wav.string(), raw.string()}).status, 0);
  ASSERT_EQ(RunProgram({"convert", "-seed", "3", "-size", "24x24", "plasma:fractal", png.string()}).status, 0);
  ASSERT_EQ(RunProgram({"convert", "-seed", "5", "-size", "24x24", "plasma:fractal", jpg.string()}).status, 0);
  WriteBytes(lyrics, Bytes(lyricsText.begin(), lyricsText.end()));
  for (const auto& command : recipe.commands) {
    std::vector<std::string> argv;
    for (std::string arg : command) {
      for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
               {"{raw}", raw.string()}, {"{mp3}", mp3.string()}, {"{png}", png.string()},
               {"{jpg}", jpg.string()}, {"{lyrics}", lyrics.string()}, {"{lyricsText}", lyricsText}}) {
        if (const auto at = arg.find(key); at != std::string::npos) arg.replace(at, key.size(), value);
      }
      argv.push_back(arg);
    }
    const ProgramRun run = RunProgram(argv);
    ASSERT_EQ(run.status, 0) << argv[0] << ": " << run.output;
  }
  const Bytes original = ReadBytes(mp3);
  const auto tags = ReadCleanTags(original);
  ASSERT_TRUE(tags) << "tags the test cannot read";
  ASSERT_FALSE(tags->units.empty()) << "no ID3v2 frame or APEv2 item";
  // Units whose CRs the size leaves open: a CR LF and a lone LF in one
  // text. A picture's own structure decides its.
  auto lfsIn = [&](const CleanUnit& u) {
    return static_cast<std::size_t>(std::count(original.begin() + static_cast<std::ptrdiff_t>(u.body),
                                               original.begin() + static_cast<std::ptrdiff_t>(u.end), 0x0A));
  };
  // A chapter or table of contents is decided when each of its own
  // frames is.
  std::function<bool(const CleanUnit&)> decided = [&](const CleanUnit& u) {
    const std::size_t pairs = CountPairs(original, u.body, u.end);
    if (u.id == "APIC" || pairs == 0 || pairs == lfsIn(u)) return true;
    if (u.id != "CHAP" && u.id != "CTOC") return false;
    std::size_t p = u.body;
    auto skipString = [&] { while (p < u.end && original[p] != 0) ++p; ++p; };
    skipString();
    if (u.id == "CTOC") {
      const std::size_t entries = original[p + 1];
      p += 2;
      for (std::size_t e = 0; e < entries; ++e) skipString();
    } else {
      p += 16;
    }
    while (p + 10 <= u.end) {
      CleanUnit f;
      f.id.assign(original.begin() + static_cast<std::ptrdiff_t>(p), original.begin() + static_cast<std::ptrdiff_t>(p + 4));
      f.start = p;
      f.body = p + 10;
      f.end = f.body + (tags->major == 3
          ? (static_cast<std::size_t>(original[p + 4]) << 24 | original[p + 5] << 16 | original[p + 6] << 8 | original[p + 7])
          : (static_cast<std::size_t>(original[p + 4]) << 21 | original[p + 5] << 14 | original[p + 6] << 7 | original[p + 7]));
      if (f.end > u.end || !decided(f)) return false;
      p = f.end;
    }
    return p == u.end;
  };
  std::size_t open = 0, pictures = 0, withLineEnds = 0;
  std::string flags;
  for (const CleanUnit& u : tags->units) {
    pictures += u.id == "APIC";
    open += !decided(u);
    withLineEnds += lfsIn(u) > 0;
    if (u.flags != 0) flags += " " + u.id + "=" + std::to_string(u.flags);
  }
  ASSERT_GT(withLineEnds, 1u) << "too few units with line ends to show anything";

  const fs::path damagedPath = dir / "damaged.mp3";
  fs::copy_file(mp3, damagedPath);
  ASSERT_EQ(RunProgram({"unix2dos", "-q", "-f", damagedPath.string()}).status, 0);
  Mp3RestoreHooks hooks;
  hooks.png = RestorePng;
  hooks.jpeg = RestoreJpeg;
  RestorationSummary summary;
  mp3::Mp3Details details;
  const Bytes out = RestoreMp3(ReadBytes(damagedPath), hooks, &summary, &details);
  EXPECT_FALSE(summary.fellBack) << summary.fallbackReason;
  EXPECT_EQ(details.id3v2Tags, tags->major != 0 ? 1 : 0);
  EXPECT_EQ(details.apeTag, tags->apeEnd != 0);
  EXPECT_EQ(details.id3v1Tag, tags->id3v1);
  ASSERT_EQ(out.size(), original.size());
  // One unit per frame or item (and the ID3v1 tag), each open one guessed.
  const std::size_t id3v1 = tags->id3v1 ? 1 : 0;
  EXPECT_EQ(summary.Part(kTags).count, static_cast<std::int64_t>(tags->units.size() + id3v1));
  EXPECT_GE(summary.Part(kTags).guessed, static_cast<std::int64_t>(open));
  EXPECT_LE(summary.Part(kTags).guessed, static_cast<std::int64_t>(open + id3v1));
  EXPECT_EQ(summary.Part(kPictures).count, static_cast<std::int64_t>(pictures));
  EXPECT_EQ(summary.Part(kPictures).guessed, 0);
  auto same = [&](std::size_t a, std::size_t b) {
    return std::equal(original.begin() + static_cast<std::ptrdiff_t>(a), original.begin() + static_cast<std::ptrdiff_t>(b),
                      out.begin() + static_cast<std::ptrdiff_t>(a));
  };
  for (const auto& [a, b] : tags->fixed) EXPECT_TRUE(same(a, b)) << "header, footer or padding at " << a;
  std::size_t exact = 0;
  for (const CleanUnit& u : tags->units) {
    exact += same(u.start, u.end);
    if (decided(u)) {
      EXPECT_TRUE(same(u.start, u.end)) << u.id << " at " << u.start;
    }
  }
  const bool tagsExact = same(0, tags->id3v2End) && same(tags->apeStart, original.size());
  std::printf("TAGGER %s: ID3v2 version %d (0: none), header flags %d, padding %zu, APEv2 %s, ID3v1 %s; %zu frames or "
              "items (%zu open, %zu pictures), frame flags:%s; tag units %lld (guessed %lld), "
              "pictures %lld (guessed %lld), units exact %zu of %zu, tags byte for byte %s\n",
              recipe.name, tags->major, tags->flags, tags->padding, tags->apeEnd ? "yes" : "no",
              tags->id3v1 ? "yes" : "no", tags->units.size(), open, pictures,
              flags.empty() ? " none" : flags.c_str(), static_cast<long long>(summary.Part(kTags).count),
              static_cast<long long>(summary.Part(kTags).guessed), static_cast<long long>(summary.Part(kPictures).count),
              static_cast<long long>(summary.Part(kPictures).guessed), exact, tags->units.size(),
              tagsExact ? "yes" : "no");
}

INSTANTIATE_TEST_SUITE_P(Taggers, Mp3TaggerFixtureTest,
                         ::testing::Range<std::size_t>(0, TaggerRecipes().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return std::string(TaggerRecipes()[info.param].name);
                         });


// Layer I (our own writer: Debian has no layer I encoder) and layer II
// (twolame, ffmpeg's mp2), restored with the layer I/II check and the
// samples' spread as the ranking of what passes. A wrong placement there can
// only move sample bits, which the syntax leaves free, so some frames stay
// guessed; the test requires that every frame counted certain is exact,
// and that the copy is the original wherever nothing was guessed.
struct Layer12Recipe {
  const char* name;
  int rate;
  int channels;
  // An encoder command ({wav}, {out}), or none for the layer I writer.
  std::vector<std::string> command;
  mp3::Layer1Options layer1;
};

const std::vector<Layer12Recipe>& Layer12Recipes() {
  static const std::vector<Layer12Recipe> recipes = {
      {"layer1_stereo_384", 44100, 2, {}, {44100, 2, 384, false, false, 0}},
      {"layer1_joint_crc_320", 44100, 2, {}, {44100, 2, 320, true, true, 0}},
      {"layer1_mono_128_lsf", 24000, 1, {}, {24000, 1, 128, false, false, 0}},
      {"layer2_twolame_384_no_crc", 48000, 2, {"twolame", "--quiet", "-b", "384", "-m", "s", "{wav}", "{out}"}, {}},
      {"layer2_twolame_224_emphasis", 44100, 2, {"twolame", "--quiet", "-b", "224", "-e", "5", "{wav}", "{out}"}, {}},
      {"layer2_ffmpeg_224", 44100, 2,
       {"ffmpeg", "-loglevel", "error", "-i", "{wav}", "-c:a", "mp2", "-b:a", "224k", "-f", "mp2", "{out}"}, {}},
  };
  return recipes;
}

class Mp3Layer12FixtureTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    for (const char* tool : {"sox", "twolame", "ffmpeg"}) {
      ASSERT_TRUE(OnPath(tool)) << tool << " is needed by this test (scripts/setup.sh installs it)";
    }
    char pattern[] = "/tmp/quelvara-mp3l12-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  fs::path dir;
};

double RankBySamples(const std::span<const std::uint8_t>* frames, std::size_t, std::size_t candidate) {
  return Layer12SampleSpread(frames[candidate].data(), frames[candidate].size());
}

TEST_P(Mp3Layer12FixtureTest, FramesCountedCertainAreExactAndTheRestGuessed) {
  const Layer12Recipe& recipe = Layer12Recipes()[GetParam()];
  const fs::path wav = dir / "in.wav", out = dir / "out.mp2";
  ASSERT_EQ(RunProgram({"sox", "-R", "-n", "-b", "16", "-r", std::to_string(recipe.rate), "-c",
                        std::to_string(recipe.channels), wav.string(), "synth", "20", "pinknoise",
                        "tremolo", "3", "60", "vol", "0.6"})
                .status,
            0);
  Bytes original;
  if (recipe.command.empty()) {
    // The WAV's samples, after its 44-byte header (sox writes no other chunk).
    const Bytes wavBytes = ReadBytes(wav);
    ASSERT_GT(wavBytes.size(), 44u);
    std::vector<std::int16_t> pcm((wavBytes.size() - 44) / 2);
    for (std::size_t i = 0; i < pcm.size(); ++i) {
      pcm[i] = static_cast<std::int16_t>(wavBytes[44 + 2 * i] | wavBytes[45 + 2 * i] << 8);
    }
    original = mp3::EncodeLayer1(pcm, recipe.layer1);
  } else {
    std::vector<std::string> argv;
    for (std::string arg : recipe.command) {
      if (arg == "{wav}") arg = wav.string();
      if (arg == "{out}") arg = out.string();
      argv.push_back(arg);
    }
    const ProgramRun run = RunProgram(argv);
    ASSERT_EQ(run.status, 0) << run.output;
    original = ReadBytes(out);
  }
  const std::vector<std::size_t> frames = FrameOffsets(original);
  ASSERT_GT(frames.size(), 300u);
  ASSERT_GT(CountPairs(original), 0u) << "nothing for the restoration to decide";
  const Bytes damaged = testing::ConvertLeavingCrLf(original);

  Mp3RestoreHooks hooks;
  hooks.layer12 = CheckLayer12Frame;
  hooks.rank = RankBySamples;
  RestorationSummary summary;
  mp3::Mp3Details details;
  const Bytes copy = RestoreMp3(damaged, hooks, &summary, &details);
  EXPECT_FALSE(summary.fellBack) << summary.fallbackReason;
  EXPECT_EQ(summary.damage, DamageKind::kLeftAlone);
  EXPECT_EQ(summary.Part(kLostStretches).count, 0);
  EXPECT_EQ(summary.Part(kAudioFrames).count, static_cast<std::int64_t>(frames.size()));
  ASSERT_EQ(copy.size(), original.size());
  std::size_t guessedRight = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::size_t end = i + 1 < frames.size() ? frames[i + 1] : original.size();
    const bool exact = std::equal(original.begin() + frames[i], original.begin() + end, copy.begin() + frames[i]);
    const bool guessed = std::find(details.guessedFrameOffsets.begin(), details.guessedFrameOffsets.end(),
                                   static_cast<std::int64_t>(frames[i])) != details.guessedFrameOffsets.end();
    EXPECT_TRUE(exact || guessed) << "frame " << i << " at " << frames[i] << " is wrong but counted certain";
    guessedRight += guessed && exact;
  }
  EXPECT_EQ(static_cast<std::int64_t>(details.guessedFrameOffsets.size()), summary.Part(kAudioFrames).guessed);
  if (summary.AllCertain()) {
    EXPECT_EQ(copy, original);
  }
  // The program's own restorer ranks by the decoded sound first: the same
  // frames stay guessed, and it differs from the original only in them.
  RestorationSummary programs;
  const Bytes programsCopy = Restorers().FindByName("mp3")->Restore(damaged, &programs);
  EXPECT_EQ(programs.Part(kAudioFrames).guessed, summary.Part(kAudioFrames).guessed);
  ASSERT_EQ(programsCopy.size(), original.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::size_t end = i + 1 < frames.size() ? frames[i + 1] : original.size();
    const bool guessed = std::find(details.guessedFrameOffsets.begin(), details.guessedFrameOffsets.end(),
                                   static_cast<std::int64_t>(frames[i])) != details.guessedFrameOffsets.end();
    EXPECT_TRUE(guessed || std::equal(original.begin() + frames[i], original.begin() + end,
                                      programsCopy.begin() + frames[i]))
        << "the program's copy differs in frame " << i << ", which is not guessed";
  }
  std::size_t differing = 0;
  for (std::size_t i = 0; i < original.size(); ++i) differing += original[i] != copy[i];
  std::printf("LAYER12 %s: byte-for-byte %s (%zu bytes differ), frames %lld, guessed %lld, "
              "guesses right %zu, crs given back %lld of %zu\n",
              recipe.name, differing == 0 ? "yes" : "no", differing,
              static_cast<long long>(summary.Part(kAudioFrames).count),
              static_cast<long long>(summary.Part(kAudioFrames).guessed), guessedRight,
              static_cast<long long>(summary.crsRestored), CountPairs(original));
}

INSTANTIATE_TEST_SUITE_P(Layers12, Mp3Layer12FixtureTest,
                         ::testing::Range<std::size_t>(0, Layer12Recipes().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return std::string(Layer12Recipes()[info.param].name);
                         });

}  // namespace
}  // namespace quelvara
