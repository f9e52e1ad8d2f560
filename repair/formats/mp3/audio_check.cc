// What the frame checks of every layer share: reading a frame's header,
// free format included. The layers are checked in layer12_check.cc and
// layer3_check.cc.
#include <cstring>

#include "repair/formats/mp3/audio_check.h"
#include "repair/formats/mp3/audio_check_internal.h"

namespace quelvara {

using mp3::FrameHeader;

namespace audio_check_internal {

std::optional<FrameHeader> HeaderOfFrame(const std::uint8_t* frame, std::size_t size) {
  if (size < 4) return std::nullopt;
  std::uint8_t bytes[4];
  std::memcpy(bytes, frame, 4);
  const bool freeFormat = (bytes[2] >> 4) == 0;
  // A free-format frame is read as one of the lowest bitrate; its length is
  // the one the caller measured, and the bitrate follows from it.
  if (freeFormat) bytes[2] = static_cast<std::uint8_t>(bytes[2] | 0x10);
  std::optional<FrameHeader> h = mp3::ParseFrameHeader(bytes, 4);
  if (!h) return std::nullopt;
  if (freeFormat) {
    const int slotBytes = h->layer == 1 ? 4 : 1;
    const int perFrame = h->layer == 1 ? 12 : (h->samplesPerFrame == 576 ? 72 : 144);
    const int slots = static_cast<int>(size) / slotBytes - (h->padding ? 1 : 0);
    h->bitrateKbps = slots * h->sampleRate / perFrame / 1000;
    h->frameLength = static_cast<int>(size);
    if (h->bitrateKbps <= 0) return std::nullopt;
  }
  return h;
}

}  // namespace audio_check_internal

}  // namespace quelvara
