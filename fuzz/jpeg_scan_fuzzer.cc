// libFuzzer target for the JPEG restorer's own decoder: a whole picture
// walked segment by segment and every scan decoded bit for bit. It must
// never read out of bounds, and its verdict must not change when asked
// twice (the walk keeps no state between pictures), nor when a progressive
// picture's coefficients are kept as the restorer keeps them for ranking.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "repair/formats/jpeg/picture_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelvara::jpeg;
  const std::span<const std::uint8_t> bytes(data, size);
  // As many blocks as the restorer allows for an input of this size.
  const std::int64_t maxBlocks = 2 * static_cast<std::int64_t>(size) + (1 << 16);
  const PictureCheck first = CheckPicture(bytes, maxBlocks);
  if (CheckPicture(bytes, maxBlocks) != first) {
    std::fprintf(stderr, "the verdict changed\n");
    std::abort();
  }
  // Coefficients kept within the restorer's bound for them.
  const std::int64_t coefficientBlocks = static_cast<std::int64_t>(size) / 2 + (1 << 16);
  if (CheckPicture(bytes, coefficientBlocks, true) != CheckPicture(bytes, coefficientBlocks)) {
    std::fprintf(stderr, "keeping the coefficients changed the verdict\n");
    std::abort();
  }
  return 0;
}
