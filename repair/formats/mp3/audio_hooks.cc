#include "repair/formats/mp3/audio_hooks.h"

#include <cmath>

#include "repair/formats/mp3/audio_check.h"
#include "repair/formats/mp3/audio_rank.h"
#include "repair/formats/mp3/avcodec_library.h"

namespace quelvara {

double RankPlacement(const std::span<const std::uint8_t>* frames, std::size_t count,
                     std::size_t candidate) {
  const double sound = FrameRoughness(frames, count, candidate);
  const std::span<const std::uint8_t> frame = frames[candidate];
  if (frame.size() < 2 || ((frame[1] >> 1) & 3) < 2) return sound;
  const double spread = Layer12SampleSpread(frame.data(), frame.size());
  if (!std::isfinite(spread)) return sound;
  if (std::isfinite(sound)) return sound + 1e-9 * spread;
  // No sound to weigh: the spread alone, mapped into [1e12, 2e12) so that
  // it keeps its order and stays behind every placement the sound weighed.
  return 1e12 * (1 + spread / (1 + spread));
}

Mp3RestoreHooks Mp3AudioHooks() {
  Mp3RestoreHooks hooks;
  hooks.layer12 = CheckLayer12Frame;
  hooks.layer3 = CheckLayer3Frame;
  hooks.rank = RankPlacement;
  hooks.checksAvailable = [] { return mp3::Av() != nullptr; };
  return hooks;
}

}  // namespace quelvara
