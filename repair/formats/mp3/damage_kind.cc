#include "repair/formats/mp3/damage_kind.h"

namespace quelvara::mp3 {
namespace {

// Enough pairs for the CR CR LF count to tell the damage kinds apart: under
// doubling about one pair in 256 stands in such a run, under left-alone
// damage about one in 65536; the threshold lies between.
constexpr std::size_t kStatisticsPairs = 2048;
constexpr std::int64_t kStatisticsRatio = 4096;

}  // namespace

DamageKind DamageFromStatistics(std::size_t pairs, std::int64_t doubledRuns) {
  if (pairs < kStatisticsPairs) return DamageKind::kUnknown;
  return doubledRuns * kStatisticsRatio > static_cast<std::int64_t>(pairs) ? DamageKind::kDoubled
                                                                          : DamageKind::kLeftAlone;
}

bool TagProvesLeftAlone(std::size_t genuineCrs, bool settledByChecks) {
  return genuineCrs > 0 && settledByChecks;
}

DamageDecision DecideDamage(std::int64_t pairs, std::int64_t doubledRuns, bool leftEvidence,
                            bool doubledEvidence, std::size_t genuineCrs) {
  DamageDecision decision;
  const DamageKind statistics = DamageFromStatistics(static_cast<std::size_t>(pairs), doubledRuns);
  if (pairs == 0) {
    decision.damage = DamageKind::kNoPairs;
  } else if (leftEvidence != doubledEvidence) {
    decision.damage = leftEvidence ? DamageKind::kLeftAlone : DamageKind::kDoubled;
    decision.evidence = DamageEvidence::kStructure;
  } else if (leftEvidence && (statistics == DamageKind::kLeftAlone ||
                              doubledRuns * 4 <= static_cast<std::int64_t>(genuineCrs))) {
    // The structure needs genuine CRs, and also takes the pair out of a
    // CR CR LF or two: a conversion that left CR LF alone but put a CR
    // after an even run of CRs (unix2dos does: CR CR LF becomes
    // CR CR CR LF). Doubling would have made a CR CR LF of every CR LF
    // the original had: far more of them than there are, by the
    // statistics or against the genuine CRs the walk found.
    decision.damage = DamageKind::kLeftAlone;
    decision.evidence = DamageEvidence::kStructure;
  } else if (statistics != DamageKind::kUnknown) {
    decision.damage = statistics;
    decision.evidence = DamageEvidence::kStatistics;
  } else if (doubledRuns > 0 && doubledRuns > static_cast<std::int64_t>(genuineCrs)) {
    // Nothing decides: more CR CR LF runs than CRs the walk would give
    // back reads as doubling, as before.
    decision.damage = DamageKind::kUnknown;
    decision.doubled = true;
  }
  if (decision.damage == DamageKind::kDoubled) decision.doubled = true;
  return decision;
}

}  // namespace quelvara::mp3
