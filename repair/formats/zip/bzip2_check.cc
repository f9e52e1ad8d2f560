/*
 * Finds the genuine CRs of a bzip2 stretch by trial: CheckBzip2 steps through the combinations of
 * pairs, rebuilds the compressed bytes for each, and Holds decompresses and checks them. It goes
 * on after a first match, since a second one makes the answer ambiguous. The caller's allowance
 * can end the search early.
 */
#include "repair/formats/zip/bzip2_check.h"

#include <bzlib.h>
#include <zlib.h>

#include "repair/checksums/cr_placement_search.h"
#include "repair/plain/crlf_pairs.h"

namespace quelvara::zip {
namespace {

// Whether `data` decompresses to exactly `size` bytes with CRC-32 `crc`.
bool Holds(std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& out, std::uint32_t crc, std::uint64_t size) {
  // One spare byte makes data that decompresses to more than `size` fail on its length or on a
  // full buffer, not pass cut short.
  out.resize(static_cast<std::size_t>(size) + 1);
  unsigned int length = static_cast<unsigned int>(out.size());
  const int rc = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &length,
                                            reinterpret_cast<char*>(data.data()),
                                            static_cast<unsigned int>(data.size()), 0, 0);
  return rc == BZ_OK && length == size &&
         static_cast<std::uint32_t>(crc32_z(0, out.data(), length)) == crc;
}

}  // namespace

Bzip2Verdict CheckBzip2(std::span<const std::uint8_t> d, std::span<const std::size_t> pairs, std::size_t from,
                        const archive::StretchEnd& s, std::uint32_t crc, std::uint64_t size,
                        archive::InflateAllowance& allowance, std::vector<std::size_t>& kept) {
  // Keeps `size` + 1 within the unsigned int that libbz2 takes.
  if (size > 0xFFFFFFFEu) return Bzip2Verdict::kTooMany;
  // A last pair that must be kept is no choice, so it leaves both counts: with 5 pairs inside, 2
  // genuine and the last kept, 1 is chosen among 4.
  const std::size_t free = s.inside - (s.lastKept ? 1 : 0);
  const std::size_t choose = static_cast<std::size_t>(s.genuine) - (s.lastKept ? 1 : 0);
  if (checksums::CappedBinomial(static_cast<std::int64_t>(free), static_cast<std::int64_t>(choose),
                                kMaxBzip2Placements) > kMaxBzip2Placements) {
    return Bzip2Verdict::kTooMany;
  }
  // Each choice of `choose` among the first `free` pairs, in order.
  std::vector<std::size_t> pick(choose);
  for (std::size_t i = 0; i < choose; ++i) pick[i] = i;
  std::vector<std::uint8_t> data, out;
  int found = 0;
  while (true) {
    std::vector<std::size_t> placement;
    for (std::size_t i : pick) placement.push_back(pairs[s.first + i]);
    if (s.lastKept) placement.push_back(pairs[s.first + s.inside - 1]);
    data.clear();
    AppendKeepingCrs(d, from, s.end, placement, data);
    allowance.Spend(static_cast<std::int64_t>(data.size() + size));
    // `kept` may already hold an earlier match here, so it counts only with kOne.
    if (allowance.Exhausted()) return Bzip2Verdict::kTooMany;
    if (Holds(data, out, crc, size)) {
      if (++found > 1) return Bzip2Verdict::kMany;
      kept = placement;
    }
    // The next choice.
    std::size_t i = choose;
    while (i > 0 && pick[i - 1] == free - choose + i - 1) --i;
    if (i == 0) break;
    // With 2 chosen of 4, {0, 3} has its 3 at the limit, so the 0 moves to 1 and the rest follow
    // it: {1, 2}.
    ++pick[i - 1];
    for (std::size_t k = i; k < choose; ++k) pick[k] = pick[k - 1] + 1;
  }
  return found == 1 ? Bzip2Verdict::kOne : Bzip2Verdict::kNone;
}

}  // namespace quelvara::zip
