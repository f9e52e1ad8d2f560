#include "repair/formats/mp3/crc16.h"

#include <array>

namespace quelvara::mp3 {

std::uint16_t MpegCrcBits(std::uint16_t crc, const std::uint8_t* bytes, std::size_t bitCount) {
  for (std::size_t i = 0; i < bitCount; ++i) {
    const int bit = (bytes[i / 8] >> (7 - i % 8)) & 1;
    const int top = (crc >> 15) & 1;
    crc = static_cast<std::uint16_t>(crc << 1);
    if (top ^ bit) crc ^= 0x8005;
  }
  return crc;
}

namespace {

// kSlices[k][b]: the CRC, from 0, of byte b followed by k zero bytes. By
// linearity, eight bytes step at once: each of the eight (the first two
// xored with the CRC) through its own table.
constexpr std::array<std::array<std::uint16_t, 256>, 8> MakeSlices() {
  std::array<std::array<std::uint16_t, 256>, 8> slices{};
  slices[0] = crc16_internal::kLameTable;
  for (std::size_t k = 1; k < 8; ++k) {
    for (std::size_t b = 0; b < 256; ++b) {
      const std::uint16_t before = slices[k - 1][b];
      slices[k][b] =
          static_cast<std::uint16_t>(crc16_internal::kLameTable[before & 0xFF] ^ (before >> 8));
    }
  }
  return slices;
}

constexpr auto kSlices = MakeSlices();

}  // namespace

std::uint16_t LameCrc(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const unsigned x = crc ^ (bytes[i] | unsigned{bytes[i + 1]} << 8);
    crc = static_cast<std::uint16_t>(
        kSlices[7][x & 0xFF] ^ kSlices[6][x >> 8] ^ kSlices[5][bytes[i + 2]] ^
        kSlices[4][bytes[i + 3]] ^ kSlices[3][bytes[i + 4]] ^ kSlices[2][bytes[i + 5]] ^
        kSlices[1][bytes[i + 6]] ^ kSlices[0][bytes[i + 7]]);
  }
  for (; i < count; ++i) crc = LameCrcStep(crc, bytes[i]);
  return crc;
}

}  // namespace quelvara::mp3
