// The damaged spans a unit of known restored length may fill, and the
// restored bytes of a span with some of its pairs' CRs kept.
#ifndef QUELVARA_REPAIR_FORMATS_FLAC_SPAN_RESTORE_H_
#define QUELVARA_REPAIR_FORMATS_FLAC_SPAN_RESTORE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "repair/plain/crlf.h"

namespace quelvara::flac {

// Appends bytes [from, to) of `d` with the CR of each CR LF pair inside the
// span dropped, but those at the positions `kept` (ascending).
inline void AppendSpan(std::span<const std::uint8_t> d, std::size_t from, std::size_t to,
                       const std::vector<std::size_t>& kept, std::vector<std::uint8_t>& out) {
  std::size_t k = 0;
  for (std::size_t i = from; i < to; ++i) {
    if (d[i] == kCR && i + 1 < to && d[i + 1] == kLF) {
      while (k < kept.size() && kept[k] < i) ++k;
      if (k == kept.size() || kept[k] != i) continue;
    }
    out.push_back(d[i]);
  }
}

// Each end q, nearest first, of a span from `h` that restores to `length`
// bytes: visit(q, g) with g the pairs inside [h, q) that keep their CR,
// until it returns false.
template <typename Visit>
void ScanEnds(std::span<const std::uint8_t> d, std::size_t h, std::size_t length, const Visit& visit) {
  if (h > d.size() || length > d.size() - h) return;
  std::size_t pairs = 0;
  for (std::size_t i = h + 1; i < h + length; ++i) pairs += d[i - 1] == kCR && d[i] == kLF;
  for (std::size_t q = h + length; q <= d.size(); ++q) {
    if (q > h + length && q >= h + 2 && d[q - 2] == kCR && d[q - 1] == kLF) ++pairs;
    if (length + pairs < q - h) return;
    if (!visit(q, length + pairs - (q - h))) return;
  }
}

}  // namespace quelvara::flac

#endif  // QUELVARA_REPAIR_FORMATS_FLAC_SPAN_RESTORE_H_
