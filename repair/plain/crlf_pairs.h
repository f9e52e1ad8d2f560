// The CR LF pairs of a damaged input as the picture restorers walk them: the
// pairs' positions, the pairs inside a stretch of known restored length, the
// output of a stretch with some pairs' CRs kept, and the readings of a field
// of fixed size whose pairs may each keep their CR or not; and the reading of
// big-endian numbers out of the bytes so read.
#ifndef QUELVARA_REPAIR_PLAIN_CRLF_PAIRS_H_
#define QUELVARA_REPAIR_PLAIN_CRLF_PAIRS_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "repair/plain/crlf.h"

namespace quelvara {

// The CR positions of every CR LF pair of `bytes`, ascending.
inline std::vector<std::size_t> CrLfPairPositions(std::span<const std::uint8_t> bytes) {
  std::vector<std::size_t> pairs;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] == kCR && bytes[i + 1] == kLF) pairs.push_back(i);
  }
  return pairs;
}

// Index in `pairs` (CR positions, ascending) of the first pair at or after `position`.
inline std::size_t FirstPairAtOrAfter(std::span<const std::size_t> pairs, std::size_t position) {
  return static_cast<std::size_t>(std::lower_bound(pairs.begin(), pairs.end(), position) - pairs.begin());
}

// Pairs in a stretch from q (pairs[first] on) restoring to need - q bytes: least m, pairs[first + m] - m >= need.
inline std::size_t PairsInsideStretch(std::span<const std::size_t> pairs, std::size_t first, std::size_t need) {
  std::size_t lo = 0, hi = pairs.size() - first;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (pairs[first + mid] - mid >= need) hi = mid; else lo = mid + 1;
  }
  return lo;
}

// Appends bytes[from, to) with every pair's CR dropped but the kept ones, at positionOf(each of `kept`), ascending.
template <typename Kept, typename PositionOf = std::identity>
inline void AppendKeepingCrs(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t to,
                             const Kept& kept, std::vector<std::uint8_t>& out, PositionOf positionOf = {}) {
  for (const auto& element : kept) {
    const std::size_t cr = positionOf(element);
    AppendWithoutPairCrs(bytes, from, cr, out);
    out.push_back(kCR);
    from = cr + 1;
  }
  AppendWithoutPairCrs(bytes, from, to, out);
}

// Readings of one fixed-size field are kept to this many (each pair inside doubles them).
constexpr std::size_t kMaxFieldReadings = 64;

// One way to read a field of up to 8 restored bytes at a damaged position.
struct FieldReading {
  std::array<std::uint8_t, 8> bytes{};
  std::size_t end = 0;                     // damaged position after the field
  int genuine = 0;                         // pairs read with their CR
  std::array<std::size_t, 8> genuineAt{};  // their CR positions
};

namespace crlf_pairs_detail {

template <typename ByteFits>
void ReadFieldFrom(std::span<const std::uint8_t> d, std::size_t at, std::size_t size, const ByteFits& byteFits,
                   FieldReading& partial, std::size_t filled, std::vector<FieldReading>& out) {
  if (out.size() >= kMaxFieldReadings) return;
  if (filled > 0 && !byteFits(filled - 1, partial.bytes[filled - 1])) return;
  if (filled == size) {
    partial.end = at;
    out.push_back(partial);
    return;
  }
  if (at >= d.size()) return;
  if (IsCrLfAt(d, at)) {
    // The CR kept: it is this byte, and the LF comes next.
    FieldReading kept = partial;
    kept.bytes[filled] = kCR;
    kept.genuineAt[kept.genuine++] = at;
    ReadFieldFrom(d, at + 1, size, byteFits, kept, filled + 1, out);
    // The CR dropped: the LF is this byte.
    partial.bytes[filled] = kLF;
    ReadFieldFrom(d, at + 2, size, byteFits, partial, filled + 1, out);
    return;
  }
  partial.bytes[filled] = d[at];
  ReadFieldFrom(d, at + 1, size, byteFits, partial, filled + 1, out);
}

}  // namespace crlf_pairs_detail

// Every reading (CR kept before CR dropped) of `size` <= 8 restored bytes at `at`, each byte passing byteFits(index, byte).
template <typename ByteFits>
std::vector<FieldReading> ReadFixedField(std::span<const std::uint8_t> damaged, std::size_t at, std::size_t size,
                                         const ByteFits& byteFits) {
  std::vector<FieldReading> out;
  FieldReading partial;
  crlf_pairs_detail::ReadFieldFrom(damaged, at, size, byteFits, partial, 0, out);
  return out;
}

// Every reading (CR kept before CR dropped) of `size` <= 8 restored bytes at damaged position `at`.
inline std::vector<FieldReading> ReadFixedField(std::span<const std::uint8_t> damaged, std::size_t at,
                                                std::size_t size) {
  return ReadFixedField(damaged, at, size, [](std::size_t, std::uint8_t) { return true; });
}

// The big-endian number in b[0, 2).
inline std::uint16_t ReadBigEndian16(const std::uint8_t* b) {
  return static_cast<std::uint16_t>((std::uint16_t{b[0]} << 8) | b[1]);
}

// The big-endian number in b[0, 4).
inline std::uint32_t ReadBigEndian32(const std::uint8_t* b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_PLAIN_CRLF_PAIRS_H_
