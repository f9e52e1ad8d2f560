// The formats the program restores: one entry per format folder.
#include <cmath>

#include "repair/formats/jpeg/jpeg_restore.h"
#include "repair/formats/jpeg/jpeg_restorer.h"
#include "repair/formats/mp3/audio_check.h"
#include "repair/formats/mp3/audio_rank.h"
#include "repair/formats/mp3/mp3_restorer.h"
#include "repair/formats/png/png_restore.h"
#include "repair/formats/png/png_restorer.h"
#include "repair/restoration/restorer_registry.h"

namespace quelvara {
namespace {

// Placements that pass every check are ranked by the decoded sound. Layer I
// and II frames that the sound cannot order (the decoder missing, or the
// same sound) fall back on how their samples spread, a score of the coded
// frame alone.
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

}  // namespace

const RestorerRegistry& Restorers() {
  // Formats with a signature at the start come first; MP3, which may begin
  // anywhere, last.
  static const PngRestorer png;
  static const JpegRestorer jpeg;
  // The MP3 walk settles frames with the checks of their coded audio, and
  // pictures inside its tags with the picture formats' own code; frames the
  // checks leave open take the placement whose decoded sound fits best.
  static const Mp3Restorer mp3(nullptr, [] {
    Mp3RestoreHooks hooks;
    hooks.layer12 = CheckLayer12Frame;
    hooks.layer3 = CheckLayer3Frame;
    hooks.rank = RankPlacement;
    hooks.png = RestorePng;
    hooks.jpeg = RestoreJpeg;
    return hooks;
  }());
  static const RestorerRegistry registry({&png, &jpeg, &mp3});
  return registry;
}

}  // namespace quelvara
