#include "repair/checksums/cr_placement_search.h"

#include <zlib.h>

#include <algorithm>

#include "repair/checksums/crc32_terms.h"

namespace quelvara::checksums {
namespace {

constexpr std::uint8_t kCarriageReturn = 0x0D;

// The linear term of bytes[from, to) with every pair's CR dropped, and the
// number of bytes that leaves.
std::uint32_t TermWithoutPairCrs(const CrPlacementQuery& query, std::size_t from, std::size_t to,
                                 std::size_t& size) {
  const auto& pairs = query.pairs;
  std::uint32_t term = 0;
  size = 0;
  std::size_t at = from;
  for (std::size_t i = static_cast<std::size_t>(std::lower_bound(pairs.begin(), pairs.end(), from) - pairs.begin());
       at < to; ++i) {
    const std::size_t c = i < pairs.size() && pairs[i] < to ? pairs[i] : to;
    term = MultiplyTerms(BytePowerTerm(c - at), term) ^ LinearCrc32(query.bytes.data() + at, c - at);
    size += c - at;
    at = c == to ? to : c + 1;
  }
  return term;
}

bool IsTarget(const CrPlacementQuery& query, std::uint32_t crc) {
  return std::find(query.targets.begin(), query.targets.end(), crc) != query.targets.end();
}

}  // namespace

void FindCrPlacements(const CrPlacementQuery& query, std::vector<std::vector<std::size_t>>& found) {
  const std::span<const std::size_t> candidates = query.candidates;
  const std::size_t m = candidates.size();
  const std::uint64_t g = query.genuine;
  const bool everyPair = query.candidatesAreEveryPair;
  const std::uint8_t* data = query.bytes.data();
  std::size_t plainSize = 0;
  if (!everyPair) TermWithoutPairCrs(query, query.from, query.to, plainSize);
  const std::uint64_t messageSize = everyPair ? query.prefix.size() + (query.to - query.from) - (m - g)
                                              : query.prefix.size() + plainSize + g;
  const std::uint32_t zeros = ZerosCrc32(messageSize);
  if (g == 0 && everyPair) {
    // The plain stretch: one CRC over the pieces between pairs.
    std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, query.prefix.data(), static_cast<uInt>(query.prefix.size())));
    std::size_t from = query.from;
    for (std::size_t j = 0; j < m; ++j) {
      const std::size_t c = candidates[j];
      crc = static_cast<std::uint32_t>(crc32(crc, data + from, static_cast<uInt>(c - from)));
      from = c + 1;
    }
    crc = static_cast<std::uint32_t>(crc32_z(crc, data + from, query.to - from));
    if (IsTarget(query, crc)) found.push_back({crc});
    return;
  }
  // Pieces: 0 is the prefix and the stretch before the first candidate, j >= 1
  // follows candidate j.
  std::vector<std::size_t> pieceStart(m + 1), pieceEnd(m + 1);
  pieceStart[0] = query.from;
  for (std::size_t j = 0; j < m; ++j) {
    pieceEnd[j] = candidates[j];
    pieceStart[j + 1] = candidates[j] + 1;
  }
  pieceEnd[m] = query.to;
  const std::size_t width = static_cast<std::size_t>(g) + 1;
  // pieces[j*width + t]: piece j's term with t genuine CRs after it;
  // crs[j*width + t]: the term of candidate j's CR, likewise.
  std::vector<std::uint32_t> pieces((m + 1) * width), crs((m + 1) * width);
  // Going back from the end, `power` is x^(8 * bytes after piece j).
  std::uint32_t power = kUnitTerm;
  const std::uint32_t crTerm = LinearCrc32(&kCarriageReturn, 1);
  for (std::size_t j = m + 1; j-- > 0;) {
    std::size_t length = pieceEnd[j] - pieceStart[j];
    std::uint32_t term = everyPair ? LinearCrc32(data + pieceStart[j], length)
                                   : TermWithoutPairCrs(query, pieceStart[j], pieceEnd[j], length);
    if (j == 0) {
      // The prefix comes before piece 0.
      term = MultiplyTerms(BytePowerTerm(length), LinearCrc32(query.prefix.data(), query.prefix.size())) ^ term;
    }
    std::uint32_t v = MultiplyTerms(power, term);
    for (std::size_t t = 0; t < width; ++t) {
      pieces[j * width + t] = v;
      v = ShiftTermOneByte(v);
    }
    power = MultiplyTerms(power, BytePowerTerm(length));
    if (j >= 1) {
      // Candidate j's CR stands right before piece j.
      std::uint32_t cr = MultiplyTerms(power, crTerm);
      for (std::size_t t = 0; t < width; ++t) {
        crs[j * width + t] = cr;
        cr = ShiftTermOneByte(cr);
      }
    }
  }
  // skippedUpTo[j*width + t]: XOR of pieces[1..j] at t, for when no more CRs
  // are chosen.
  std::vector<std::uint32_t> skippedUpTo((m + 1) * width, 0);
  for (std::size_t j = 1; j <= m; ++j) {
    for (std::size_t t = 0; t < width; ++t) {
      skippedUpTo[j * width + t] = skippedUpTo[(j - 1) * width + t] ^ pieces[j * width + t];
    }
  }
  const std::uint32_t constant = zeros ^ pieces[0 * width + g];
  std::vector<std::size_t> chosen;
  // Chooses the next genuine CR at or before candidate j, from the last back.
  auto choose = [&](auto&& self, std::size_t j, std::size_t t, std::uint32_t acc) -> void {
    if (t == g) {
      const std::uint32_t crc = acc ^ skippedUpTo[j * width + t] ^ constant;
      if (IsTarget(query, crc) && found.size() < kMaxCrPlacementsFound) {
        std::vector<std::size_t> placement;
        for (std::size_t i = chosen.size(); i-- > 0;) placement.push_back(candidates[chosen[i] - 1]);
        placement.push_back(crc);
        found.push_back(std::move(placement));
      }
      return;
    }
    const std::size_t left = static_cast<std::size_t>(g) - t;
    std::uint32_t skipped = acc;
    for (std::size_t i = j; i >= left && i >= 1; --i) {
      chosen.push_back(i);
      self(self, i - 1, t + 1, skipped ^ pieces[i * width + t] ^ crs[i * width + t]);
      chosen.pop_back();
      if (query.lastKept && t == 0) break;  // the last candidate must be chosen
      skipped ^= pieces[i * width + t];
    }
  };
  choose(choose, m, 0, 0);
}

std::int64_t CappedBinomial(std::int64_t n, std::int64_t k, std::int64_t cap) {
  if (k < 0 || k > n) return 0;
  k = std::min(k, n - k);
  // r * (n - k + i) stays below 2^63 while r <= cap < 2^25 and n < 2^38.
  std::int64_t r = 1;
  for (std::int64_t i = 1; i <= k; ++i) {
    if (n - k + i > (std::int64_t{1} << 37)) return cap + 1;
    r = r * (n - k + i) / i;
    if (r > cap) return cap + 1;
  }
  return r;
}

}  // namespace quelvara::checksums
