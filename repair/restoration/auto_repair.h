// The repair the tool and the window run by default: chooses between the
// plain repair (RepairFile) and a format-aware restoration from what the
// input shows.
//
//   - The plain repair, with its own byte sequence and write pattern, when
//     the damage doubled CRs (by the structure, or by the CR CR LF
//     statistics where the structure does not decide), when no registered format recognises the input's head,
//     when the input is too large to hold, and whenever nothing decides.
//   - The restoration when a restorer recognises the input and its summary
//     says genuine CRs were lost (recognised, not fallen back, damage
//     kLeftAlone, CRs given back).
//   - An input the check does not call damaged (some LF has no CR before
//     it) comes back as it is, unless its structure proves that genuine CRs
//     were taken out (kCrsRemoved): the restorer walks a copy with a CR put
//     before every bare LF, and where its checks keep such CRs, the copy is
//     its restoration, which is the input with CRs put only before LFs.
//   - When the restoration's bytes equal the plain repair's, the plain job
//     writes them.
//   - An input no format recognises, or too large to hold, or for which
//     memory ran out, that the check does not call damaged, and whose head
//     is not text's, comes back as it is (KeptAsIs in
//     auto_choice.h), in a copy made by CopyFile (copy_job.h): at once where
//     its head holds a bare LF, otherwise after a plain pass whose counts
//     say so, whose copy is abandoned unnamed (the input is then read and
//     written a second time). result.choice stays kPlain, with
//     copyEqualsInput.
//
// Reading: the first kRecognitionHead bytes are read to find a restorer (as
// they are, then with a CR before each bare LF); a file none recognises is
// never read whole. Memory: a recognised input is
// held whole with the restored copy beside it (about twice the input plus
// what the restorer needs while walking; an input the check does not call
// damaged is walked lifted, one byte more for each bare LF), and only up to
// AutoRepairOptions::memoryLimit bytes of input; a larger input, or one
// whose restoration runs out of memory, gets the plain repair and a note.
#ifndef QUELVARA_REPAIR_RESTORATION_AUTO_REPAIR_H_
#define QUELVARA_REPAIR_RESTORATION_AUTO_REPAIR_H_

#include <cstdint>
#include <string>
#include <vector>

#include "repair/files/file_api.h"
#include "repair/files/safe_output.h"
#include "repair/plain/damage_check.h"
#include "repair/plain/progress.h"
#include "repair/plain/repair_job.h"
#include "repair/restoration/restoration_summary.h"
#include "repair/restoration/restorer.h"
#include "repair/restoration/restorer_registry.h"

