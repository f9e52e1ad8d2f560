// The CRC-32 (zlib's, the one PNG, ZIP and gzip use) as linear algebra.
// With the register's initial value and final inversion taken away, what is
// left of the CRC of a message (its linear term) is linear in the message's
// bits: the term of two stretches put together is the XOR of their terms,
// each moved past the bytes that follow it. Moving a term n bytes further
// from the message's end multiplies it by x^(8n) modulo the CRC polynomial.
// A term is held as zlib holds its register: bit 31 is x^0.
#ifndef QUELVARA_REPAIR_CHECKSUMS_CRC32_TERMS_H_
#define QUELVARA_REPAIR_CHECKSUMS_CRC32_TERMS_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace quelvara::checksums {

// The polynomial x^0, the term that multiplying by leaves a term as it is.
constexpr std::uint32_t kUnitTerm = 0x80000000u;

// The linear term of the `size` bytes at `data`.
std::uint32_t LinearCrc32(const std::uint8_t* data, std::size_t size);

// The product of two terms modulo the CRC polynomial.
std::uint32_t MultiplyTerms(std::uint32_t a, std::uint32_t b);

// x^(8 * bytes): what moves a term `bytes` bytes further from the end.
std::uint32_t BytePowerTerm(std::uint64_t bytes);

// `term` moved `bytes` bytes further from the message's end.
std::uint32_t ShiftTerm(std::uint32_t term, std::uint64_t bytes);

// The CRC-32 of `size` zero bytes: XORed with the linear term of a message
// of that size, it gives the message's real CRC-32.
std::uint32_t ZerosCrc32(std::uint64_t size);

// The byte table of the reflected CRC-32, for moving a term one byte on.
constexpr std::array<std::uint32_t, 256> MakeCrc32ByteTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
inline constexpr std::array<std::uint32_t, 256> kCrc32ByteTable = MakeCrc32ByteTable();

// `term` moved one byte further from the end: ShiftTerm(term, 1), for the
// inner loops that move a term byte by byte.
inline std::uint32_t ShiftTermOneByte(std::uint32_t term) {
  return (term >> 8) ^ kCrc32ByteTable[term & 0xFF];
}

}  // namespace quelvara::checksums

#endif  // QUELVARA_REPAIR_CHECKSUMS_CRC32_TERMS_H_
