// The ranking by decoded sound on real encodings made at test time: noise
// from sox encoded by lame without the LAME tag (so no music CRC settles
// the open frames), damaged by a CR put before every LF that had none. The
// restoration is run with and without the ranking; every placement the
// ranking weighs is compared with the original.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "repair/jpeg/jpeg_restore.h"
#include "repair/mp3/audio_check.h"
#include "repair/mp3/audio_rank.h"
#include "repair/mp3/mp3_restoration.h"
#include "repair/mp3/mpeg_header.h"
#include "repair/png/png_restore.h"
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

// A CR before every LF that has none before it: CR LF pairs of the
// original stay as they are.
Bytes AddCrs(const Bytes& in) {
  Bytes out;
  int previous = -1;
  for (std::uint8_t b : in) {
    if (b == 0x0A && previous != 0x0D) out.push_back(0x0D);
    out.push_back(b);
    previous = b;
  }
  return out;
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
  o.guessed = summary.audioFrames.guessed;
  o.certain = summary.audioFrames.certain;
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
};

class AudioRankTest : public ::testing::TestWithParam<RankCase> {};

TEST_P(AudioRankTest, TheTruePlacementComesFirstAndEveryRankedFrameStaysGuessed) {
  if (!HaveTools({"sox", "lame"})) GTEST_SKIP() << "sox or lame missing";
  testing::ScratchFolder folder("audio-rank");
  const std::string wav = (folder.path() / "in.wav").string();
  const std::string mp3 = (folder.path() / "in.mp3").string();
  ASSERT_EQ(std::system(("sox -R -n -r 44100 -c 2 '" + wav +
                         "' synth 30 pinknoise vol 0.5 2>/dev/null").c_str()),
            0);
  ASSERT_EQ(std::system(("lame --quiet " + GetParam().lame + " '" + wav + "' '" + mp3 + "'").c_str()), 0);
  const Bytes clean = ReadFile(mp3);
  ASSERT_GT(clean.size(), 100000u);
  const Bytes damaged = AddCrs(clean);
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
                                           RankCase{"cbr128", "-t -b 128"}),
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
