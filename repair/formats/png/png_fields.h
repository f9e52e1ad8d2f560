// Reading a PNG's fixed-size fields (signature, chunk length and type, CRC)
// out of the damaged bytes. Each CR LF pair inside a field can be read two
// ways, its CR kept as a byte of the field or dropped, so a field has as
// many readings as its pairs allow (ReadFixedField, repair/plain/
// crlf_pairs.h); and the image header (IHDR), read as restored, tells how
// the image data is cut into rows.
#ifndef QUELVARA_REPAIR_FORMATS_PNG_PNG_FIELDS_H_
#define QUELVARA_REPAIR_FORMATS_PNG_PNG_FIELDS_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "repair/plain/crlf_pairs.h"

namespace quelvara::png {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

inline bool IsLetter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Every reading of a chunk's length and type at damaged position `at`
// (crlf_pairs.h); readings whose type bytes are not all letters are dropped
// as soon as one is not.
inline std::vector<FieldReading> ReadChunkHeader(std::span<const std::uint8_t> damaged, std::size_t at) {
  return ReadFixedField(damaged, at, 8, [](std::size_t index, std::uint8_t c) { return index < 4 || IsLetter(c); });
}

// Four letters with the reserved bit (of the third) clear.
inline bool IsPlausibleChunkType(const std::uint8_t* type) {
  return IsLetter(type[0]) && IsLetter(type[1]) && IsLetter(type[2]) && IsLetter(type[3]) &&
         (type[2] & 0x20) == 0;
}

// How the image data is cut into rows: `rowBytes` bytes after each row's
// filter byte, `height` rows.
struct ImageRows {
  std::size_t rowBytes = 0;
  std::uint64_t height = 0;
};

// The rows an IHDR chunk's 13 data bytes declare, read from damaged
// position `dataStart` with the CRs at `genuine` (ascending) kept and every
// other pair's CR dropped. False when the header is short or declares what
// the rows cannot be told from (an interlaced image, an unknown colour
// type, a width of 0 or of 2^24 and more).
bool ReadImageRows(std::span<const std::uint8_t> damaged, std::size_t dataStart,
                   const std::vector<std::size_t>& genuine, ImageRows& rows);

}  // namespace quelvara::png

#endif  // QUELVARA_REPAIR_FORMATS_PNG_PNG_FIELDS_H_
