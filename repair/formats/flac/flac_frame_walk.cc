// The audio frames of a FLAC stream: each ends where the next frame's
// header (sync code, CRC-8, the number that follows) begins, and its CRC-16
// over the whole frame settles how many genuine CRs it held (the fewest
// that meet it) and where they stand.
#include <algorithm>

#include "repair/checksums/cr_placement_search.h"
#include "repair/checksums/msb_crc.h"
#include "repair/checksums/msb_crc_placement.h"
#include "repair/formats/flac/flac_decode.h"
#include "repair/formats/flac/flac_frame_header.h"
#include "repair/formats/flac/flac_walk.h"
#include "repair/formats/flac/span_restore.h"
#include "repair/restoration/restore_control.h"

namespace quelvara::flac {
namespace {

using checksums::FlacCrc16;

// Placements meeting one frame's CRC-16 that are told apart by decoding.
constexpr int kMostMatches = 8;

// Where the frame after one with header `header` ending at `h` begins: the
// next sync code with a header that follows, or the end.
std::size_t NextFrame(std::span<const std::uint8_t> d, std::size_t h, const FrameHeader& header) {
  for (std::size_t p = h; p + 1 < d.size(); ++p) {
    if (d[p] != 0xFF || (d[p + 1] & 0xFE) != 0xF8) continue;
    if (!FrameHeadersAt(d, p, &header).empty()) return p;
  }
  return d.size();
}

}  // namespace

std::size_t FlacWalk::Frames(std::size_t at) {
  PartTally& frames = summary_.Part(kFlacFrames);
  FrameHeader previous;
  bool first = true;
  while (at < d_.size()) {
    RestoreProgress(static_cast<std::int64_t>(at), static_cast<std::int64_t>(d_.size()));
    const std::vector<HeaderReading> headers = FrameHeadersAt(d_, at, first ? nullptr : &previous);
    if (headers.empty()) break;
    const std::size_t e = NextFrame(d_, headers.front().reading.end, headers.front().header);
    int found = 0;
    std::vector<std::size_t> kept;
    const FrameHeader* taken = &headers.front().header;
    // A placement that met the CRC-16 but did not decode: kept as the guess.
    bool fallback = false;
    std::vector<std::size_t> guess;
    const FrameHeader* guessHeader = nullptr;
    for (const HeaderReading& hr : headers) {
      const std::size_t h = hr.reading.end;
      if (h > e) continue;
      const std::uint32_t headerCrc = FlacCrc16().Of(hr.reading.bytes.data(), hr.reading.bytes.size());
      if (checksums::CrcWithoutPairCrs(FlacCrc16(), headerCrc, d_, h, e) == 0) {
        found = 1;
        kept = hr.reading.kept;
        taken = &hr.header;
        break;
      }
      // The most genuine CRs worth a search: every count up to it fits the
      // frame's allowance of choices, and its tables their bound.
      const std::vector<std::size_t> pairs = media::PairsWithin(d_, h, e);
      const auto m = static_cast<std::int64_t>(pairs.size());
      std::size_t most = 0;
      std::int64_t cost = 0;
      while (static_cast<std::int64_t>(most) < m && (pairs.size() + 1) * (most + 2) <= tableBound_) {
        cost += checksums::CappedBinomial(m, static_cast<std::int64_t>(most) + 1, kFlacFrameChoices);
        if (cost > kFlacFrameChoices) break;
        ++most;
      }
      if (most == 0) continue;
      const checksums::MsbCrcPlacements placements(FlacCrc16(), hr.reading.bytes, d_, h, e, pairs, most);
      for (std::size_t g = 1; g <= most && found == 0; ++g) {
        RestoreCheckpoint();
        const checksums::MsbCrcPlacement result = placements.Find(
            g, 0, std::min(kFlacFrameChoices, std::max<std::int64_t>(allowance_, 0) + 1), kMostMatches);
        Spend(result.tried);
        if (result.found == 0) continue;
        // A placement that meets the CRC-16 must also decode under libFLAC
        // (its subframes take exactly the frame's bytes): that tells apart
        // placements the CRC cannot, and a count too small that met it by
        // chance.
        int decoding = 0;
        const std::vector<std::size_t>* chosen = nullptr;
        for (const std::vector<std::size_t>& option : result.all) {
          std::vector<std::uint8_t> frame = hr.reading.bytes;
          AppendSpan(d_, h, e, option, frame);
          if (!FrameDecodes(streamInfo_, frame)) continue;
          if (decoding++ == 0) chosen = &option;
        }
        if (decoding == 0) {
          if (!fallback) {
            fallback = true;
            guess = hr.reading.kept;
            guess.insert(guess.end(), result.kept.begin(), result.kept.end());
            guessHeader = &hr.header;
          }
          continue;
        }
        found = decoding == 1 && result.found < kMostMatches ? 1 : 2;
        kept = hr.reading.kept;
        kept.insert(kept.end(), chosen->begin(), chosen->end());
        taken = &hr.header;
      }
      if (found > 0) break;
    }
    if (found == 0 && fallback) {
      kept = guess;
      taken = guessHeader;
    }
    const bool certain = found == 1;
    std::sort(kept.begin(), kept.end());
    const std::size_t before = out_.size();
    AppendSpan(d_, at, e, kept, out_);
    ++frames.count;
    ++(certain ? frames.certain : frames.guessed);
    frames.bytes += static_cast<std::int64_t>(out_.size() - before);
    if (certain && !kept.empty()) framesProvedLeftAlone_ = true;
    previous = *taken;
    first = false;
    at = e;
  }
  return at;
}

}  // namespace quelvara::flac
