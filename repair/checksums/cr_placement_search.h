// Settles which CR LF pairs of a damaged stretch keep their CR so that a
// CRC-32 holds. The conversion put a CR before every LF; of the pairs in
// the stretch, `genuine` had their CR before it and the others did not. The
// search finds every choice of that many CRs among the candidate pairs whose
// CRC-32 (over a prefix, then the stretch as the choice restores it) is one
// of the targets.
//
// With the message's length fixed, its CRC is the XOR of one term per piece
// between candidate pairs (crc32_terms.h), and each piece's term depends only
// on how many genuine CRs stand after it. The terms are tabled once, for
// every piece and count, so each choice costs a few XORs.
#ifndef QUELVARA_REPAIR_CHECKSUMS_CR_PLACEMENT_SEARCH_H_
#define QUELVARA_REPAIR_CHECKSUMS_CR_PLACEMENT_SEARCH_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quelvara::checksums {

struct CrPlacementQuery {
  // The damaged bytes, and the positions of the CRs of all their CR LF
  // pairs, ascending.
  std::span<const std::uint8_t> bytes;
  std::span<const std::size_t> pairs;
  // What the CRC covers before the stretch, as it stands.
  std::span<const std::uint8_t> prefix;
  // The stretch: bytes[from, to).
  std::size_t from = 0;
  std::size_t to = 0;
  // The CR positions of the pairs that may keep their CR, ascending, all in
  // the stretch. Every other pair's CR in the stretch is dropped.
  std::span<const std::size_t> candidates;
  // Whether the candidates are every pair in the stretch (the common case,
  // which needs no pass over the others).
  bool candidatesAreEveryPair = true;
  // How many candidates keep their CR; with `lastKept`, the last candidate
  // is one of them.
  std::uint64_t genuine = 0;
  bool lastKept = false;
  // The CRC-32 values a choice may give.
  std::span<const std::uint32_t> targets;
};

// Choices found are kept up to this many.
constexpr std::size_t kMaxCrPlacementsFound = 64;

// Appends to `found` each choice whose CRC-32 is a target: the positions of
// the CRs kept, ascending, then that CRC-32 as the last element.
void FindCrPlacements(const CrPlacementQuery& query, std::vector<std::vector<std::size_t>>& found);

// The number of ways to choose k of n, or cap + 1 where it is above `cap`
// (below 2^25); what FindCrPlacements costs, in choices tried.
std::int64_t CappedBinomial(std::int64_t n, std::int64_t k, std::int64_t cap);

}  // namespace quelvara::checksums

#endif  // QUELVARA_REPAIR_CHECKSUMS_CR_PLACEMENT_SEARCH_H_
