// The formats the program restores: one entry per format folder.
#include "repair/jpeg/jpeg_restore.h"
#include "repair/jpeg/jpeg_restorer.h"
#include "repair/mp3/audio_check.h"
#include "repair/mp3/audio_rank.h"
#include "repair/mp3/mp3_restorer.h"
#include "repair/png/png_restore.h"
#include "repair/png/png_restorer.h"
#include "repair/restorer_registry.h"

namespace quelvara {
namespace {

// Placements that pass every check: layer I and II frames differ then only
// in sample bits, ranked by how their samples spread; layer III by the
// decoded sound.
double RankPlacement(const std::span<const std::uint8_t>* frames, std::size_t count,
                     std::size_t candidate) {
  const std::span<const std::uint8_t> frame = frames[candidate];
  if (frame.size() >= 2 && ((frame[1] >> 1) & 3) >= 2) {
    return Layer12SampleSpread(frame.data(), frame.size());
  }
  return FrameRoughness(frames, count, candidate);
}

}  // namespace

const RestorerRegistry& Restorers() {
  // Formats with a signature at the start come first; MP3, which may begin
  // anywhere, last.
  static const PngRestorer png;
  static const JpegRestorer jpeg;
  // The MP3 walk settles frames with the checks of their coded audio, and
  // pictures inside its tags with the picture formats' own code; frames the
  // checks leave open take the placement whose samples (layers I and II) or
  // decoded sound (layer III) fit best.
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
