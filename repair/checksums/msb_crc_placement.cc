#include "repair/checksums/msb_crc_placement.h"

#include <algorithm>

namespace quelvara::checksums {

std::uint32_t CrcWithoutPairCrs(const MsbCrc& crc, std::uint32_t prefixCrc,
                                std::span<const std::uint8_t> bytes, std::size_t from, std::size_t to) {
  std::uint32_t c = prefixCrc;
  for (std::size_t i = from; i < to; ++i) {
    if (bytes[i] == 0x0D && i + 1 < to && bytes[i + 1] == 0x0A) continue;
    c = crc.UpdateByte(c, bytes[i]);
  }
  return c;
}

MsbCrcPlacements::MsbCrcPlacements(const MsbCrc& crc, std::span<const std::uint8_t> prefix,
                                   std::span<const std::uint8_t> bytes, std::size_t from,
                                   std::size_t to, std::span<const std::size_t> pairs,
                                   std::size_t mostGenuine)
    : pairs_(pairs.begin(), pairs.end()) {
  const std::size_t m = pairs_.size();
  width_ = std::min(mostGenuine, m) + 1;
  pieces_.assign((m + 1) * width_, 0);
  crs_.assign((m + 1) * width_, 0);
  // From the end back, `power` is x^(8 * piece bytes after piece j).
  std::uint32_t power = crc.one();
  const std::uint8_t cr = 0x0D;
  const std::uint32_t crTerm = crc.Of(&cr, 1);
  for (std::size_t j = m + 1; j-- > 0;) {
    const std::size_t start = j == 0 ? from : pairs_[j - 1] + 1;
    const std::size_t end = j == m ? to : pairs_[j];
    std::uint32_t term = crc.Update(j == 0 ? crc.Of(prefix.data(), prefix.size()) : 0,
                                    bytes.data() + start, end - start);
    std::uint32_t v = crc.Multiply(term, power);
    for (std::size_t t = 0; t < width_; ++t) {
      pieces_[j * width_ + t] = v;
      v = crc.ShiftOneByte(v);
    }
    power = crc.Multiply(power, crc.BytePower(end - start));
    if (j >= 1) {
      std::uint32_t c = crc.Multiply(crTerm, power);
      for (std::size_t t = 0; t < width_; ++t) {
        crs_[j * width_ + t] = c;
        c = crc.ShiftOneByte(c);
      }
    }
  }
}

MsbCrcPlacement MsbCrcPlacements::Find(std::size_t genuine, std::uint32_t target,
                                       std::int64_t allowance, int most) const {
  MsbCrcPlacement result;
  const std::size_t m = pairs_.size();
  const std::size_t g = genuine;
  if (g >= width_ || g > m) return result;
  const std::size_t w = width_;
  // lowAtG[j]: the XOR of pieces 0..j-1 with g CRs after them, for when
  // every candidate up to j is dropped.
  std::vector<std::uint32_t> lowAtG(m + 2, 0);
  for (std::size_t j = 0; j <= m; ++j) lowAtG[j + 1] = lowAtG[j] ^ pieces_[j * w + g];
  std::vector<std::size_t> chosen;
  // Candidates 1..j undecided, t kept after them, `acc` the terms of
  // everything after candidate j (piece j included).
  auto search = [&](auto&& self, std::size_t j, std::size_t t, std::uint32_t acc) -> void {
    if (result.found >= most || result.exhausted) return;
    if (t == g) {
      if (++result.tried > allowance) {
        result.exhausted = true;
        return;
      }
      if ((acc ^ lowAtG[j]) == target) {
        result.all.emplace_back(chosen.rbegin(), chosen.rend());
        if (result.found++ == 0) result.kept = result.all.back();
      }
      return;
    }
    // The next CR kept is candidate i; those between it and j are dropped.
    std::uint32_t running = acc;
    if (t + 1 == g) {
      // The last CR to keep: each choice of it is a leaf, tried in place.
      for (std::size_t i = j; i >= 1; --i) {
        if (++result.tried > allowance) {
          result.exhausted = true;
          return;
        }
        if ((running ^ crs_[i * w + t] ^ pieces_[(i - 1) * w + g] ^ lowAtG[i - 1]) == target) {
          chosen.push_back(pairs_[i - 1]);
          result.all.emplace_back(chosen.rbegin(), chosen.rend());
          chosen.pop_back();
          if (result.found++ == 0) result.kept = result.all.back();
          if (result.found >= most) return;
        }
        running ^= pieces_[(i - 1) * w + t];
      }
      return;
    }
    for (std::size_t i = j; i >= g - t && i >= 1; --i) {
      chosen.push_back(pairs_[i - 1]);
      self(self, i - 1, t + 1, running ^ crs_[i * w + t] ^ pieces_[(i - 1) * w + t + 1]);
      chosen.pop_back();
      if (result.found >= most || result.exhausted) return;
      running ^= pieces_[(i - 1) * w + t];
    }
  };
  search(search, m, 0, pieces_[m * w + 0]);
  return result;
}

}  // namespace quelvara::checksums
