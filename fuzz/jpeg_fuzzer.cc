// libFuzzer target for the JPEG restorer. The input is restored as it is,
// after each of the two damages, and with a count of genuine CRs given.
// When the input is a sound baseline JPEG (the strict walk passes every
// scan to EOI), its doubled damage must come back as the input itself.
#include <cstddef>
#include <cstdint>

#include "fuzz/picture_fuzz_checks.h"
#include "repair/formats/jpeg/baseline_check.h"
#include "repair/formats/jpeg/jpeg_restore.h"

using quelvara::fuzzing::Bytes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelvara;
  const Bytes input(data, data + size);
  fuzzing::CheckEveryDamage(input, [](const Bytes& b, std::int64_t given) { return RestoreJpeg(b, given); });
  if (LooksLikeJpeg(input) && jpeg::CheckBaseline(input, 0).check == jpeg::Check::kClean) {
    // Sound up to EOI; the bytes after it get the plain repair either way.
    const PictureRestoration r = RestoreJpeg(testing::pictures::DamageDoubling(input), -1);
    CHECK(r.recognised && r.complete);
    CHECK(r.bytes == input);
  }
  return 0;
}
