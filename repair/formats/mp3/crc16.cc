#include "repair/formats/mp3/crc16.h"

#include <array>

namespace quelvara::mp3 {
namespace {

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

constexpr auto kLameTable = MakeLameTable();

}  // namespace

std::uint16_t MpegCrcBits(std::uint16_t crc, const std::uint8_t* bytes, std::size_t bitCount) {
  for (std::size_t i = 0; i < bitCount; ++i) {
    const int bit = (bytes[i / 8] >> (7 - i % 8)) & 1;
    const int top = (crc >> 15) & 1;
    crc = static_cast<std::uint16_t>(crc << 1);
    if (top ^ bit) crc ^= 0x8005;
  }
  return crc;
}

std::uint16_t LameCrcStep(std::uint16_t crc, std::uint8_t byte) {
  return static_cast<std::uint16_t>(kLameTable[(crc ^ byte) & 0xFF] ^ (crc >> 8));
}

std::uint16_t LameCrc(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) crc = LameCrcStep(crc, bytes[i]);
  return crc;
}

}  // namespace quelvara::mp3
