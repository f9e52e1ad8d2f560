// The hooks through which the MP3 restoration weighs coded audio: the frame
// checks of audio_check.h, and the ranking of the placements that pass
// every check (RankPlacement). The hooks for pictures inside tags are left
// to whoever also links the picture formats.
#ifndef QUELVARA_REPAIR_FORMATS_MP3_AUDIO_HOOKS_H_
#define QUELVARA_REPAIR_FORMATS_MP3_AUDIO_HOOKS_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "repair/formats/mp3/mp3_options.h"

namespace quelvara {

// Placements that pass every check are ranked by the decoded sound
// (FrameRoughness). Layer I and II frames that the sound cannot order (the
// decoder missing, or the same sound) fall back on how their samples
// spread, a score of the coded frame alone. Lower is more plausible.
double RankPlacement(const std::span<const std::uint8_t>* frames, std::size_t count,
                     std::size_t candidate);

// The layer I/II and layer III frame checks and RankPlacement; png and
// jpeg null.
Mp3RestoreHooks Mp3AudioHooks();

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FORMATS_MP3_AUDIO_HOOKS_H_
