// Settles which CR LF pairs of a damaged stretch keep their CR so that an
// MSB-first CRC (msb_crc.h) over a restored prefix and the stretch comes
// out at a target. The terms of the pieces between pairs are tabled once
// for every count of kept CRs after them (up to a most), so one choice
// costs a few XORs and one table serves every count of genuine CRs, which
// a unit of unknown restored length (a FLAC frame) must try in turn.
#ifndef QUELVARA_REPAIR_CHECKSUMS_MSB_CRC_PLACEMENT_H_
#define QUELVARA_REPAIR_CHECKSUMS_MSB_CRC_PLACEMENT_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "repair/checksums/msb_crc.h"

namespace quelvara::checksums {

struct MsbCrcPlacement {
  // Choices whose CRC is the target, counted up to the most asked for (2
  // unless told: a second one makes the stretch ambiguous).
  int found = 0;
  // The CR positions kept by the first choice found, ascending.
  std::vector<std::size_t> kept;
  // Those of every choice found, in the order found.
  std::vector<std::vector<std::size_t>> all;
  // Choices tried, and whether the search stopped at its allowance before
  // trying them all.
  std::int64_t tried = 0;
  bool exhausted = false;
};

// The CRC over `prefixCrc` (the register after a prefix) and bytes[from, to)
// with the CR of every CR LF pair inside dropped: the choice that keeps none,
// without the tables.
std::uint32_t CrcWithoutPairCrs(const MsbCrc& crc, std::uint32_t prefixCrc,
                                std::span<const std::uint8_t> bytes, std::size_t from, std::size_t to);

class MsbCrcPlacements {
 public:
  // The stretch bytes[from, to) after the restored `prefix`; `pairs` are the
  // CR positions of the stretch's CR LF pairs (LF inside the stretch too),
  // ascending. Counts of kept CRs up to `mostGenuine` may be asked.
  MsbCrcPlacements(const MsbCrc& crc, std::span<const std::uint8_t> prefix,
                   std::span<const std::uint8_t> bytes, std::size_t from, std::size_t to,
                   std::span<const std::size_t> pairs, std::size_t mostGenuine);

  // The choices of `genuine` pairs that keep their CR whose CRC is `target`,
  // trying at most `allowance` of them and stopping at the `most`-th found.
  MsbCrcPlacement Find(std::size_t genuine, std::uint32_t target, std::int64_t allowance,
                       int most = 2) const;

  std::size_t pairCount() const { return pairs_.size(); }

 private:
  std::vector<std::size_t> pairs_;
  std::size_t width_;
  // pieces_[j * width_ + t]: the term of piece j (piece 0 with the prefix,
  // piece j >= 1 from candidate j's LF on) with t kept CRs after it;
  // crs_[j * width_ + t]: the term of candidate j's CR likewise.
  std::vector<std::uint32_t> pieces_;
  std::vector<std::uint32_t> crs_;
};

}  // namespace quelvara::checksums

#endif  // QUELVARA_REPAIR_CHECKSUMS_MSB_CRC_PLACEMENT_H_
