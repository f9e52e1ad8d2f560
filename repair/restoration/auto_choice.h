// The automatic repair's choice for one input, made before anything is
// written, shared by the copy to a file (auto_repair.h) and the copy to a
// stream (copy_to_stream.h), which differ only in how they write:
//   - the input's head finds a restorer; none, or an input above the memory
//     limit, gets the plain repair without being read whole;
//   - a recognised input is read whole, counted and, where it holds CR LF
//     pairs, restored in memory; the restoration is kept only where the
//     evidence calls for it (ChooseAfterRestoration);
//   - running out of memory on the way gets the plain repair.
#ifndef QUELVARA_REPAIR_RESTORATION_AUTO_CHOICE_H_
#define QUELVARA_REPAIR_RESTORATION_AUTO_CHOICE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "repair/files/file_api.h"
#include "repair/plain/progress.h"
#include "repair/restoration/auto_repair.h"
#include "repair/restoration/restorer_registry.h"

namespace quelvara {

// Whether an input that gets no restoration (no format recognises it, it
// is too large to hold, or memory ran out) comes back as it is: where the
// check does not call it damaged (some LF has no CR before it) and it holds
// CR LF pairs of its own, which the plain repair would take out, unless its
// head's bytes are text's (a text's CR LF pairs are the damage's: it gets
// the plain repair). `headSpread` is a sample of the head read for
// recognition.
bool KeptAsIs(const DamageCounts& counts, const ByteSpread& headSpread);

// What the head of such an input tells of KeptAsIs.
enum class AsIs {
  kNo,           // the plain repair
  kYes,          // a copy as it is (the head has a bare LF, or is the whole input)
  kIfUndamaged,  // the plain repair, unless the whole input's counts say KeptAsIs
};
AsIs AsIsFromHead(const DamageCounts& head, const ByteSpread& headSpread, bool wholeInput);

struct AutoChoiceMade {
  // Reading the input failed; out.result says why.
  bool failed = false;
  // The restoration's copy is the one to write (in `restored`); otherwise
  // the plain repair's, for out.reason, its bar starting at `plainStart`.
  bool restoration = false;
  int plainStart = 0;
  // The bar's share of reading and analysis.
  int share = 0;
  // The input was counted into out.counts (read whole, even where memory
  // ran out after), and it is held whole in `damaged`.
  bool counted = false;
  bool read = false;
  std::vector<std::uint8_t> damaged;
  std::vector<std::uint8_t> restored;
  // The restoration's copy is the input unchanged.
  bool equalsInput = false;
  // For an input the plain repair would take (kUnrecognised, kTooLarge,
  // kOutOfMemory): whether it comes back as it is instead.
  AsIs asIs = AsIs::kNo;
  // The file that was read whole.
  FileStatus identity;
};

// Makes the choice for `inputPath`, filling in out.result (its input size,
// or the failure), out.spread, out.restorer, out.counts, out.summary,
// out.restored and out.reason, and reporting the reading (kReading) and,
// after a restoration, the analysis (kAnalysing).
AutoChoiceMade ChooseAutoRepair(FileApi& files, const RestorerRegistry& registry,
                                const std::string& inputPath, const ProgressReport& report,
                                const AutoRepairOptions& options, AutoRepairResult& out);

// After a restoration of `damaged` gave `restored` (summary `summary`,
// counts `counts`): kNone where its copy is the one to keep, otherwise the
// reason the plain repair's copy is (kDoubled, kSameBytes, kUndecided).
// `*equalsInput` says whether `restored` is the input unchanged.
PlainReason ChooseAfterRestoration(const std::vector<std::uint8_t>& damaged,
                                   const std::vector<std::uint8_t>& restored,
                                   const DamageCounts& counts, const RestorationSummary& summary,
                                   bool* equalsInput);

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_RESTORATION_AUTO_CHOICE_H_
