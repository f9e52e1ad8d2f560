// The two CRC-16 variants found in MP3 files.
#ifndef QUELVARA_REPAIR_FORMATS_MP3_CRC16_H_
#define QUELVARA_REPAIR_FORMATS_MP3_CRC16_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace quelvara::mp3 {

// The frame CRC of MPEG audio: polynomial 0x8005, most significant bit
// first, started at 0xFFFF by the caller. Feeds `bitCount` bits from `bytes`.
std::uint16_t MpegCrcBits(std::uint16_t crc, const std::uint8_t* bytes, std::size_t bitCount);

// The CRC of the LAME tag (its own CRC and the music CRC): polynomial 0x8005
// reflected (0xA001), least significant bit first, started at 0.
std::uint16_t LameCrc(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count);

// One byte step of LameCrc; exposed because the repair relies on it being
// linear: LameCrcStep(a ^ b, x ^ y) == LameCrcStep(a, x) ^ LameCrcStep(b, y).
// Inline: the music CRC takes it once for every byte of the audio.
namespace crc16_internal {
constexpr std::array<std::uint16_t, 256> MakeLameTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t crc = static_cast<std::uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                      : static_cast<std::uint16_t>(crc >> 1);
    }
    table[i] = crc;
  }
  return table;
}
inline constexpr std::array<std::uint16_t, 256> kLameTable = MakeLameTable();
}  // namespace crc16_internal

inline std::uint16_t LameCrcStep(std::uint16_t crc, std::uint8_t byte) {
  return static_cast<std::uint16_t>(crc16_internal::kLameTable[(crc ^ byte) & 0xFF] ^ (crc >> 8));
}

}  // namespace quelvara::mp3

#endif  // QUELVARA_REPAIR_FORMATS_MP3_CRC16_H_
