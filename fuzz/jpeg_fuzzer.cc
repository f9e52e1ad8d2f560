// libFuzzer target for the JPEG restorer. The input is restored as it is,
// after each of the two damages, and with a count of genuine CRs given:
// the copy is the input less some CRs that stood before an LF, and the
// counts add up. When the input is a sound JPEG (every scan decodes
// exactly to EOI), a copy of its damaged forms that differs from it must
// not be counted certain, with the count given or not.
#include <cstddef>
#include <cstdint>

#include "fuzz/picture_fuzz_checks.h"
#include "repair/formats/jpeg/jpeg_restore.h"
#include "repair/formats/jpeg/picture_check.h"
#include "repair/restoration/picture_summary.h"

using quelvara::fuzzing::Bytes;

namespace {

void CheckChoices(const quelvara::PictureRestoration& r) {
  CHECK(r.choicesByChecks >= 0 && r.choicesByRanking >= 0 && r.choicesGuessed >= 0);
  CHECK(r.choicesByChecks + r.choicesByRanking + r.choicesGuessed <= r.pairs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelvara;
  const Bytes input(data, data + size);
  fuzzing::CheckEveryDamage(input, [](const Bytes& b, std::int64_t given) {
    PictureRestoration r = RestoreJpeg(b, given);
    CheckChoices(r);
    return r;
  });
  if (LooksLikeJpeg(input) && jpeg::CheckPicture(input, 1 << 20) == jpeg::PictureCheck::kSound) {
    for (const Bytes& damaged : {testing::pictures::DamageDoubling(input), testing::pictures::DamageLeavingCrLf(input)}) {
      const PictureRestoration r = RestoreJpeg(damaged, -1);
      CHECK(r.recognised && r.complete);
      if (r.bytes != input) {
        CHECK(!SummarizePicture("jpeg", "segments", r, damaged).AllCertain());
      }
    }
    // The same with the count a container would give: the CR LF pairs of
    // the original, all of which the left-alone damage keeps.
    const Bytes leftAlone = testing::pictures::DamageLeavingCrLf(input);
    const PictureRestoration counted =
        RestoreJpeg(leftAlone, static_cast<std::int64_t>(testing::pictures::CountCrLf(input)));
    CHECK(counted.recognised && counted.complete);
    if (counted.bytes != input) {
      CHECK(!SummarizePicture("jpeg", "segments", counted, leftAlone).AllCertain());
    }
  }
  return 0;
}
