/*
 * Reads a tag frame's header into a unit of header length and declared size, and turns its format
 * flags into offsets within the body, so callers can find the content.
 */
#include "repair/formats/mp3/id3v2_frames.h"

#include "repair/formats/mp3/frame_chain.h"

namespace quelvara::mp3 {

std::optional<Unit> TagFrameAt(const PairSet& pairs, int major, std::size_t pos,
                               std::size_t end, bool plainSizes) {
  const std::size_t header = major == 2 ? 6 : 10;
  if (pos + header > end) return std::nullopt;
  const std::uint8_t* bytes = pairs.plain() + pos;
  for (std::size_t i = 0; i < (major == 2 ? 3u : 4u); ++i) {
    const std::uint8_t letter = bytes[i];
    // Zero padding fails here too, so a walk cannot take it for a frame.
    if (!((letter >= 'A' && letter <= 'Z') || (letter >= '0' && letter <= '9'))) return std::nullopt;
  }
  std::uint32_t size = 0;
  if (major == 2) size = BigEndian(bytes + 3, 3);
  else if (major == 3 || plainSizes || !Syncsafe(bytes + 4, 4, &size)) size = BigEndian(bytes + 4, 4);
  return Unit{header, size};
}

BodyLayout LayoutOf(int major, std::uint8_t format, bool tagUnsynchronised) {
  BodyLayout layout;
  if (major == 3) {
    layout.compressed = (format & 0x80) != 0;
    layout.encrypted = (format & 0x40) != 0;
    if (layout.compressed) layout.sizeAt = 0;
    // Flags 0xC0 give skip 5: four size bytes, then one for encryption.
    layout.skip = (layout.compressed ? 4 : 0) + (layout.encrypted ? 1 : 0) + ((format & 0x20) ? 1 : 0);
  } else if (major == 4) {
    layout.compressed = (format & 0x08) != 0;
    layout.encrypted = (format & 0x04) != 0;
    layout.skip = ((format & 0x40) ? 1 : 0) + (layout.encrypted ? 1 : 0);
    // The data length follows the group and encryption bytes: flags 0x45 give sizeAt 2 and skip 6.
    if (format & 0x01) {
      layout.sizeAt = layout.skip;
      layout.skip += 4;
    }
    layout.unsynchronised = (format & 0x02) != 0 || tagUnsynchronised;
  }
  return layout;
}

}  // namespace quelvara::mp3
