// Checks shared by the PNG and JPEG restorer fuzz targets.
#ifndef QUELVARA_FUZZ_PICTURE_FUZZ_CHECKS_H_
#define QUELVARA_FUZZ_PICTURE_FUZZ_CHECKS_H_

#include <cstdio>
#include <cstdlib>

#include "repair/restoration/picture_restoration.h"
#include "repair/testing/picture_fixtures.h"

#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #condition);  \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace quelvara::fuzzing {

using testing::pictures::Bytes;

// What every restoration must keep: the input less some CRs before LFs,
// the pairs counted, the restored CRs counted, the units added up.
template <typename Restore>
void CheckRestoration(const Bytes& input, std::int64_t given, Restore restore) {
  const PictureRestoration r = restore(input, given);
  CHECK(testing::pictures::IsInputLessSomeCrs(input, r.bytes));
  const Bytes plain = testing::pictures::PlainRepair(input);
  CHECK(r.bytes.size() == plain.size() + static_cast<std::size_t>(r.crsRestored));
  CHECK(r.unitsCertain >= 0 && r.unitsGuessed >= 0);
  if (!r.recognised) {
    CHECK(r.bytes == plain);
    return;
  }
  CHECK(r.pairs == static_cast<std::int64_t>(testing::pictures::CountCrLf(input)));
  CHECK(r.crsRestored <= r.pairs);
  if (given >= 0) CHECK(r.matchesGivenCount == (r.crsRestored == given));
}

// The checks on `input` as it is, after the damage that leaves its CR LF
// pairs alone (with their count given) and after the doubling one.
template <typename Restore>
void CheckEveryDamage(const Bytes& input, Restore restore) {
  CheckRestoration(input, -1, restore);
  const Bytes leftAlone = testing::pictures::DamageLeavingCrLf(input);
  CheckRestoration(leftAlone, static_cast<std::int64_t>(testing::pictures::CountCrLf(input)), restore);
  CheckRestoration(testing::pictures::DamageDoubling(input), -1, restore);
}

}  // namespace quelvara::fuzzing

#endif  // QUELVARA_FUZZ_PICTURE_FUZZ_CHECKS_H_
