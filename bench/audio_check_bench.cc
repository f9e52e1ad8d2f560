// Runs the frame checks on every frame of the MPEG audio files named on the
// command line, and on copies of each frame with one byte put in or taken
// out at each LF in it (the length kept: a byte from the end falls off, or
// the next frame's first byte comes in), as a wrong choice of genuine CRs
// would make them; a layer III candidate counts as rejected when it or one
// of the later frames whose main data reaches back into it fails. Prints per file how many real frames pass, how many
// shifted ones are rejected, and the time per call.
//
//   quelvara_audio_check_bench FILE...
//
// With BENCH_EXACT set, layer III frames get CheckLayer3FrameExact. The
// times are of the check of the frame alone.
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "repair/formats/mp3/audio_check.h"
#include "repair/formats/mp3/mpeg_header.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using quelvara::FrameCheck;

struct Frame {
  std::size_t offset;
  std::size_t size;
  int layer;
  std::size_t mainStart;  // layer III: first byte of the main data area
  std::size_t areaStart;  // layer III: where that area begins in `stream`
  int mainDataBegin;      // layer III
};

// Layer III: the main data areas of all frames, one after the other.
Bytes stream;

struct Counts {
  long pass = 0, fail = 0, cannotTell = 0;
  void Add(FrameCheck c) {
    if (c == FrameCheck::kPasses) ++pass;
    else if (c == FrameCheck::kFails) ++fail;
    else ++cannotTell;
  }
  long total() const { return pass + fail + cannotTell; }
};

std::size_t SkipId3v2(const Bytes& file) {
  if (file.size() >= 10 && file[0] == 'I' && file[1] == 'D' && file[2] == '3') {
    const std::size_t size = (std::size_t{file[6]} << 21) | (std::size_t{file[7]} << 14) |
                             (std::size_t{file[8]} << 7) | file[9];
    return 10 + size + ((file[5] & 0x10) ? 10 : 0);
  }
  return 0;
}

std::vector<Frame> Frames(const Bytes& file) {
  std::vector<Frame> frames;
  stream.clear();
  std::size_t at = SkipId3v2(file);
  while (at + 4 <= file.size()) {
    const auto h = quelvara::mp3::ParseFrameHeader(&file[at], file.size() - at);
    if (!h || at + static_cast<std::size_t>(h->frameLength) > file.size()) break;
    Frame f{at, static_cast<std::size_t>(h->frameLength), h->layer, 0, 0, 0};
    if (h->layer == 3) {
      f.mainStart = static_cast<std::size_t>(h->dataOffset() + h->sideInfoSize());
      f.areaStart = stream.size();
      f.mainDataBegin = quelvara::mp3::ParseSideInfo(*h, &file[at + h->dataOffset()]).mainDataBegin;
      stream.insert(stream.end(), file.begin() + static_cast<long>(at + f.mainStart),
                    file.begin() + static_cast<long>(at + f.size));
    }
    frames.push_back(std::move(f));
    at += static_cast<std::size_t>(h->frameLength);
  }
  return frames;
}

// The reservoir before a layer III frame: the last 511 bytes of `areas` up
// to the frame's own area.
// With BENCH_EXACT set, layer III frames get the exact check.
const bool exactLayer3 = std::getenv("BENCH_EXACT") != nullptr;

FrameCheck Check(const Frame& f, const std::uint8_t* bytes, const Bytes& areas = stream) {
  if (f.layer == 3) {
    const std::size_t from = f.areaStart > 511 ? f.areaStart - 511 : 0;
    return (exactLayer3 ? quelvara::CheckLayer3FrameExact : quelvara::CheckLayer3Frame)(
        bytes, f.size, areas.data() + from, f.areaStart - from);
  }
  return quelvara::CheckLayer12Frame(bytes, f.size);
}

