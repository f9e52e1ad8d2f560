/*
 * Works out the row layout of the image data from an IHDR as it would read once restored.
 */
#include "repair/formats/png/png_fields.h"

#include <algorithm>

#include "repair/plain/crlf.h"
#include "repair/plain/crlf_pairs.h"

namespace quelvara::png {

bool ReadImageRows(std::span<const std::uint8_t> damaged, std::size_t dataStart,
                   const std::vector<std::size_t>& genuine, ImageRows& rows) {
  std::uint8_t h[13];
  std::size_t n = 0;
  for (std::size_t i = dataStart; n < 13 && i < damaged.size(); ++i) {
    // The binary search relies on genuine being ascending; a dropped CR does not count towards the
    // 13 bytes.
    if (IsCrLfAt(damaged, i) && !std::binary_search(genuine.begin(), genuine.end(), i)) continue;
    h[n++] = damaged[i];
  }
  // Samples per pixel of each colour type (0 where there is none).
  static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
  if (n != 13) return false;
  const std::uint64_t width = ReadBigEndian32(h), height = ReadBigEndian32(h + 4);
  const int channels = h[9] <= 6 ? kChannels[h[9]] : 0;
  if (channels == 0 || h[12] != 0 || width == 0 || width >= (1u << 24)) return false;
  // Bits are rounded up to whole bytes: 5 pixels of 1 channel at 1 bit give (5 + 7) / 8 = 1.
  rows.rowBytes = static_cast<std::size_t>((width * channels * h[8] + 7) / 8);
  rows.height = height;
  return true;
}

}  // namespace quelvara::png
