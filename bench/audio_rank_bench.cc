// Measures how often the ranking by decoded sound puts the true placement
// of genuine CRs first. For each pair of files (the original, then the same
// file with a CR put before every LF), runs the restoration without the
// ranking and with each score of RoughnessScore, and prints whether the
// copy is byte for byte the original, how many frames were guessed and how
// many of those guessed frames came out as the original's, the frames
// ranked, the frame decodes the ranking took and the time.
//
// Then, on the placements weighed in the restoration with the production
// score, every score is asked for each frame ranked whose original
// placement is among those weighed: "first" counts the frames where the
// original's placement scores strictly lowest, "tied" those where it
// shares the lowest score. And each score is timed on one run of frames
// (us/call: one candidate's run decoded and weighed).
//
//   quelvara_audio_rank_bench ORIGINAL DAMAGED [ORIGINAL DAMAGED]...
//
// Frames never move: a guessed frame is right when the bytes of its span
// in the copy are those of the original at the same offset.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "repair/formats/jpeg/jpeg_restore.h"
#include "repair/formats/mp3/audio_hooks.h"
#include "repair/formats/mp3/audio_rank.h"
#include "repair/formats/mp3/mp3_restoration.h"
#include "repair/formats/mp3/mpeg_header.h"
#include "repair/formats/png/png_restore.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using quelvara::RoughnessScore;

const char* const kNames[quelvara::kRoughnessScores] = {
    "first-diff", "jump",     "diff-jump", "energy-jump", "sound-only",  "spectrum", "spectrum-c",
    "channel32",  "steps-sum", "steps16",  "steps",       "steps-sound", "steps-ms",
    "steps-lrms"};

RoughnessScore current = RoughnessScore::kFirstDifferences;
const Bytes* original = nullptr;
bool askAll = false;

// One placement weighed: the frames before it (which tell the frames
// apart), whether it is the original's, and its score by each score.
struct Call {
  std::string before;
  bool real = false;
  double scores[quelvara::kRoughnessScores];
};
std::vector<Call> calls;
// The first run weighed, kept to time each score on.
std::vector<Bytes> timedRun;
std::size_t timedCandidate = 0;

double Rank(const std::span<const std::uint8_t>* frames, std::size_t count, std::size_t candidate) {
  const double chosen = quelvara::FrameRoughnessWith(current, frames, count, candidate);
  if (timedRun.empty()) {
    for (std::size_t i = 0; i < count; ++i) timedRun.emplace_back(frames[i].begin(), frames[i].end());
    timedCandidate = candidate;
  }
  if (askAll) {
    Call call;
    for (std::size_t i = 0; i < candidate; ++i) {
      call.before.append(frames[i].begin(), frames[i].end());
    }
    const auto& c = frames[candidate];
    call.real = std::search(original->begin(), original->end(), c.begin(), c.end()) !=
                original->end();
    for (int s = 0; s < quelvara::kRoughnessScores; ++s) {
      call.scores[s] = quelvara::FrameRoughnessWith(static_cast<RoughnessScore>(s), frames, count,
                                                    candidate);
    }
    calls.push_back(std::move(call));
  }
  return chosen;
}

