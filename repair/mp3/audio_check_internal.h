// Shared by the frame checks of the different layers.
#ifndef QUELVARA_REPAIR_MP3_AUDIO_CHECK_INTERNAL_H_
#define QUELVARA_REPAIR_MP3_AUDIO_CHECK_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <optional>

#include "repair/mp3/mpeg_header.h"

namespace quelvara::audio_check_internal {

// The header of a frame of `size` bytes, free format included (its bitrate
// then follows from `size`). nullopt when the header is not valid.
std::optional<mp3::FrameHeader> HeaderOfFrame(const std::uint8_t* frame, std::size_t size);

}  // namespace quelvara::audio_check_internal

#endif  // QUELVARA_REPAIR_MP3_AUDIO_CHECK_INTERNAL_H_
