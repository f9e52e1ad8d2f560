// libFuzzer target for the frame checks of MPEG audio: arbitrary bytes as a
// layer I or II frame (checked and ranked by its samples), and as a layer
// III frame with a reservoir before it; and the ranking score by decoded
// sound on a run of the reservoir, the frame and the reservoir again, the
// frame weighed. Each buffer is a heap copy of exactly its size, so that a
// read past it is caught. Byte 0 of the input gives how much of the rest is
// the reservoir (its value times 2 bytes, at most the rest).
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <span>
#include <vector>

#include "repair/formats/mp3/audio_check.h"
#include "repair/formats/mp3/audio_rank.h"

namespace {

void RequireResult(quelvara::FrameCheck result) {
  if (result != quelvara::FrameCheck::kFails && result != quelvara::FrameCheck::kPasses &&
      result != quelvara::FrameCheck::kCannotTell) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t rest = size - 1;
  std::size_t reservoirSize = std::size_t{data[0]} * 2;
  if (reservoirSize > rest) reservoirSize = rest;
  const std::vector<std::uint8_t> reservoir(data + 1, data + 1 + reservoirSize);
  const std::vector<std::uint8_t> frame(data + 1 + reservoirSize, data + size);
  const std::vector<std::uint8_t> whole(data + 1, data + size);

  const quelvara::FrameCheck layer12 = quelvara::CheckLayer12Frame(whole.data(), whole.size());
  RequireResult(layer12);
  // The ranking of a frame agrees with its check: finite exactly when the
  // frame passes.
  const double spread = quelvara::Layer12SampleSpread(whole.data(), whole.size());
  if (std::isnan(spread) || std::isfinite(spread) != (layer12 == quelvara::FrameCheck::kPasses)) {
    std::abort();
  }
  RequireResult(quelvara::CheckLayer3Frame(frame.data(), frame.size(), reservoir.data(),
                                           reservoir.size()));
  RequireResult(quelvara::CheckLayer3FrameExact(frame.data(), frame.size(), reservoir.data(),
                                                reservoir.size()));
  // Lower is better, infinity for a run that cannot be decoded: never
  // negative, never NaN.
  const std::span<const std::uint8_t> run[] = {reservoir, frame, reservoir};
  for (std::size_t candidate : {0, 1, 2}) {
    const double score = quelvara::FrameRoughness(run, 3, candidate);
    if (std::isnan(score) || score < 0) std::abort();
  }
  return 0;
}
