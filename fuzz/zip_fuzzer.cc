// libFuzzer target for the ZIP restorer. The input is restored as it is
// and after each of the two damages; the checks are those of every
// archive restoration (fuzz/archive_fuzz_checks.h). An input the restorer
// reads as a whole archive, every entry certain with no CR given back and
// no pair in it, must come back unchanged after the doubling damage too.
#include <cstddef>
#include <cstdint>

#include "fuzz/archive_fuzz_checks.h"
#include "repair/formats/zip/zip_restore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelvara;
  using fuzzing::Bytes;
  const Bytes input(data, data + size);
  const auto restore = [](const Bytes& b, RestorationSummary* s) { return RestoreZip(b, s); };
  fuzzing::CheckEveryArchiveDamage(input, restore);
  RestorationSummary s;
  restore(input, &s);
  if (s.recognised && !s.fellBack && s.AllCertain() && s.Part("entries").count > 0 && s.pairs == 0 &&
      s.Part(kLostStretches).count == 0) {
    RestorationSummary doubled;
    CHECK(restore(testing::pictures::DamageDoubling(input), &doubled) == input);
  }
  return 0;
}
