#include "repair/formats/png/png_fields.h"

#include <algorithm>

#include "repair/plain/crlf.h"

namespace quelvara::png {
namespace {

void ReadFrom(std::span<const std::uint8_t> d, std::size_t at, std::size_t size, std::size_t lettersFrom,
              FieldReading& partial, std::size_t filled, std::vector<FieldReading>& out) {
  if (out.size() >= kMaxFieldReadings) return;
  if (filled > lettersFrom && !IsLetter(partial.bytes[filled - 1])) return;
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
    ReadFrom(d, at + 1, size, lettersFrom, kept, filled + 1, out);
    // The CR dropped: the LF is this byte.
    partial.bytes[filled] = kLF;
    ReadFrom(d, at + 2, size, lettersFrom, partial, filled + 1, out);
    return;
  }
  partial.bytes[filled] = d[at];
  ReadFrom(d, at + 1, size, lettersFrom, partial, filled + 1, out);
}

}  // namespace

std::vector<FieldReading> ReadField(std::span<const std::uint8_t> damaged, std::size_t at,
                                    std::size_t size, std::size_t lettersFrom) {
  std::vector<FieldReading> out;
  FieldReading partial;
  ReadFrom(damaged, at, size, lettersFrom, partial, 0, out);
  return out;
}

bool ReadImageRows(std::span<const std::uint8_t> damaged, std::size_t dataStart,
                   const std::vector<std::size_t>& genuine, ImageRows& rows) {
  std::uint8_t h[13];
  std::size_t n = 0;
  for (std::size_t i = dataStart; n < 13 && i < damaged.size(); ++i) {
    if (IsCrLfAt(damaged, i) && !std::binary_search(genuine.begin(), genuine.end(), i)) continue;
    h[n++] = damaged[i];
  }
  // Samples per pixel of each colour type (0 where there is none).
  static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
  if (n != 13) return false;
  const std::uint64_t width = BigEndian32(h), height = BigEndian32(h + 4);
  const int channels = h[9] <= 6 ? kChannels[h[9]] : 0;
  if (channels == 0 || h[12] != 0 || width == 0 || width >= (1u << 24)) return false;
  rows.rowBytes = static_cast<std::size_t>((width * channels * h[8] + 7) / 8);
  rows.height = height;
  return true;
}

}  // namespace quelvara::png
