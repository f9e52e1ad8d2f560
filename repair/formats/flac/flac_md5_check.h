// The final check of a restored FLAC file: libFLAC decodes it and compares
// the decoded audio with the MD5 that STREAMINFO holds.
#ifndef QUELVARA_REPAIR_FORMATS_FLAC_FLAC_MD5_CHECK_H_
#define QUELVARA_REPAIR_FORMATS_FLAC_FLAC_MD5_CHECK_H_

#include <cstdint>
#include <span>

namespace quelvara::flac {

enum class Md5Verdict {
  kMatches,      // every frame decoded and the audio's MD5 is STREAMINFO's
  kDiffers,      // a frame did not decode, or the MD5 is another
  kUnavailable,  // the decoder could not be set up
};

Md5Verdict CheckFlacMd5(std::span<const std::uint8_t> file);

}  // namespace quelvara::flac

#endif  // QUELVARA_REPAIR_FORMATS_FLAC_FLAC_MD5_CHECK_H_
