// Reading a PNG's fixed-size fields (signature, chunk length and type, CRC)
// out of the damaged bytes. Each CR LF pair inside a field can be read two
// ways, its CR kept as a byte of the field or dropped, so a field has as
// many readings as its pairs allow; and the image header (IHDR), read as
// restored, tells how the image data is cut into rows.
#ifndef QUELVARA_REPAIR_FORMATS_PNG_PNG_FIELDS_H_
#define QUELVARA_REPAIR_FORMATS_PNG_PNG_FIELDS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quelvara::png {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Readings of one field are kept to this many (each pair inside doubles them).
constexpr std::size_t kMaxFieldReadings = 64;

// One way to read a field of up to 8 output bytes at a damaged position.
struct FieldReading {
  std::array<std::uint8_t, 8> bytes{};
  std::size_t end = 0;                     // damaged position after the field
  int genuine = 0;                         // pairs read with their CR
  std::array<std::size_t, 8> genuineAt{};  // their CR positions
};

// Every reading of the `size` output bytes at damaged position `at`. The
// bytes from `lettersFrom` on must be letters (a chunk type): readings that
// break that are dropped as soon as they do.
std::vector<FieldReading> ReadField(std::span<const std::uint8_t> damaged, std::size_t at,
                                    std::size_t size, std::size_t lettersFrom = 8);

inline bool IsLetter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Four letters with the reserved bit (of the third) clear.
inline bool IsPlausibleChunkType(const std::uint8_t* type) {
  return IsLetter(type[0]) && IsLetter(type[1]) && IsLetter(type[2]) && IsLetter(type[3]) &&
         (type[2] & 0x20) == 0;
}

inline std::uint32_t BigEndian32(const std::uint8_t* b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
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
