// The checks libFLAC's decoder gives the FLAC walk: whether one frame
// decodes (its subframes take exactly its bytes, up to a CRC-16 that holds),
// and, last, whether the whole restored file decodes to the audio whose MD5
// STREAMINFO holds.
#ifndef QUELVARA_REPAIR_FORMATS_FLAC_FLAC_DECODE_H_
#define QUELVARA_REPAIR_FORMATS_FLAC_FLAC_DECODE_H_

#include <cstdint>
#include <span>

namespace quelvara::flac {

enum class Md5Verdict {
  kMatches,      // every frame decoded and the audio's MD5 is STREAMINFO's
  kDiffers,      // a frame did not decode, or the MD5 is another
  kUnavailable,  // the decoder could not be set up
};

Md5Verdict CheckFlacMd5(std::span<const std::uint8_t> file);

// Whether `frame` decodes as the one frame of a stream with the STREAMINFO
// block `streamInfo` (its 34 bytes). True as well when the decoder could not
// be set up (the check then decides nothing).
bool FrameDecodes(std::span<const std::uint8_t> streamInfo, std::span<const std::uint8_t> frame);

}  // namespace quelvara::flac

#endif  // QUELVARA_REPAIR_FORMATS_FLAC_FLAC_DECODE_H_
