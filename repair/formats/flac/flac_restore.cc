#include "repair/formats/flac/flac_restore.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "repair/formats/flac/flac_decode.h"
#include "repair/formats/flac/flac_walk.h"
#include "repair/formats/flac/span_restore.h"
#include "repair/formats/ogg/unit_summary.h"

namespace quelvara {
namespace {

bool MarkerAt(std::span<const std::uint8_t> d, std::size_t at) {
  return at + 4 <= d.size() && std::memcmp(d.data() + at, "fLaC", 4) == 0;
}

}  // namespace

bool LooksLikeFlac(std::span<const std::uint8_t> head) {
  if (MarkerAt(head, 0)) return true;
  if (head.size() < 10 || std::memcmp(head.data(), "ID3", 3) != 0) return false;
  // Each reading of the tag's header (a size byte that is an LF has had a
  // CR put before it, or had one of its own), then "fLaC" where its size,
  // and the CRs inside, put it.
  std::vector<media::RestoredReading> readings;
  media::ReadRestored(head, 0, flac::Id3HeaderWant, flac::kMaxHeaderReadings, readings);
  for (const media::RestoredReading& r : readings) {
    bool found = false;
    flac::ScanEnds(head, r.end, flac::Id3TagSize(r.bytes), [&](std::size_t q, std::size_t) {
      found = MarkerAt(head, q);
      return !found;
    });
    if (found) return true;
  }
  return false;
}

std::vector<std::uint8_t> RestoreFlac(std::span<const std::uint8_t> d, const FlacRestoreHooks& hooks,
                                      RestorationSummary* summary) {
  RestorationSummary& s = *summary;
  s = RestorationSummary{};
  s.format = "flac";
  if (!LooksLikeFlac(d)) {
    return media::FallBackToPlain(d, "flac", "no FLAC stream marker at the start", FallbackCause::kStructure, s);
  }
  try {
    flac::FlacWalk walk(d, hooks, s);
    std::size_t at = walk.Tag(0);
    at = walk.Blocks(at);
    if (at == 0) {
      return media::FallBackToPlain(d, "flac", "no FLAC stream marker after the tag", FallbackCause::kStructure, s);
    }
    at = walk.Frames(at);
    std::vector<std::uint8_t>& out = walk.out();
    s.recognised = true;
    media::AppendLostTail(d, at, out, s);
    bool framesProved = walk.framesProvedLeftAlone();
    PartTally& frames = s.Part(kFlacFrames);
    const auto& md5 = walk.md5();
    const bool hasMd5 = std::any_of(md5.begin(), md5.end(), [](std::uint8_t x) { return x != 0; });
    // The MD5 decides only where every frame met its CRC-16 and the stream
    // ran to the end: a frame left to a guess, or bytes past the last frame,
    // already explain a difference.
    if (hasMd5 && frames.count > 0 && frames.guessed == 0 && at == d.size()) {
      const flac::Md5Verdict verdict = flac::CheckFlacMd5(out);
      if (verdict == flac::Md5Verdict::kDiffers) {
        // Some frame is not what the encoder made: none is counted certain.
        frames.guessed = frames.count;
        frames.certain = 0;
        framesProved = false;
      } else if (verdict == flac::Md5Verdict::kUnavailable) {
        s.checksWeakened = true;
      }
    }
    media::FinishUnitSummary(d, static_cast<std::int64_t>(out.size()), walk.provedLeftAlone() || framesProved, s);
    return std::move(out);
  } catch (const flac::AllowanceSpent&) {
    return media::FallBackToPlain(d, "flac", "the CRC search ran out of its allowance", FallbackCause::kWorkBudget,
                                  s);
  } catch (const std::bad_alloc&) {
    return media::FallBackToPlain(d, "flac", "out of memory", FallbackCause::kOutOfMemory, s);
  }
}

}  // namespace quelvara
