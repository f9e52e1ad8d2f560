// libFuzzer target for the PNG restorer. The input is restored as it is,
// after each of the two damages, and with a count of genuine CRs given.
// When the input is a whole, sound PNG (every chunk's CRC right, up to
// IEND), its doubled damage must come back as the input itself: the plain
// repair is exact there and every chunk shows it.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/picture_fuzz_checks.h"
#include "repair/formats/png/png_restore.h"

namespace {

using quelvara::fuzzing::Bytes;

bool IsSoundPng(const Bytes& b) {
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() < 8 || std::memcmp(b.data(), kSignature, 8) != 0) return false;
  std::size_t at = 8;
  while (at + 12 <= b.size()) {
    const std::uint32_t length = (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
                                 (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
    if (length > 0x7FFFFFFFu || length > b.size() - at - 12) return false;
    for (int i = 4; i < 8; ++i) {
      const std::uint8_t c = b[at + i];
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    }
    const uLong crc = crc32(0, b.data() + at + 4, length + 4);
    const std::size_t c = at + 8 + length;
    const std::uint32_t stored = (std::uint32_t{b[c]} << 24) | (std::uint32_t{b[c + 1]} << 16) |
                                 (std::uint32_t{b[c + 2]} << 8) | b[c + 3];
    if (crc != stored) return false;
    if (std::memcmp(b.data() + at + 4, "IEND", 4) == 0) return c + 4 == b.size();
    at = c + 4;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelvara;
  const Bytes input(data, data + size);
  fuzzing::CheckEveryDamage(input, [](const Bytes& b, std::int64_t given) { return RestorePng(b, given); });
  if (IsSoundPng(input)) {
    const PictureRestoration r = RestorePng(testing::pictures::DamageDoubling(input), -1);
    CHECK(r.recognised && r.complete);
    CHECK(r.bytes == input);
  }
  return 0;
}
