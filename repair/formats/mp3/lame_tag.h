// What the MP3 walk reads from the first frame of a stream when it is a
// Xing/Info frame: that it is one, and the music length and music CRC of
// its LAME tag when the tag's own CRC matches (music_crc.h settles open
// frames with them).
#ifndef QUELVARA_REPAIR_FORMATS_MP3_LAME_TAG_H_
#define QUELVARA_REPAIR_FORMATS_MP3_LAME_TAG_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "repair/formats/mp3/mpeg_header.h"

namespace quelvara::mp3 {

struct LameTag {
  std::uint32_t musicLength = 0;  // bytes of the stream, the Info frame included
  std::uint16_t musicCrc = 0;     // of the audio after the Info frame
};

struct InfoFrame {
  bool xing = false;            // a Xing/Info frame
  std::optional<LameTag> lame;  // its LAME tag, when the tag's CRC matches
};

// `frame` is the whole original frame whose header is `header`.
InfoFrame ReadInfoFrame(const FrameHeader& header, const std::vector<std::uint8_t>& frame);

}  // namespace quelvara::mp3

#endif  // QUELVARA_REPAIR_FORMATS_MP3_LAME_TAG_H_
