// Checks of an MPEG audio frame's own coded data, used to tell a right
// placement of genuine CRs inside a frame from a wrong one: a byte put in or
// left out at the wrong place shifts every bit after it, and the coded data
// then no longer reads out even within the frame.
#ifndef QUELVARA_REPAIR_FORMATS_MP3_AUDIO_CHECK_H_
#define QUELVARA_REPAIR_FORMATS_MP3_AUDIO_CHECK_H_

#include <cstddef>
#include <cstdint>

namespace quelvara {

enum class FrameCheck {
  kFails,       // the coded data cannot be what an encoder wrote
  kPasses,      // everything reads out even
  kCannotTell,  // the check could not run (say, a reservoir from lost frames)
};

// Layer I and II. `frame` is one whole frame as the original held it
// (header, CRC word when present, audio data), `size` bytes, the length its
// header declares. Fails when the bit allocation, the scale-factor selection
// and the scale factors and samples they call for do not fit in the frame,
// or a forbidden code appears (a scale factor index of 63, a grouped sample
// code out of range).
FrameCheck CheckLayer12Frame(const std::uint8_t* frame, std::size_t size);

// Layer I and II: how far the frame's samples are from what an encoder
// writes (lower is more plausible), to rank placements of genuine CRs that
// all pass CheckLayer12Frame and differ only in sample bits, which the
// syntax leaves free. Comparable only between candidates for one frame;
// never a proof. Infinity for a frame that does not pass the check.
double Layer12SampleSpread(const std::uint8_t* frame, std::size_t size);

// Layer III. `frame` is one whole frame as the original held it, `size`
// bytes. `reservoir` holds the main-data bytes of the frames before it in the
// stream, in order, its last byte the one just before this frame's main
// data area (only the last 511 bytes can matter); `reservoirSize` may be 0.
// Decodes the scale factors and Huffman-coded values of every granule and
// channel, and fails when one of them does not end exactly at its
// part2_3_length, when big_values, the table selects, the region counts or
// count1 go out of range, or when the main data would run past the frame's
// own end. kCannotTell when main_data_begin reaches back further than the
// reservoir holds.
FrameCheck CheckLayer3Frame(const std::uint8_t* frame, std::size_t size,
                            const std::uint8_t* reservoir, std::size_t reservoirSize);

// As CheckLayer3Frame, and fails besides when a granule leaves bits unread
// after its last Huffman codeword. lame writes none; shine does, so its
// frames fail this check. Rejects far more wrong placements in streams where
// the frames that are certain all pass it.
FrameCheck CheckLayer3FrameExact(const std::uint8_t* frame, std::size_t size,
                                 const std::uint8_t* reservoir, std::size_t reservoirSize);

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FORMATS_MP3_AUDIO_CHECK_H_
