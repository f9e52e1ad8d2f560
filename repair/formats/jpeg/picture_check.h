// A whole JPEG walked as it stands, segment by segment and every scan
// decoded bit for bit (scan_decoder.h): whether it is sound to its end
// marker. The restorer asks it of the plain repair (every CR of a CR LF
// dropped), whose soundness is evidence that no CR was genuine, and of its
// own copy.
#ifndef QUELVARA_REPAIR_FORMATS_JPEG_PICTURE_CHECK_H_
#define QUELVARA_REPAIR_FORMATS_JPEG_PICTURE_CHECK_H_

#include <cstdint>
#include <span>

namespace quelvara::jpeg {

enum class PictureCheck {
  kSound,        // every segment fits and every scan decodes exactly, up to EOI
  kBroken,       // something does not
  kNotDecodable, // a kind of JPEG this walk does not decode (arithmetic, lossless...)
};

// `maxBlocks` bounds the picture's blocks (their memory); past it the walk
// gives kNotDecodable. With `keepCoefficients`, a progressive picture's
// coefficients are kept as the restorer keeps them (the verdict is the same).
PictureCheck CheckPicture(std::span<const std::uint8_t> jpeg, std::int64_t maxBlocks, bool keepCoefficients = false);

}  // namespace quelvara::jpeg

#endif  // QUELVARA_REPAIR_FORMATS_JPEG_PICTURE_CHECK_H_
