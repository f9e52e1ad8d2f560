// The ranking by decoded sound on real encodings made at test time: noise
// and a square sweep from sox encoded by lame without the LAME tag (so no
// music CRC settles the open frames), damaged by a CR put before every LF
// that had none. The restoration is run with and without the ranking;
// every placement the ranking weighs is compared with the original. And
// the score alone, on frames shifted as a wrong placement shifts them, per
// layer and version.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <map>
#include <string>
#include <vector>

#include "repair/formats/jpeg/jpeg_restore.h"
#include "repair/formats/mp3/audio_check.h"
#include "repair/formats/mp3/audio_rank.h"
#include "repair/formats/mp3/mp3_parts.h"
#include "repair/formats/mp3/mp3_restoration.h"
#include "repair/formats/mp3/mpeg_header.h"
#include "repair/formats/png/png_restore.h"
#include "repair/testing/conversions.h"
#include "repair/testing/scratch_folder.h"

namespace quelvara {
namespace {

using Bytes = std::vector<std::uint8_t>;

bool HaveTools(std::initializer_list<const char*> tools) {
  for (const char* tool : tools) {
    const std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0) return false;
  }
  return true;
}

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes{std::istreambuf_iterator<char>(in), {}};
}

// Every call of the ranking hook: the frames before the candidate (which
// tell the frames apart) and whether the candidate is the original's frame.
struct RankCall {
  std::string before;
  bool real = false;
  double score = 0;
};
const Bytes* original = nullptr;
std::vector<RankCall>* calls = nullptr;

double RecordingRank(const std::span<const std::uint8_t>* frames, std::size_t count,
                     std::size_t candidate) {
  const double score = FrameRoughness(frames, count, candidate);
  RankCall call;
  for (std::size_t i = 0; i < candidate; ++i) call.before.append(frames[i].begin(), frames[i].end());
  const auto& c = frames[candidate];
  call.real = std::search(original->begin(), original->end(), c.begin(), c.end()) != original->end();
  call.score = score;
  calls->push_back(std::move(call));
  return score;
}

struct Outcome {
  bool exact = false;
  std::int64_t guessed = 0;
  std::int64_t certain = 0;
  long guessedRight = 0;
  std::int64_t ranked = 0;
};

Outcome Restore(const Bytes& clean, const Bytes& damaged, bool rank) {
  Mp3RestoreHooks hooks;
  hooks.layer12 = CheckLayer12Frame;
  hooks.layer3 = CheckLayer3Frame;
  hooks.png = RestorePng;
  hooks.jpeg = RestoreJpeg;
  if (rank) hooks.rank = RecordingRank;
  RestorationSummary summary;
  mp3::Mp3Details details;
  const Bytes out = RestoreMp3(damaged, hooks, &summary, &details);
  Outcome o;
  o.exact = out == clean;
  o.guessed = summary.Part(kAudioFrames).guessed;
  o.certain = summary.Part(kAudioFrames).certain;
  o.ranked = details.framesRanked;
  // Frames never move: a guessed frame is right when its span holds the
  // original's bytes.
  for (std::int64_t offset : details.guessedFrameOffsets) {
    const auto at = static_cast<std::size_t>(offset);
    const auto h = mp3::ParseFrameHeader(out.data() + at, out.size() - at);
    if (!h) continue;
    const auto end = at + static_cast<std::size_t>(h->frameLength);
    if (end <= out.size() && end <= clean.size() &&
        std::equal(out.begin() + static_cast<long>(at), out.begin() + static_cast<long>(end),
                   clean.begin() + static_cast<long>(at))) {
      ++o.guessedRight;
    }
  }
  return o;
}

struct RankCase {
  const char* name;
  std::string lame;
  std::string signal = "pinknoise vol 0.5";  // sox synth's, after the length
};

class AudioRankTest : public ::testing::TestWithParam<RankCase> {};

