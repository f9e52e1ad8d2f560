// A FLAC frame header as the walk reads it out of the damaged bytes: its
// length shows only as it is read (the coded frame or sample number, the
// optional block size and sample rate), and it ends with a CRC-8 of itself.
#ifndef QUELVARA_REPAIR_FORMATS_FLAC_FLAC_FRAME_HEADER_H_
#define QUELVARA_REPAIR_FORMATS_FLAC_FLAC_FRAME_HEADER_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "repair/formats/ogg/restored_reading.h"

namespace quelvara::flac {

struct FrameHeader {
  bool variable = false;      // blocking strategy: sample numbers, not frame numbers
  std::uint64_t number = 0;   // frame number, or first sample's number
  std::uint32_t blockSize = 0;
  int sampleRateCode = 0;
  int channels = 0;
  int sampleSizeCode = 0;
};

// The restored length a frame header needs, judged on its first bytes, or
// 0 when they cannot begin one (a FLAC sync code and valid codes).
std::size_t FrameHeaderWant(const std::vector<std::uint8_t>& bytes);

// The fields of a whole header whose CRC-8 holds; false otherwise.
bool DecodeFrameHeader(const std::vector<std::uint8_t>& bytes, FrameHeader& header);

// Whether `next` may follow `previous` in one stream: the same layout, and
// the number that comes next.
bool FollowsInStream(const FrameHeader& previous, const FrameHeader& next);

// The readings at `at` of a frame header whose CRC-8 holds (and that
// follows `previous` where given), with their fields.
struct HeaderReading {
  media::RestoredReading reading;
  FrameHeader header;
};
std::vector<HeaderReading> FrameHeadersAt(std::span<const std::uint8_t> damaged, std::size_t at,
                                          const FrameHeader* previous);

}  // namespace quelvara::flac

#endif  // QUELVARA_REPAIR_FORMATS_FLAC_FLAC_FRAME_HEADER_H_
