// Measures how often the ranking by decoded sound puts the true placement
// of genuine CRs first. For each pair of files (the original, then the same
// file with a CR put before every LF), runs the restoration without the
// ranking and with each score of RoughnessScore, and prints whether the
// copy is byte for byte the original, how many frames were guessed and how
// many of those guessed frames came out as the original's, the frames
// ranked, the frame decodes the ranking took and the time.
//
//   quelvara_audio_rank_bench ORIGINAL DAMAGED [ORIGINAL DAMAGED]...
//
// Frames never move: a guessed frame is right when the bytes of its span
// in the copy are those of the original at the same offset.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "repair/jpeg/jpeg_restore.h"
#include "repair/mp3/audio_check.h"
#include "repair/mp3/audio_rank.h"
#include "repair/mp3/mp3_restoration.h"
#include "repair/mp3/mpeg_header.h"
#include "repair/png/png_restore.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using quelvara::RoughnessScore;

RoughnessScore current = RoughnessScore::kFirstDifferences;

const Bytes* original = nullptr;
bool trace = false;

double Rank(const std::span<const std::uint8_t>* frames, std::size_t count, std::size_t candidate) {
  if (trace) {
    const auto& c = frames[candidate];
    const bool real = std::search(original->begin(), original->end(), c.begin(), c.end()) !=
                      original->end();
    std::size_t key = 0;
    for (std::uint8_t b : frames[candidate - 1]) key = key * 131 + b;
    std::printf("  group %zx cand %zu/%zu size=%zu real=%d", key & 0xffffff, candidate, count, c.size(), real ? 1 : 0);
    for (int v : {1, 5, 6}) {
      std::printf(" %.4g", quelvara::FrameRoughnessWith(static_cast<RoughnessScore>(v), frames, count, candidate));
    }
    std::printf("\n");
  }
  return quelvara::FrameRoughnessWith(current, frames, count, candidate);
}

Bytes Read(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct Totals {
  long files = 0, exact = 0, guessed = 0, right = 0, ranked = 0, decodes = 0;
  double seconds = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) {
    std::fprintf(stderr, "usage: %s ORIGINAL DAMAGED [ORIGINAL DAMAGED]...\n", argv[0]);
    return 2;
  }
  const char* names[] = {"none", "first-diff", "jump", "diff-jump", "energy-jump", "sound-only", "spectrum", "spectrum-c"};
  Totals totals[8];
  for (int f = 1; f + 1 < argc; f += 2) {
    const Bytes original = Read(argv[f]);
    const Bytes damaged = Read(argv[f + 1]);
    ::original = &original;
    trace = std::getenv("BENCH_TRACE") != nullptr;
    for (int variant = 0; variant < 8; ++variant) {
      quelvara::Mp3RestoreHooks hooks;
      hooks.layer12 = quelvara::CheckLayer12Frame;
      hooks.layer3 = quelvara::CheckLayer3Frame;
      hooks.png = quelvara::RestorePng;
      hooks.jpeg = quelvara::RestoreJpeg;
      if (trace && variant != 7) continue;
      if (variant > 0) {
        current = static_cast<RoughnessScore>(variant - 1);
        hooks.rank = Rank;
      }
      quelvara::mp3::Mp3Details details;
      const auto start = std::chrono::steady_clock::now();
      const Bytes out = quelvara::RestoreMp3(damaged, hooks, nullptr, &details);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
      std::printf("%-40s %-12s exact=%d guessed=%zu right=%ld ranked=%lld decodes=%lld %.3fs\n",
                  argv[f + 1], names[variant], out == original ? 1 : 0,
                  details.guessedFrameOffsets.size(), right,
                  static_cast<long long>(details.framesRanked),
                  static_cast<long long>(details.rankDecodes), seconds);
    }
  }
  for (int variant = 0; variant < 8; ++variant) {
    const Totals& t = totals[variant];
    std::printf("total %-12s files exact %ld/%ld, guessed %ld, right %ld, ranked %ld, decodes %ld, %.3fs\n",
                names[variant], t.exact, t.files, t.guessed, t.right, t.ranked, t.decodes, t.seconds);
  }
  return 0;
}
