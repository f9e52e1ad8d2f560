// The two bytes the damage is about.
#ifndef QUELVARA_REPAIR_CRLF_H_
#define QUELVARA_REPAIR_CRLF_H_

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

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_CRLF_H_
