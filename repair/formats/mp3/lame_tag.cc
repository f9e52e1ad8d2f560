/*
 * Reads the Info frame's facts from a whole frame, passing on the LAME tag's music length and CRC
 * only once the tag's own CRC matches.
 */
#include "repair/formats/mp3/lame_tag.h"

#include "repair/formats/mp3/frame_chain.h"

namespace quelvara::mp3 {

InfoFrame ReadInfoFrame(const FrameHeader& header, const std::vector<std::uint8_t>& frame) {
  InfoFrame info;
  const XingInfo xing = FindXing(header, frame.data(), frame.size());
  info.xing = xing.present;
  // An offset of 0 stands for no LAME tag.
  if (xing.lameOffset != 0 && LameTagCrcMatches(frame.data(), xing.lameOffset)) {
    const std::uint8_t* tag = frame.data() + xing.lameOffset;
    LameTag lame;
    lame.musicLength = BigEndian(tag + 28, 4);
    lame.musicCrc = static_cast<std::uint16_t>(BigEndian(tag + 32, 2));
    info.lame = lame;
  }
  return info;
}

}  // namespace quelvara::mp3
