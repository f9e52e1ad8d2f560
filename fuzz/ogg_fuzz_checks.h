// Checks shared by the Ogg and FLAC restorer fuzz targets (CHECK comes from
// picture_fuzz_checks.h).
#ifndef QUELVARA_FUZZ_OGG_FUZZ_CHECKS_H_
#define QUELVARA_FUZZ_OGG_FUZZ_CHECKS_H_

#include "fuzz/picture_fuzz_checks.h"
#include "repair/restoration/restoration_summary.h"

namespace quelvara::fuzzing {

// What every restoration of a whole file must keep: the input less some
// CRs before LFs, the summary's sizes and counts agreeing with the copy,
// every kind's units adding up, and the parts covering the copy but for
// `uncovered` bytes at most (a stream marker no part counts).
template <typename Restore>
void CheckUnits(const Bytes& input, std::int64_t uncovered, Restore restore) {
  RestorationSummary s;
  const Bytes copy = restore(input, &s);
  CHECK(testing::pictures::IsInputLessSomeCrs(input, copy));
  const Bytes plain = testing::pictures::PlainRepair(input);
  CHECK(s.inputSize == static_cast<std::int64_t>(input.size()));
  CHECK(s.pairs == static_cast<std::int64_t>(testing::pictures::CountCrLf(input)));
  CHECK(s.plainSize == static_cast<std::int64_t>(plain.size()));
  CHECK(s.outputSize == static_cast<std::int64_t>(copy.size()));
  CHECK(s.crsRestored == s.outputSize - s.plainSize && s.crsRestored >= 0 && s.crsRestored <= s.pairs);
  std::int64_t covered = 0;
  for (const SummaryPart& p : s.parts) {
    CHECK(p.tally.count == p.tally.certain + p.tally.guessed);
    CHECK(p.tally.certain >= 0 && p.tally.guessed >= 0 && p.tally.bytes >= 0);
    covered += p.tally.bytes;
  }
  CHECK(covered <= s.outputSize && covered + uncovered >= s.outputSize);
  if (s.fellBack || !s.recognised) CHECK(copy == plain);
  if (s.damage == DamageKind::kDoubled) CHECK(copy == plain);
  if (s.pairs == 0) CHECK(copy == input);
}

template <typename Restore>
void CheckUnitsEveryDamage(const Bytes& input, std::int64_t uncovered, Restore restore) {
  CheckUnits(input, uncovered, restore);
  CheckUnits(testing::pictures::DamageLeavingCrLf(input), uncovered, restore);
  CheckUnits(testing::pictures::DamageDoubling(input), uncovered, restore);
}

}  // namespace quelvara::fuzzing

#endif  // QUELVARA_FUZZ_OGG_FUZZ_CHECKS_H_
