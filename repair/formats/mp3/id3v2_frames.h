// The frames of an ID3v2 tag as units: a frame header read at a plain
// offset (its id and declared size, by the tag's version), and how the
// format flags of v2.3 and v2.4 lay out a frame's body.
#ifndef QUELVARA_REPAIR_FORMATS_MP3_ID3V2_FRAMES_H_
#define QUELVARA_REPAIR_FORMATS_MP3_ID3V2_FRAMES_H_

#include <cstddef>
#include <cstdint>
#include <optional>

#include "repair/formats/mp3/pair_set.h"
#include "repair/formats/mp3/tag_units.h"

namespace quelvara::mp3 {

// A tag frame's header at plain offset `pos`, in a tag or frame whose frames
// end at `end`: v2.2 ids of three letters and 24-bit sizes, v2.3 32-bit
// sizes, v2.4 syncsafe ones (or plain, with `plainSizes`).
std::optional<Unit> TagFrameAt(const PairSet& pairs, int major, std::size_t pos, std::size_t end,
                               bool plainSizes);

// How a tag frame's body is laid out, from its format flags: bytes before
// the content (a decompressed size, an encryption method, a group byte, a
// data length), whether the content is unsynchronised on its own, and
// whether it is compressed (zlib) or encrypted.
struct BodyLayout {
  std::size_t skip = 0;
  bool unsynchronised = false;
  bool compressed = false;
  bool encrypted = false;
  // Where the size of the content once inflated stands in the body, if it
  // does (v2.3: plain, v2.4: syncsafe).
  std::optional<std::size_t> sizeAt;
};

BodyLayout LayoutOf(int major, std::uint8_t format, bool tagUnsynchronised);

}  // namespace quelvara::mp3

#endif  // QUELVARA_REPAIR_FORMATS_MP3_ID3V2_FRAMES_H_
