/*
 * Works out which restored bytes the damaged ones can stand for when a CR LF pair may or may not
 * keep its CR. Short fields are read out by trying both choices at each pair. For long stretches
 * the ends are computed from counts of pairs, and such an end names its pairs by index, so
 * FirstKept needs the same `pairs` that StretchEnds was given.
 */
#include "repair/formats/deflate/field_readings.h"

#include <algorithm>

#include "repair/plain/crlf.h"
#include "repair/plain/crlf_pairs.h"

namespace quelvara::archive {
namespace {

void ReadFrom(std::span<const std::uint8_t> d, std::size_t at, std::size_t size, Reading& partial,
              std::vector<Reading>& out) {
  while (partial.bytes.size() < size) {
    // Each damaged byte gives at most one restored byte.
    if (out.size() >= kMaxReadings || d.size() - std::min(at, d.size()) < size - partial.bytes.size()) return;
    // The copy that keeps the CR recurses before this loop goes on without it, which sets the
    // order of `out`. Size 1 on a CR LF at 0 gives {CR} ending at 1, then {LF} ending at 2.
    if (IsCrLfAt(d, at)) {
      Reading kept = partial;
      kept.bytes.push_back(kCR);
      kept.kept.push_back(at);
      ReadFrom(d, at + 1, size, kept, out);
      ++at;  // the CR dropped: the LF is this byte
    }
    partial.bytes.push_back(d[at++]);
  }
  if (out.size() >= kMaxReadings) return;
  partial.end = at;
  out.push_back(std::move(partial));
}

}  // namespace

std::vector<Reading> ReadField(std::span<const std::uint8_t> damaged, std::size_t at, std::size_t size) {
  std::vector<Reading> out;
  Reading partial;
  partial.bytes.reserve(size);
  ReadFrom(damaged, at, size, partial, out);
  return out;
}

std::vector<std::size_t> FirstKept(std::span<const std::size_t> pairs, const StretchEnd& e) {
  std::vector<std::size_t> kept;
  // A kept last pair uses up one genuine CR, so one fewer comes from the front.
  const std::uint64_t free = e.lastKept ? e.genuine - 1 : e.genuine;
  for (std::uint64_t i = 0; i < free; ++i) kept.push_back(pairs[e.first + i]);
  if (e.lastKept) kept.push_back(pairs[e.first + e.inside - 1]);
  return kept;
}

std::size_t PairsIn(std::span<const std::size_t> pairs, std::size_t from, std::size_t to) {
  if (to <= from) return 0;
  return FirstPairAtOrAfter(pairs, to) - FirstPairAtOrAfter(pairs, from);
}

std::vector<StretchEnd> StretchEnds(std::span<const std::uint8_t> damaged, std::span<const std::size_t> pairs,
                                    std::size_t from, std::uint64_t length, std::uint64_t maxGenuine) {
  std::vector<StretchEnd> ends;
  const std::size_t k = FirstPairAtOrAfter(pairs, from);
  if (length > damaged.size() - std::min(from, damaged.size())) return ends;
  for (std::uint64_t g = 0; g <= maxGenuine && g <= length; ++g) {
    // m pairs inside the stretch, which restores to length - g bytes with their CRs dropped.
    const std::uint64_t need = from + length - g;
    // Take `a CR LF` and length 2. With g = 0, need is 2 and m is 1: end 3, read as a, LF. With g
    // = 1, need is 1 and m is 0, and the pair at 1 gives end 2, read as a, CR.
    const std::size_t m = PairsInsideStretch(pairs, k, static_cast<std::size_t>(need));
    if (m + 1 < g) break;
    const std::size_t e = static_cast<std::size_t>(need + m);
    if (e > damaged.size()) continue;
    if (m >= g) ends.push_back({e, g, k, m, false});
    // The stretch's last byte is the CR of the pair at e.
    if (g >= 1 && k + m < pairs.size() && pairs[k + m] == e) ends.push_back({e + 1, g, k, m + 1, true});
  }
  return ends;
}

}  // namespace quelvara::archive
