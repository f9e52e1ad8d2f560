// libFuzzer target for the FLAC restorer, with the picture restorers as
// hooks. The input is restored as it is and after each of the two damages:
// the copy must be the input less some CRs that stood before an LF, and
// the summary's counts must agree with it.
#include <cstddef>
#include <cstdint>

#include "fuzz/ogg_fuzz_checks.h"
#include "repair/formats/flac/flac_restore.h"
#include "repair/formats/jpeg/jpeg_restore.h"
#include "repair/formats/png/png_restore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelvara;
  const fuzzing::Bytes input(data, data + size);
  const FlacRestoreHooks hooks{RestorePng, RestoreJpeg};
  // The stream marker is the one stretch no part counts.
  fuzzing::CheckUnitsEveryDamage(input, 4, [&](const fuzzing::Bytes& b, RestorationSummary* s) {
    return RestoreFlac(b, hooks, s);
  });
  return 0;
}