TEST_P(AudioRankTest, TheTruePlacementComesFirstAndEveryRankedFrameStaysGuessed) {
  if (!HaveTools({"sox", "lame"})) GTEST_SKIP() << "sox or lame missing";
  testing::ScratchFolder folder("audio-rank");
  const std::string wav = (folder.path() / "in.wav").string();
  const std::string mp3 = (folder.path() / "in.mp3").string();
  ASSERT_EQ(std::system(("sox -R -n -r 44100 -c 2 '" + wav +
                         "' synth 30 " + GetParam().signal + " 2>/dev/null").c_str()),
            0);
  ASSERT_EQ(std::system(("lame --quiet " + GetParam().lame + " '" + wav + "' '" + mp3 + "'").c_str()), 0);
  const Bytes clean = ReadFile(mp3);
  ASSERT_GT(clean.size(), 100000u);
  const Bytes damaged = testing::ConvertLeavingCrLf(clean);
  original = &clean;
  std::vector<RankCall> recorded;
  calls = &recorded;

  const Outcome plain = Restore(clean, damaged, false);
  const Outcome ranked = Restore(clean, damaged, true);
  calls = nullptr;
  ASSERT_GT(plain.guessed, 3) << "the fixture leaves too few frames open to weigh the ranking";

  // The ranking only orders guesses: the same frames are guessed, none
  // becomes certain.
  EXPECT_EQ(ranked.guessed, plain.guessed);
  EXPECT_EQ(ranked.certain, plain.certain);
  EXPECT_GE(ranked.ranked, ranked.guessed);

  // Per frame weighed: the original's placement scores lowest.
  std::map<std::string, std::vector<const RankCall*>> frames;
  for (const RankCall& c : recorded) frames[c.before].push_back(&c);
  int withTruth = 0, truthFirst = 0;
  for (const auto& [before, candidates] : frames) {
    const auto truth = std::find_if(candidates.begin(), candidates.end(),
                                    [](const RankCall* c) { return c->real; });
    if (truth == candidates.end()) continue;
    ++withTruth;
    bool first = true;
    for (const RankCall* c : candidates) {
      if (!c->real && c->score <= (*truth)->score) first = false;
    }
    truthFirst += first;
  }
  ASSERT_GT(withTruth, 3);
  std::printf("%s: original's placement first in %d of %d frames; guesses right %ld of %lld "
              "ranked, %ld of %lld unranked\n",
              GetParam().name, truthFirst, withTruth, ranked.guessedRight,
              static_cast<long long>(ranked.guessed), plain.guessedRight,
              static_cast<long long>(plain.guessed));
  EXPECT_GT(truthFirst * 2, withTruth) << truthFirst << " of " << withTruth;

  // And so most guesses come out right, half as many again as with the
  // first placement that passes.
  EXPECT_GT(ranked.guessedRight * 2, ranked.guessed)
      << ranked.guessedRight << " of " << ranked.guessed;
  EXPECT_GE(ranked.guessedRight * 2, plain.guessedRight * 3)
      << ranked.guessedRight << " against " << plain.guessedRight;
}

