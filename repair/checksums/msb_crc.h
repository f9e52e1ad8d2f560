// A CRC computed most significant bit first, with the register starting at
// zero and not inverted at the end: FLAC's CRC-8 (frame headers) and CRC-16
// (whole frames), and Ogg's CRC-32 (pages). Such a CRC is linear over GF(2)
// with no constant: the CRC of two stretches put together is the first's
// moved past the second (multiplied by x^(8n) modulo the polynomial) XOR the
// second's. A register value holds its polynomial with bit width-1 as the
// highest power.
#ifndef QUELVARA_REPAIR_CHECKSUMS_MSB_CRC_H_
#define QUELVARA_REPAIR_CHECKSUMS_MSB_CRC_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace quelvara::checksums {

class MsbCrc {
 public:
  // `width` from 8 to 32; `polynomial` without its x^width term.
  MsbCrc(int width, std::uint32_t polynomial);

  int width() const { return width_; }

  // The register after `size` bytes at `data`, starting from `crc`.
  std::uint32_t Update(std::uint32_t crc, const std::uint8_t* data, std::size_t size) const {
    for (std::size_t i = 0; i < size; ++i) crc = UpdateByte(crc, data[i]);
    return crc;
  }
  std::uint32_t UpdateByte(std::uint32_t crc, std::uint8_t byte) const {
    return ((crc << 8) & mask_) ^ table_[((crc >> (width_ - 8)) ^ byte) & 0xFF];
  }
  // The CRC of `size` bytes at `data`.
  std::uint32_t Of(const std::uint8_t* data, std::size_t size) const { return Update(0, data, size); }

  // The product of two register values modulo the polynomial.
  std::uint32_t Multiply(std::uint32_t a, std::uint32_t b) const;
  // x^(8 * bytes) modulo the polynomial.
  std::uint32_t BytePower(std::uint64_t bytes) const;
  // `term` moved `bytes` bytes further from the message's end.
  std::uint32_t Shift(std::uint32_t term, std::uint64_t bytes) const {
    return bytes == 0 ? term : Multiply(term, BytePower(bytes));
  }
  // Shift(term, 1), for inner loops.
  std::uint32_t ShiftOneByte(std::uint32_t term) const { return UpdateByte(term, 0); }
  // The register value of x^0.
  std::uint32_t one() const { return 1; }

 private:
  int width_;
  std::uint32_t polynomial_;
  std::uint32_t mask_;
  std::uint32_t top_;
  std::array<std::uint32_t, 256> table_{};
};

// FLAC's frame header CRC-8 (x^8 + x^2 + x + 1).
const MsbCrc& FlacCrc8();
// FLAC's frame CRC-16 (x^16 + x^15 + x^2 + 1).
const MsbCrc& FlacCrc16();
// Ogg's page CRC-32 (0x04C11DB7, not reflected).
const MsbCrc& OggCrc32();

}  // namespace quelvara::checksums

#endif  // QUELVARA_REPAIR_CHECKSUMS_MSB_CRC_H_
