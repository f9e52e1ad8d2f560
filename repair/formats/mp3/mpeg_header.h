// MPEG audio frame headers (MPEG 1, 2 and 2.5, layers I to III) and the
// parts of a frame that lie at fixed places after the header: the CRC word
// and the layer III side information.
#ifndef QUELVARA_REPAIR_FORMATS_MP3_MPEG_HEADER_H_
#define QUELVARA_REPAIR_FORMATS_MP3_MPEG_HEADER_H_

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quelvara::mp3 {

enum class MpegVersion { kMpeg1, kMpeg2, kMpeg25 };

enum class ChannelMode { kStereo = 0, kJointStereo = 1, kDualChannel = 2, kMono = 3 };

struct FrameHeader {
  MpegVersion version = MpegVersion::kMpeg1;
  int layer = 3;              // 1, 2 or 3
  bool protectedByCrc = false;  // a CRC-16 word follows the header
  int bitrateKbps = 0;
  int sampleRate = 0;         // Hz
  bool padding = false;
  ChannelMode mode = ChannelMode::kStereo;
  int modeExtension = 0;
  int emphasis = 0;
  int frameLength = 0;        // bytes, header included
  int samplesPerFrame = 0;

  int channels() const { return mode == ChannelMode::kMono ? 1 : 2; }
  bool lowSamplingFrequency() const { return version != MpegVersion::kMpeg1; }
  // Bytes of layer III side information (0 for layers I and II).
  int sideInfoSize() const;
  // Offset in the frame of the first byte after the header and CRC word.
  int dataOffset() const { return protectedByCrc ? 6 : 4; }
  // Whether `other` can belong to the same stream: the same version, layer
  // and sample rate.
  bool SameStream(const FrameHeader& other) const {
    return version == other.version && layer == other.layer &&
           sampleRate == other.sampleRate;
  }
};

// Decodes the four bytes at `bytes`. Refuses anything that is not a valid
// header with a known length: no sync, reserved version, layer, sample rate
// or emphasis, and the free-format and forbidden bitrates.
std::optional<FrameHeader> ParseFrameHeader(const std::uint8_t* bytes, std::size_t available);

// Layer III side information of one frame, as far as the repair checks it.
struct SideInfo {
  int mainDataBegin = 0;       // bytes back into earlier frames
  int granules = 0;            // 2 for MPEG 1, 1 otherwise
  int part23Length[2][2] = {};  // bits, [granule][channel]
  int bigValues[2][2] = {};
  bool plausible = true;       // big_values, block types within their ranges
  // Sum of part2_3_length over the frame, in bits.
  int totalPart23Bits() const;
};

// Reads the side information at `bytes` (the first byte after the header and
// CRC word), which must hold header.sideInfoSize() bytes.
SideInfo ParseSideInfo(const FrameHeader& header, const std::uint8_t* bytes);

// The number of bits at the start of the frame data (after the CRC word) that
// the frame's CRC-16 covers besides the header's last two bytes, or -1 where
// it depends on more than the repair decodes. `frame` is the whole frame.
int CrcProtectedBits(const FrameHeader& header, const std::uint8_t* frame, std::size_t size);

// Whether the CRC word of a protected frame matches. `frame` holds the whole
// frame. Returns nullopt for an unprotected frame or one whose protected
// bits cannot be worked out.
std::optional<bool> FrameCrcMatches(const FrameHeader& header, const std::uint8_t* frame,
                                    std::size_t size);

}  // namespace quelvara::mp3

#endif  // QUELVARA_REPAIR_FORMATS_MP3_MPEG_HEADER_H_