INSTANTIATE_TEST_SUITE_P(LameWithoutTag, AudioRankTest,
                         ::testing::Values(RankCase{"cbr192", "-t -b 192"},
                                           RankCase{"cbr128", "-t -b 128"},
                                           RankCase{"sweep320", "-t -b 320",
                                                    "square 110-1760 vol 0.3 tremolo 3 80"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Frame by frame, a copy of a real frame whose bytes from a point on are
// shifted by one (a CR put in at that point and the frame's last byte
// dropped, which is what a wrong placement of genuine CRs does to the
// bytes between two pairs) scores worse than the frame itself, in runs
// of the frames around it as the restoration passes them. Per layer and
// version; a score that ignores the sound, or cannot decode a layer,
// ties or loses.
struct ShiftCase {
  const char* name;
  std::string encode;  // IN and OUT stand for the files
};

void PrintTo(const ShiftCase& c, std::ostream* os) { *os << c.name; }

class ShiftedFrameTest : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(ShiftedFrameTest, ScoresWorseThanTheTrueFrame) {
  if (!HaveTools({"sox", "lame", "twolame"})) GTEST_SKIP() << "sox, lame or twolame missing";
  testing::ScratchFolder folder("audio-rank-shift");
  const std::string wav = (folder.path() / "in.wav").string();
  const std::string mp3 = (folder.path() / "in.mp3").string();
  ASSERT_EQ(std::system(("sox -R -n -r 44100 -c 2 '" + wav +
                         "' synth 4 square 110-1760 sine 440 vol 0.3 tremolo 3 60 2>/dev/null")
                            .c_str()),
            0);
  std::string command = GetParam().encode;
  command.replace(command.find("IN"), 2, "'" + wav + "'");
  command.replace(command.find("OUT"), 3, "'" + mp3 + "'");
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const Bytes stream = ReadFile(mp3);
  // The frames, from the first header whose successor follows it.
  std::vector<std::span<const std::uint8_t>> frames;
  for (std::size_t at = 0; at + 4 < stream.size();) {
    const auto h = mp3::ParseFrameHeader(stream.data() + at, stream.size() - at);
    const std::size_t length = h ? static_cast<std::size_t>(h->frameLength) : 0;
    if (length == 0 || at + length > stream.size() ||
        (frames.empty() && !mp3::ParseFrameHeader(stream.data() + at + length,
                                                  stream.size() - at - length))) {
      ASSERT_TRUE(frames.empty()) << "a frame that is not followed by one at " << at;
      ++at;
      continue;
    }
    frames.emplace_back(stream.data() + at, length);
    at += length;
  }
  ASSERT_GT(frames.size(), 60u);
  int trials = 0, worse = 0, tied = 0;
  // Runs as the restoration passes them: four frames before, two after.
  for (std::size_t c = 10; c + 3 < frames.size(); c += 5) {
    std::vector<std::span<const std::uint8_t>> run(frames.begin() + static_cast<long>(c) - 4,
                                                   frames.begin() + static_cast<long>(c) + 3);
    const double truth = FrameRoughness(run.data(), run.size(), 4);
    ASSERT_TRUE(std::isfinite(truth)) << "frame " << c;
    const auto& f = frames[c];
    for (std::size_t at : {f.size() / 3, f.size() / 2, f.size() * 3 / 4}) {
      Bytes shifted(f.begin(), f.end());
      shifted.insert(shifted.begin() + static_cast<long>(at), 0x0D);
      shifted.pop_back();
      run[4] = shifted;
      ++trials;
      const double score = FrameRoughness(run.data(), run.size(), 4);
      worse += score > truth;
      tied += score == truth;
    }
  }
  std::printf("%s: the shifted copy scores worse in %d of %d, as well in %d\n", GetParam().name,
              worse, trials, tied);
  EXPECT_GE(worse * 20, trials * 17) << worse << " of " << trials;
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, ShiftedFrameTest,
    ::testing::Values(ShiftCase{"layer3", "lame --quiet -t -b 128 IN OUT"},
                      ShiftCase{"layer3vbr", "lame --quiet -t -V 4 IN OUT"},
                      ShiftCase{"layer3mpeg2", "lame --quiet -t --resample 22.05 -b 64 IN OUT"},
                      ShiftCase{"layer3mono", "lame --quiet -t -m m -b 96 IN OUT"},
                      ShiftCase{"layer2", "twolame --quiet -b 192 IN OUT"},
                      ShiftCase{"layer2crc", "twolame --quiet -p -b 256 IN OUT"},
                      ShiftCase{"layer2mono", "twolame --quiet -m m -a -b 96 IN OUT"}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs the ranking cannot weigh are the worst, not a crash.
TEST(FrameRoughnessTest, RunsThatCannotBeDecodedScoreInfinite) {
  const Bytes junk(400, 0x55);
  const std::span<const std::uint8_t> run[] = {junk, junk};
  EXPECT_EQ(FrameRoughness(run, 2, 1), std::numeric_limits<double>::infinity());
  EXPECT_EQ(FrameRoughness(run, 2, 2), std::numeric_limits<double>::infinity());
  const Bytes tiny = {0xFF, 0xFB};
  const std::span<const std::uint8_t> one[] = {tiny};
  EXPECT_EQ(FrameRoughness(one, 1, 0), std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace quelvara
