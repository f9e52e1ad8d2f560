// What a format-aware restoration found and did, in terms every caller can
// print without knowing the format: how many genuine CRs it gave back, and
// for each kind of part of the file how many units were walked and how many
// of them were settled by a check of the file's own structure (certain) or
// by a guess. A unit is certain only when a check decided it; anything else
// counts as guessed.
#ifndef QUELVARA_REPAIR_RESTORATION_RESTORATION_SUMMARY_H_
#define QUELVARA_REPAIR_RESTORATION_RESTORATION_SUMMARY_H_

#include <cstdint>
#include <string>

namespace quelvara {

// Which conversion damaged the file.
enum class DamageKind {
  kUnknown,    // nothing decides it
  kNoPairs,    // no CR LF pair at all: every repair gives the same copy
  kDoubled,    // a CR went before every LF, also before an existing CR LF:
               // the plain repair is exact
  kLeftAlone,  // existing CR LF pairs were left alone: their genuine CRs
               // must be given back
};

// What the damage kind rests on.
enum class DamageEvidence {
  kNone,
  kStatistics,  // CR CR LF runs against what chance would leave
  kStructure,   // declared lengths of the file's own parts fit only one kind
};

// One kind of part of a file (audio frames, tag frames, pictures, stretches
// where the structure was lost and the plain repair was used).
struct PartTally {
  std::int64_t count = 0;    // units walked
  std::int64_t certain = 0;  // settled by a check, or with nothing to settle
  std::int64_t guessed = 0;  // settled by a guess; count == certain + guessed
  std::int64_t bytes = 0;    // output bytes these units cover
};

struct RestorationSummary {
  // The restorer that ran ("mp3", "png", "jpeg"); empty when none did.
  std::string format;
  // The restorer found its format's structure in the input. When false the
  // output is the plain repair's.
  bool recognised = false;

  std::int64_t inputSize = 0;
  std::int64_t pairs = 0;        // CR LF pairs in the input
  std::int64_t doubledRuns = 0;  // CR CR LF runs in the input
  std::int64_t plainSize = 0;    // size of the plain repair's copy
  std::int64_t outputSize = 0;   // size of this restoration's copy
  std::int64_t crsRestored = 0;  // outputSize - plainSize

  DamageKind damage = DamageKind::kUnknown;
  DamageEvidence evidence = DamageEvidence::kNone;

  PartTally audioFrames;
  PartTally tags;           // tag frames / items (ID3v2 frames, APE items, ID3v1)
  PartTally pictures;       // pictures, inside tags or standalone
  PartTally lostStretches;  // stretches outside any structure: plain repair

  // The restoration gave up and the output is the plain repair's, for the
  // reason given (in English, for logs and tests; callers word their own).
  bool fellBack = false;
  std::string fallbackReason;

  // Nothing in the copy rests on a guess.
  bool AllCertain() const {
    return audioFrames.guessed == 0 && tags.guessed == 0 && pictures.guessed == 0 &&
           lostStretches.guessed == 0;
  }
};

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_RESTORATION_RESTORATION_SUMMARY_H_
