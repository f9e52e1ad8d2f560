// The readings of a gzip member's header out of the damaged bytes: the ten
// fixed bytes, then as the flags say the extra field (its length first),
// the name and the comment (each up to its NUL) and the header's CRC-16.
// Each CR LF pair inside may keep its CR or not. The lengths and the fixed
// bytes settle the pairs of the fixed fields and of the extra field (a
// wrong reading moves where the deflate stream starts, which its search
// then refuses); the CRC-16, where there is one, settles those of the name
// and the comment, and without it their pairs are read with the CR dropped
// and the reading is not decided.
#ifndef QUELVARA_REPAIR_FORMATS_GZIP_GZIP_HEADER_H_
#define QUELVARA_REPAIR_FORMATS_GZIP_GZIP_HEADER_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quelvara::gzip {

struct HeaderReading {
  std::size_t end = 0;            // damaged position where the deflate stream starts
  std::vector<std::size_t> kept;  // CR positions kept inside the header
  bool decided = true;            // nothing but a guess chose between its readings
};

// Whether `head` begins as a gzip member does (the damage leaves these
// three bytes alone).
bool LooksLikeGzip(std::span<const std::uint8_t> head);

// Every reading of a member header at damaged position `at`, those with
// fewest kept CRs first; none when no header is there.
std::vector<HeaderReading> ReadHeader(std::span<const std::uint8_t> damaged, std::size_t at);

}  // namespace quelvara::gzip

#endif  // QUELVARA_REPAIR_FORMATS_GZIP_GZIP_HEADER_H_
