/*
 * Builds products and powers of CRC terms from zlib's combine calls, each shift being one product
 * with a power.
 */
#include "repair/checksums/crc32_terms.h"

#include <zlib.h>

namespace quelvara::checksums {

std::uint32_t LinearCrc32(const std::uint8_t* data, std::size_t size) {
  // zlib gives 0 for a null buffer (an empty vector's), not the register.
  if (size == 0) return 0;
  return static_cast<std::uint32_t>(crc32_z(0xFFFFFFFFul, data, size)) ^ 0xFFFFFFFFu;
}

std::uint32_t MultiplyTerms(std::uint32_t a, std::uint32_t b) {
  // zlib's operator, here `a`, must be non-zero; ShiftTerm therefore passes the power first, since
  // a term may be 0.
  return static_cast<std::uint32_t>(crc32_combine_op(b, 0, a));
}

std::uint32_t BytePowerTerm(std::uint64_t bytes) {
  return static_cast<std::uint32_t>(crc32_combine_gen64(static_cast<z_off64_t>(bytes)));
}

std::uint32_t ShiftTerm(std::uint32_t term, std::uint64_t bytes) {
  return bytes == 0 ? term : MultiplyTerms(BytePowerTerm(bytes), term);
}

std::uint32_t ZerosCrc32(std::uint64_t size) { return ~ShiftTerm(0xFFFFFFFFu, size); }

}  // namespace quelvara::checksums