// A candidate for frame `i`: checked itself and, for layer III, together
// with every later frame whose main data reaches back into its area.
FrameCheck CheckCandidate(const Bytes& file, const std::vector<Frame>& frames, std::size_t i,
                          const Bytes& candidate) {
  const Frame& f = frames[i];
  FrameCheck result = Check(f, candidate.data());
  if (result == FrameCheck::kFails || f.layer != 3) return result;
  Bytes areas(stream.begin(), stream.begin() + static_cast<long>(f.areaStart));
  areas.insert(areas.end(), candidate.begin() + static_cast<long>(f.mainStart), candidate.end());
  const std::size_t areaEnd = areas.size();
  for (std::size_t j = i + 1; j < frames.size(); ++j) {
    const Frame& g = frames[j];
    if (g.areaStart - static_cast<std::size_t>(g.mainDataBegin) >= areaEnd) break;
    areas.insert(areas.end(), stream.begin() + static_cast<long>(areas.size()),
                 stream.begin() + static_cast<long>(g.areaStart));
    const FrameCheck later = Check(g, &file[g.offset], areas);
    if (later == FrameCheck::kFails) return later;
    if (later == FrameCheck::kCannotTell) result = later;
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  std::printf("%-44s %6s %6s %6s %6s | %7s %7s %6s | %8s %8s\n", "file", "frames", "pass",
              "fail", "unsure", "shifted", "reject", "unsure", "ns/real", "ns/shift");
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(in), {}};
    const std::vector<Frame> frames = Frames(file);
    Counts real, shifted;
    std::vector<Bytes> candidates;
    std::vector<std::size_t> candidateFrames;
    const bool verbose = std::getenv("BENCH_VERBOSE") != nullptr;
    for (std::size_t fi = 0; fi < frames.size(); ++fi) {
      const Frame& f = frames[fi];
      const std::uint8_t* bytes = &file[f.offset];
      const FrameCheck check = Check(f, bytes);
      if (verbose && check != FrameCheck::kPasses) {
        std::printf("frame %zu at %zu: %s\n", fi, f.offset,
                    check == FrameCheck::kFails ? "fails" : "cannot tell");
      }
      real.Add(check);
      const std::uint8_t next = f.offset + f.size < file.size() ? file[f.offset + f.size] : 0;
      for (std::size_t p = 4; p < f.size; ++p) {
        if (bytes[p] != 0x0A) continue;
        Bytes inserted(bytes, bytes + p);
        inserted.push_back(0x0D);
        inserted.insert(inserted.end(), bytes + p, bytes + f.size - 1);
        candidates.push_back(std::move(inserted));
        candidateFrames.push_back(fi);
        if (p >= 5) {
          Bytes removed(bytes, bytes + p - 1);
          removed.insert(removed.end(), bytes + p, bytes + f.size);
          removed.push_back(next);
          candidates.push_back(std::move(removed));
          candidateFrames.push_back(fi);
        }
      }
    }
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      shifted.Add(CheckCandidate(file, frames, candidateFrames[c], candidates[c]));
    }

    using Clock = std::chrono::steady_clock;
    const int rounds = frames.empty() ? 0 : static_cast<int>(200000 / frames.size()) + 1;
    auto start = Clock::now();
    long calls = 0;
    for (int r = 0; r < rounds; ++r) {
      for (const Frame& f : frames) {
        Check(f, &file[f.offset]);
        ++calls;
      }
    }
    const double nsReal =
        calls ? std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls : 0;
    const int shiftRounds =
        candidates.empty() ? 0 : static_cast<int>(200000 / candidates.size()) + 1;
    start = Clock::now();
    calls = 0;
    for (int r = 0; r < shiftRounds; ++r) {
      for (std::size_t c = 0; c < candidates.size(); ++c) {
        Check(frames[candidateFrames[c]], candidates[c].data());
        ++calls;
      }
    }
    const double nsShift =
        calls ? std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls : 0;
    std::string name = argv[i];
    if (name.size() > 44) name = name.substr(name.size() - 44);
    std::printf("%-44s %6ld %6ld %6ld %6ld | %7ld %7ld %6ld | %8.0f %8.0f\n", name.c_str(),
                real.total(), real.pass, real.fail, real.cannotTell, shifted.total(), shifted.fail,
                shifted.cannotTell, nsReal, nsShift);
  }
  return 0;
}
