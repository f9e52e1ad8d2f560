// The two bytes the damage is about.
#ifndef QUELVARA_REPAIR_PLAIN_CRLF_H_
#define QUELVARA_REPAIR_PLAIN_CRLF_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quelvara {

constexpr std::uint8_t kCR = 0x0D;  // carriage return
constexpr std::uint8_t kLF = 0x0A;  // line feed

// Whether bytes[i], bytes[i + 1] are a CR LF pair.
inline bool IsCrLfAt(std::span<const std::uint8_t> bytes, std::size_t i) {
  return i + 1 < bytes.size() && bytes[i] == kCR && bytes[i + 1] == kLF;
}

// The plain repair of bytes[from, to): appends each byte but the CR of a
// CR LF pair (a pair is judged on the whole of `bytes`, so a CR at to - 1
// before an LF at `to` is left out too).
inline void AppendWithoutPairCrs(std::span<const std::uint8_t> bytes, std::size_t from,
                                 std::size_t to, std::vector<std::uint8_t>& out) {
  for (std::size_t i = from; i < to; ++i) {
    if (!IsCrLfAt(bytes, i)) out.push_back(bytes[i]);
  }
}

// The CR LF pairs of a whole input (the CRs the plain repair takes out),
// and how many of them follow another CR (the CR CR LF runs that doubled
// CRs make of an original CR LF).
struct PairCounts {
  std::int64_t pairs = 0;
  std::int64_t doubledRuns = 0;
};

inline PairCounts CountPairs(std::span<const std::uint8_t> bytes) {
  PairCounts counts;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] != kCR || bytes[i + 1] != kLF) continue;
    ++counts.pairs;
    if (i > 0 && bytes[i - 1] == kCR) ++counts.doubledRuns;
  }
  return counts;
}

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_PLAIN_CRLF_H_