Bytes Read(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct Totals {
  long files = 0, exact = 0, guessed = 0, right = 0, ranked = 0, decodes = 0;
  double seconds = 0;
};

struct FirstTotals {
  long frames = 0, first[quelvara::kRoughnessScores] = {}, tied[quelvara::kRoughnessScores] = {};
};

const char* file = "";

// Counts, per score, the frames whose original placement scores lowest.
void CountFirst(FirstTotals& t) {
  const char* trace = std::getenv("QUELVARA_RANK_TRACE");
  const int traced = trace ? std::atoi(trace) : -1;
  for (std::size_t a = 0; a < calls.size();) {
    std::size_t b = a;
    while (b < calls.size() && calls[b].before == calls[a].before) ++b;
    const auto truth = std::find_if(calls.begin() + static_cast<long>(a),
                                    calls.begin() + static_cast<long>(b),
                                    [](const Call& c) { return c.real; });
    if (truth != calls.begin() + static_cast<long>(b) && b - a > 1) {
      ++t.frames;
      for (int s = 0; s < quelvara::kRoughnessScores; ++s) {
        bool lowest = true, strictly = true;
        for (std::size_t k = a; k < b; ++k) {
          if (calls[k].real) continue;
          if (calls[k].scores[s] < truth->scores[s]) lowest = false;
          if (calls[k].scores[s] <= truth->scores[s]) strictly = false;
        }
        t.first[s] += strictly;
        t.tied[s] += lowest && !strictly;
        if (s == traced && !strictly) {
          std::printf("trace %s frame %zu:", file, t.frames);
          for (std::size_t k = a; k < b; ++k) {
            std::printf(" %s%.9g", calls[k].real ? "*" : "", calls[k].scores[s]);
          }
          std::printf("\n");
        }
      }
    }
    a = b;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) {
    std::fprintf(stderr, "usage: %s ORIGINAL DAMAGED [ORIGINAL DAMAGED]...\n", argv[0]);
    return 2;
  }
  constexpr int kVariants = quelvara::kRoughnessScores + 1;
  auto name = [](int variant) { return variant == 0 ? "none" : kNames[variant - 1]; };
  const int production = 1 + static_cast<int>(RoughnessScore::kChannelMidSideSteps);  // FrameRoughness
  Totals totals[kVariants];
  FirstTotals first;
  for (int f = 1; f + 1 < argc; f += 2) {
    const Bytes original = Read(argv[f]);
    const Bytes damaged = Read(argv[f + 1]);
    ::original = &original;
    file = argv[f + 1];
    // The last pass, with the production score, asks every score.
    for (int variant = 0; variant <= kVariants; ++variant) {
      // The program's audio checks, with the ranking under measure.
      quelvara::Mp3RestoreHooks hooks = quelvara::Mp3AudioHooks();
      hooks.rank = nullptr;
      hooks.png = quelvara::RestorePng;
      hooks.jpeg = quelvara::RestoreJpeg;
      askAll = variant == kVariants;
      if (variant > 0) {
        current = static_cast<RoughnessScore>((askAll ? production : variant) - 1);
        hooks.rank = Rank;
      }
      calls.clear();
      quelvara::mp3::Mp3Details details;
      const auto start = std::chrono::steady_clock::now();
      const Bytes out = quelvara::RestoreMp3(damaged, hooks, nullptr, &details);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (askAll) {
        CountFirst(first);
        continue;
      }
      long right = 0;
      for (std::int64_t off : details.guessedFrameOffsets) {
        const auto at = static_cast<std::size_t>(off);
        if (at >= out.size()) continue;
        const auto h = quelvara::mp3::ParseFrameHeader(out.data() + at, out.size() - at);
        if (!h) continue;
        const auto len = static_cast<std::size_t>(h->frameLength);
        if (at + len > out.size() || at + len > original.size()) continue;
        if (std::equal(out.begin() + at, out.begin() + at + len, original.begin() + at)) ++right;
      }
      Totals& t = totals[variant];
      ++t.files;
      t.exact += out == original;
      t.guessed += static_cast<long>(details.guessedFrameOffsets.size());
      t.right += right;
      t.ranked += details.framesRanked;
      t.decodes += details.rankDecodes;
      t.seconds += seconds;
      std::printf("%-28s %-12s exact=%d guessed=%zu right=%ld ranked=%lld decodes=%lld %.3fs\n",
                  argv[f + 1], name(variant), out == original ? 1 : 0,
                  details.guessedFrameOffsets.size(), right,
                  static_cast<long long>(details.framesRanked),
                  static_cast<long long>(details.rankDecodes), seconds);
    }
  }
  // Microseconds per call of each score, on one run of real frames.
  double perCall[kVariants] = {};
  if (!timedRun.empty()) {
    const std::vector<std::span<const std::uint8_t>> run(timedRun.begin(), timedRun.end());
    for (int variant = 1; variant < kVariants; ++variant) {
      constexpr int kCalls = 300;
      const auto start = std::chrono::steady_clock::now();
      for (int k = 0; k < kCalls; ++k) {
        quelvara::FrameRoughnessWith(static_cast<RoughnessScore>(variant - 1), run.data(),
                                     run.size(), timedCandidate);
      }
      perCall[variant] = 1e6 / kCalls *
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
  }
  std::printf("%-12s %6s %8s %6s %7s %8s %9s %7s %6s %6s\n", "score", "exact", "guessed", "right",
              "ranked", "decodes", "us/ranked", "us/call", "first", "tied");
  for (int variant = 0; variant < kVariants; ++variant) {
    const Totals& t = totals[variant];
    char firstText[16] = "-", tiedText[16] = "-", perFrame[16] = "-", callText[16] = "-";
    if (variant > 0) {
      std::snprintf(firstText, sizeof firstText, "%ld", first.first[variant - 1]);
      std::snprintf(tiedText, sizeof tiedText, "%ld", first.tied[variant - 1]);
      std::snprintf(callText, sizeof callText, "%.0f", perCall[variant]);
      // The time the ranking adds, per frame ranked.
      if (t.ranked > 0) {
        std::snprintf(perFrame, sizeof perFrame, "%.0f",
                      1e6 * (t.seconds - totals[0].seconds) / double(t.ranked));
      }
    }
    std::printf("%-12s %3ld/%-3ld %8ld %6ld %7ld %8ld %9s %7s %6s %6s\n", name(variant), t.exact,
                t.files, t.guessed, t.right, t.ranked, t.decodes, perFrame, callText, firstText,
                tiedText);
  }
  std::printf("frames ranked with the original's placement among those weighed: %ld\n",
              first.frames);
  return 0;
}
