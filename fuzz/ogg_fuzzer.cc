// libFuzzer target for the Ogg restorer. The input is restored as it is and
// after each of the two damages: the copy must be the input less some CRs
// that stood before an LF, and the summary's counts must agree with it.
// When the input is a whole, sound Ogg stream (every page's CRC right, to
// the end), its doubled damage must come back as the input itself.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/picture_fuzz_checks.h"
#include "fuzz/ogg_fuzz_checks.h"
#include "repair/checksums/msb_crc.h"
#include "repair/formats/ogg/ogg_restore.h"

namespace {

using quelvara::fuzzing::Bytes;

bool IsSoundOgg(const Bytes& b) {
  std::size_t at = 0;
  while (at < b.size()) {
    if (b.size() - at < 27 || std::memcmp(b.data() + at, "OggS", 4) != 0 || b[at + 4] != 0) return false;
    const std::size_t segments = b[at + 26];
    if (b.size() - at < 27 + segments) return false;
    std::size_t length = 27 + segments;
    for (std::size_t i = 0; i < segments; ++i) length += b[at + 27 + i];
    if (b.size() - at < length) return false;
    Bytes page(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + length));
    const std::uint32_t stored = std::uint32_t{page[22]} | (std::uint32_t{page[23]} << 8) |
                                 (std::uint32_t{page[24]} << 16) | (std::uint32_t{page[25]} << 24);
    std::memset(page.data() + 22, 0, 4);
    if (quelvara::checksums::OggCrc32().Of(page.data(), page.size()) != stored) return false;
    at += length;
  }
  return !b.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelvara;
  const Bytes input(data, data + size);
  fuzzing::CheckUnitsEveryDamage(input, 0, [](const Bytes& b, RestorationSummary* s) { return RestoreOgg(b, s); });
  if (IsSoundOgg(input)) {
    RestorationSummary s;
    CHECK(RestoreOgg(testing::pictures::DamageDoubling(input), &s) == input);
    CHECK(s.AllCertain());
  }
  return 0;
}
