// Checks shared by the gzip and ZIP restorer fuzz targets.
#ifndef QUELVARA_FUZZ_ARCHIVE_FUZZ_CHECKS_H_
#define QUELVARA_FUZZ_ARCHIVE_FUZZ_CHECKS_H_

#include <cstdio>
#include <cstdlib>

#include "repair/restoration/restoration_summary.h"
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
// its sizes and pairs counted, every tally adding up, nothing certain that
// a fallback left to the plain repair.
template <typename Restore>
void CheckArchiveRestoration(const Bytes& input, Restore restore) {
  RestorationSummary s;
  const Bytes copy = restore(input, &s);
  CHECK(testing::pictures::IsInputLessSomeCrs(input, copy));
  const Bytes plain = testing::pictures::PlainRepair(input);
  CHECK(s.inputSize == static_cast<std::int64_t>(input.size()));
  CHECK(s.pairs == static_cast<std::int64_t>(testing::pictures::CountCrLf(input)));
  CHECK(s.plainSize == static_cast<std::int64_t>(plain.size()));
  CHECK(s.outputSize == static_cast<std::int64_t>(copy.size()));
  CHECK(s.crsRestored == s.outputSize - s.plainSize && s.crsRestored >= 0 && s.crsRestored <= s.pairs);
  for (const SummaryPart& part : s.parts) {
    CHECK(part.tally.count == part.tally.certain + part.tally.guessed);
    CHECK(part.tally.certain >= 0 && part.tally.guessed >= 0 && part.tally.bytes >= 0);
  }
  if (s.fellBack || !s.recognised) CHECK(copy == plain);
  if (s.pairs == 0) CHECK(copy == input);
}

// The checks on `input` as it is and after each of the two damages.
template <typename Restore>
void CheckEveryArchiveDamage(const Bytes& input, Restore restore) {
  CheckArchiveRestoration(input, restore);
  CheckArchiveRestoration(testing::pictures::DamageLeavingCrLf(input), restore);
  CheckArchiveRestoration(testing::pictures::DamageDoubling(input), restore);
}

}  // namespace quelvara::fuzzing

#endif  // QUELVARA_FUZZ_ARCHIVE_FUZZ_CHECKS_H_
