/*
 * Does GF(2) polynomial arithmetic from one step: shift left, and XOR in the polynomial when the
 * top bit falls out. That step fills the byte table and drives the products and powers, which
 * don't read the table. The shared instances are built on first use.
 */
#include "repair/checksums/msb_crc.h"

namespace quelvara::checksums {

// Width 32 has its own mask because shifting a 32-bit 1 by 32 is undefined.
MsbCrc::MsbCrc(int width, std::uint32_t polynomial)
    : width_(width),
      polynomial_(polynomial),
      mask_(width == 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << width) - 1),
      top_(std::uint32_t{1} << (width - 1)) {
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t r = n << (width - 8);
    for (int k = 0; k < 8; ++k) r = (r & top_) ? ((r << 1) & mask_) ^ polynomial_ : (r << 1) & mask_;
    table_[n] = r;
  }
}

std::uint32_t MsbCrc::Multiply(std::uint32_t a, std::uint32_t b) const {
  std::uint32_t r = 0;
  // Horner's rule from b's highest bit down: r is multiplied by x before `a` is added, so it stays
  // reduced.
  for (int bit = width_ - 1; bit >= 0; --bit) {
    r = (r & top_) ? ((r << 1) & mask_) ^ polynomial_ : (r << 1) & mask_;
    if ((b >> bit) & 1) r ^= a;
  }
  return r;
}

std::uint32_t MsbCrc::BytePower(std::uint64_t bytes) const {
  // x^8, then squared and multiplied bit by bit of `bytes`.
  std::uint32_t x8 = 1;
  // For width 8 the eighth step turns 0x80 into 0x07.
  for (int k = 0; k < 8; ++k) x8 = (x8 & top_) ? ((x8 << 1) & mask_) ^ polynomial_ : (x8 << 1) & mask_;
  std::uint32_t result = 1;
  while (bytes != 0) {
    if (bytes & 1) result = Multiply(result, x8);
    x8 = Multiply(x8, x8);
    bytes >>= 1;
  }
  return result;
}

const MsbCrc& FlacCrc8() {
  static const MsbCrc crc(8, 0x07);
  return crc;
}

const MsbCrc& FlacCrc16() {
  static const MsbCrc crc(16, 0x8005);
  return crc;
}

const MsbCrc& OggCrc32() {
  static const MsbCrc crc(32, 0x04C11DB7u);
  return crc;
}

}  // namespace quelvara::checksums
