// The readings of a header of the damaged bytes whose length shows only as
// it is read (an Ogg page's segment table, a FLAC frame's coded numbers):
// each CR LF pair met may have kept its CR (the CR is a byte of the header)
// or not (the LF is). Shared by the restorers of formats whose units are
// settled by a CRC over such a header and a body.
#ifndef QUELVARA_REPAIR_FORMATS_OGG_RESTORED_READING_H_
#define QUELVARA_REPAIR_FORMATS_OGG_RESTORED_READING_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "repair/plain/crlf.h"

namespace quelvara::media {

struct RestoredReading {
  std::vector<std::uint8_t> bytes;  // the header as this reading restores it
  std::size_t end = 0;              // damaged position after it
  std::vector<std::size_t> kept;    // CR positions it keeps, ascending
};

namespace reading_detail {

// Pairs met that split the readings, over all readings tried: a header of
// many pairs whose readings all fail late (past the end of the input) must
// not cost 2^pairs.
constexpr std::size_t kMaxSplits = 1024;
// Bytes read over all readings tried (a long field of many pairs must not
// cost its length for each of them).
constexpr std::size_t kMaxSteps = std::size_t{1} << 22;

struct Search {
  std::size_t limit = 0;
  std::size_t splits = 0;
  std::size_t steps = 0;
  bool exhausted() const { return splits > kMaxSplits || steps > kMaxSteps; }
  bool morePairs = false;  // a pair was met with no more CRs to keep
};

// The readings from `partial` on that keep `keptLeft` more CRs, no fewer.
template <typename Want>
void Extend(std::span<const std::uint8_t> d, std::size_t at, const Want& want, std::size_t keptLeft,
            RestoredReading& partial, std::vector<RestoredReading>& out, Search& search) {
  while (true) {
    if (out.size() >= search.limit || search.exhausted()) return;
    ++search.steps;
    const std::size_t need = want(partial.bytes);
    if (need == 0) return;
    if (partial.bytes.size() >= need) {
      partial.end = at;
      if (keptLeft == 0) out.push_back(partial);
      return;
    }
    if (at >= d.size()) return;
    if (IsCrLfAt(d, at)) {
      if (keptLeft == 0) {
        search.morePairs = true;
      } else {
        ++search.splits;
        // The CR kept: it is this byte, and the LF comes next.
        search.steps += partial.bytes.size();
        RestoredReading kept = partial;
        kept.bytes.push_back(kCR);
        kept.kept.push_back(at);
        Extend(d, at + 1, want, keptLeft - 1, kept, out, search);
      }
      // The CR dropped (as the plain repair reads it): the LF is this byte.
      partial.bytes.push_back(kLF);
      at += 2;
      continue;
    }
    partial.bytes.push_back(d[at++]);
  }
}

}  // namespace reading_detail

// Appends to `out` (up to `limit` in all, and as many as the bounds on
// pairs met and bytes read allow) every reading at damaged position `at`: the plain repair's
// first, then those that keep one CR, two, and so on, so that readings of
// few genuine CRs are not crowded out by the many a misread length opens.
// want(bytes) gives the restored length the header needs, judged on the
// bytes read so far, or 0 when they cannot begin one.
template <typename Want>
void ReadRestored(std::span<const std::uint8_t> damaged, std::size_t at, const Want& want,
                  std::size_t limit, std::vector<RestoredReading>& out) {
  reading_detail::Search search;
  search.limit = out.size() + limit;
  for (std::size_t kept = 0;; ++kept) {
    search.morePairs = false;
    RestoredReading partial;
    reading_detail::Extend(damaged, at, want, kept, partial, out, search);
    if (!search.morePairs || out.size() >= search.limit || search.exhausted()) return;
  }
}

// The CR positions of the CR LF pairs with both bytes in [from, to).
inline std::vector<std::size_t> PairsWithin(std::span<const std::uint8_t> d, std::size_t from,
                                            std::size_t to) {
  std::vector<std::size_t> pairs;
  for (std::size_t i = from; i + 1 < to; ++i) {
    if (d[i] == kCR && d[i + 1] == kLF) pairs.push_back(i);
  }
  return pairs;
}

}  // namespace quelvara::media

#endif  // QUELVARA_REPAIR_FORMATS_OGG_RESTORED_READING_H_
