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
#include <string_view>
#include <vector>

namespace quelvara {

// Which conversion damaged the file.
enum class DamageKind {
  kUnknown,    // nothing decides it
  kNoPairs,    // no CR LF pair at all: every repair gives the same copy
  kDoubled,    // a CR went before every LF, also before an existing CR LF:
               // the plain repair is exact
  kLeftAlone,  // existing CR LF pairs were left alone: their genuine CRs
               // must be given back
  kCrsRemoved, // the other direction: the genuine CR of each CR LF was taken
               // out (CR LF became LF), and the copy puts CRs back
};

// What the damage kind rests on.
enum class DamageEvidence {
  kNone,
  kStatistics,  // CR CR LF runs against what chance would leave
  kStructure,   // declared lengths of the file's own parts fit only one kind
};

// Why a restoration gave up and left the copy to the plain repair.
enum class FallbackCause {
  kNone,
  kStructure,    // the format's structure was not found or not followed
  kWorkBudget,   // the work allowance for the input ran out
  kOutOfMemory,  // an allocation failed
  kTooLarge,     // the input, or a part of it, is above a size bound
};

// How many units of one kind of part a restoration walked, and how they
// were settled.
struct PartTally {
  std::int64_t count = 0;    // units walked
  std::int64_t certain = 0;  // settled by a check, or with nothing to settle
  std::int64_t guessed = 0;  // settled by a guess; count == certain + guessed
  std::int64_t bytes = 0;    // output bytes these units cover

  void Add(const PartTally& other) {
    count += other.count;
    certain += other.certain;
    guessed += other.guessed;
    bytes += other.bytes;
  }
};

// One kind of part, under the name its restorer gives it: a short
// lower-case key ("audio_frames", "chunks"), the key of the check's JSON.
struct SummaryPart {
  std::string kind;
  PartTally tally;
};

// The one kind every restorer may have: stretches outside any structure it
// knows, which got the plain repair.
inline constexpr std::string_view kLostStretches = "lost_stretches";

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
  // kCrsRemoved: the CRs the copy has that the input lacked, each put
  // before an LF that had none (outputSize - inputSize).
  std::int64_t crsPutBack = 0;

  DamageKind damage = DamageKind::kUnknown;
  DamageEvidence evidence = DamageEvidence::kNone;

  // The kinds of part the restorer walked, in the order it names them.
  std::vector<SummaryPart> parts;

  // The restoration gave up and the output is the plain repair's, for the
  // reason given (in English, for logs and tests; callers word their own).
  bool fellBack = false;
  std::string fallbackReason;
  // Why, for the note the front ends give (kStructure where the walk did not
  // find or could not follow the format's structure).
  FallbackCause fallbackCause = FallbackCause::kNone;
  // A decoder or library some checks need could not be used, so the walk
  // ran with fewer checks: fewer parts certain, never more. Told in a note.
  bool checksWeakened = false;

  // The tally of `kind`, added after the others when there is none yet.
  PartTally& Part(std::string_view kind) {
    for (SummaryPart& part : parts) {
      if (part.kind == kind) return part.tally;
    }
    parts.push_back({std::string(kind), {}});
    return parts.back().tally;
  }
  // The tally of `kind`, empty when there is none.
  const PartTally& Part(std::string_view kind) const {
    static const PartTally kNone;
    for (const SummaryPart& part : parts) {
      if (part.kind == kind) return part.tally;
    }
    return kNone;
  }

  // Units of every kind that rest on a guess.
  std::int64_t Guessed() const {
    std::int64_t guessed = 0;
    for (const SummaryPart& part : parts) guessed += part.tally.guessed;
    return guessed;
  }
  // Nothing in the copy rests on a guess.
  bool AllCertain() const { return Guessed() == 0; }
};

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_RESTORATION_RESTORATION_SUMMARY_H_