namespace quelvara {

// Which repair wrote the copy.
enum class AutoChoice { kPlain, kRestoration };

// Why the plain repair ran.
enum class PlainReason {
  kNone,          // the restoration ran
  kUnrecognised,  // no registered format recognised the input
  kNoPairs,       // no CR LF pair: every repair gives the same copy
  kDoubled,       // the damage doubled CRs: the plain repair is exact
  kSameBytes,     // the restoration's copy was the plain repair's
  kUndecided,     // nothing decides which kind of damage it was
  kTooLarge,      // the input is above the memory limit, or the restorer's size bound
  kOutOfMemory,   // the restoration ran out of memory (the job's or the restorer's)
  kWorkBudget,    // the restoration ran out of its work allowance
  kStreamed,      // a stream (standard input), repaired as it came, unwalked
};

struct AutoRepairResult {
  RepairResult result;
  AutoChoice choice = AutoChoice::kPlain;
  PlainReason reason = PlainReason::kNone;
  // The restorer that recognised the input, or null.
  const Restorer* restorer = nullptr;
  // Filled in when the restorer ran (whichever repair wrote the copy).
  RestorationSummary summary;
  bool restored = false;  // the restorer ran and `summary` is its own
  // The input's counts (for the plain repair of an unrecognised input, as
  // its pass read them).
  DamageCounts counts;
  // A sample of the input's bytes: of its head, as read for recognition
  // (of the whole stream for kStreamed).
  ByteSpread spread;
  // The copy holds the same bytes as the input.
  bool copyEqualsInput = false;
};

// The largest input the restoration holds by default: min(1 GiB, a quarter
// of the physical memory).
std::int64_t DefaultRestorationLimit();

struct AutoRepairOptions {
  std::int64_t memoryLimit = -1;  // -1: DefaultRestorationLimit()
  // The bar's share of a job that reads the input whole before writing.
  int analysisShare = 40;
};

// Runs the repair. `report` hears of the whole job on one bar: a recognised
// input's reading (kReading) takes the first half of analysisShare, its
// analysis (kAnalysing) ends at analysisShare, and the writing of the copy
// (kWriting, by the restoration or the plain repair) the rest; a plain
// repair that runs without that analysis takes the whole bar.
AutoRepairResult AutoRepairFile(RepairState& state, FileApi& files,
                                const RestorerRegistry& registry, const std::string& inputPath,
                                const std::string& outputPath, const ProgressReport& report,
                                const SafeOutputOptions& outputOptions = {},
                                const AutoRepairOptions& options = {});

// CRs a plain repair's copy may have lost: those it took out that no check
// showed the damage had added.
struct PossibleLoss {
  std::int64_t crs = 0;  // 0: the copy is known to be exact, or nothing to tell
  PlainReason reason = PlainReason::kNone;
  // The CR CR LF statistics (the file's, or its format walk's) are the
  // evidence that the conversion left existing CR LF pairs alone.
  bool byStatistics = false;
  // kSameBytes: the walk did not find or could not follow the format's
  // structure (otherwise it followed it, but settled some choices by a
  // guess, and kept none of their CRs).
  bool structureLost = false;
};

// For a plain repair of a damaged input (every LF with a CR) that nothing
// showed exact:
//   - kUndecided: the CRs the format walk would have given back (none where
//     the walk fell back or gave none back);
//   - kTooLarge, kOutOfMemory: every CR taken out, unless the statistics
//     show doubling;
//   - kUnrecognised, kStreamed: every CR taken out, where the bytes are
//     binary (a text's CR LF pairs are the damage's) and the statistics do
//     not show doubling.
//   - kSameBytes, where the walk's copy was the plain repair's but rests on
//     a guess: the CR LF choices it guessed where it counts them (JPEG's
//     entropy-coded data), every CR taken out otherwise; and where the walk
//     could not follow the format's structure, as for kUnrecognised.
// Otherwise nothing.
PossibleLoss PossibleCrLoss(const AutoRepairResult& result);

// PossibleCrLoss(result).crs.
std::int64_t CrsMaybeLost(const AutoRepairResult& result);

// The restoration's copy puts back genuine CRs that had been taken out
// (summary.damage kCrsRemoved): the input lacked summary.crsPutBack CRs.
bool PutCrsBack(const AutoRepairResult& result);

// What a walk of the input's format could not do, for a note of its own:
// it was cut short by a bound (its work allowance, memory, a size: kNone
// when it was not, or when it only found no structure) or it ran with
// fewer checks than it has (a decoder could not be loaded).
struct FallbackNotice {
  FallbackCause cause = FallbackCause::kNone;
  bool checksWeakened = false;
};
// For the job's own bounds (kTooLarge, kOutOfMemory) and the restorer's.
FallbackNotice NoticeOfFallback(const AutoRepairResult& result);

// Catalan sentences for what the user should know of how the copy was
// made, joined by "; ", or "": the plain repair's reasons whenever
// PossibleCrLoss gives CRs, any bound a walk of the format ran into
// (NoticeOfFallback) otherwise, and checks it ran without.
std::string DescribePlainReason(const AutoRepairResult& result);

// For a restoration run by name (not chosen): the bound it fell back on
// and the checks it ran without, as DescribePlainReason tells them, or "".
std::string DescribeRestorationFallback(const RestorationSummary& summary);

// What the restoration that wrote the copy did, in the restorer's words;
// for CRs put back, said as such.
std::string DescribeAutomaticRestoration(const AutoRepairResult& result);

// The automatic repair's choice for the file at `inputPath`, writing
// nothing: the result AutoRepairFile would give (result.outputPath empty,
// result.outputSize the copy's size where a restoration would write it).
AutoRepairResult AnalyzeAutomatically(FileApi& files, const RestorerRegistry& registry,
                                      const std::string& inputPath,
                                      const AutoRepairOptions& options = {});

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_RESTORATION_AUTO_REPAIR_H_
