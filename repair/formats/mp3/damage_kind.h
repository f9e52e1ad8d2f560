// Which conversion damaged an MP3 file, as the restoration decides it: the
// structure first (a part that needs a genuine CR, and that a check settled,
// proves a conversion that left CR LF alone; a CR CR LF inside a part that lost no CR proves
// doubling), then the statistics of the CR CR LF runs, which tell the two
// apart once there are enough pairs. On doubled damage no CR is given back.
#ifndef QUELVARA_REPAIR_FORMATS_MP3_DAMAGE_KIND_H_
#define QUELVARA_REPAIR_FORMATS_MP3_DAMAGE_KIND_H_

#include <cstddef>
#include <cstdint>

#include "repair/restoration/restoration_summary.h"

namespace quelvara::mp3 {

// The damage kind the CR CR LF runs alone tell among `pairs` CR LF pairs
// (kUnknown with too few pairs).
DamageKind DamageFromStatistics(std::size_t pairs, std::int64_t doubledRuns);

struct DamageDecision {
  DamageKind damage = DamageKind::kUnknown;
  DamageEvidence evidence = DamageEvidence::kNone;
  // No CR goes back: the damage is doubled, or nothing decides and there
  // are more CR CR LF runs than CRs the walk would give back.
  bool doubled = false;
};

// Whether a tag whose declared size fits only with `genuineCrs` genuine CRs
// proves a conversion that left CR LF alone. A declared size can be wrong
// in an undamaged file, so only a tag its own checks settled proves
// anything: its size not tied with another end, and either none of its
// parts guessed or the sizes of its frames (items) tiling it in one way
// only with those CRs, so that the count stands on two sizes at once
// while where a picture lost its CRs may still be a guess.
bool TagProvesLeftAlone(std::size_t genuineCrs, bool settledByChecks);

// From what the walk found (`leftEvidence`, `doubledEvidence`, the
// `genuineCrs` it would give back) and the counts of the input.
DamageDecision DecideDamage(std::int64_t pairs, std::int64_t doubledRuns, bool leftEvidence,
                            bool doubledEvidence, std::size_t genuineCrs);

}  // namespace quelvara::mp3

#endif  // QUELVARA_REPAIR_FORMATS_MP3_DAMAGE_KIND_H_
