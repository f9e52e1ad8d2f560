// What the window says when a run of several files has ended.
#ifndef QUELVARA_UI_RUN_MESSAGE_H_
#define QUELVARA_UI_RUN_MESSAGE_H_

#include <vector>

#include <QString>

#include "repair_worker.h"

// How a file of a run came out, for the totals.
enum class FileVerdict {
  kExact,        // damaged, and the copy is the original's bytes
  kGuessed,      // the copy holds parts the repair had to guess
  kUndamaged,    // the file did not look damaged
  kNoted,        // the plain repair may have taken out genuine CRs
  kFailed,       // no copy (a failure, or a copy that would replace another file)
};
FileVerdict VerdictOf(const RepairOutcome& outcome);

// The most files a line of the message names; the rest are counted
// ("i 3 més").
constexpr int kNamesPerLine = 5;

// "Reparació acabada!", the totals of the run (how many files, exact, with
// guessed parts, not damaged, with a note, failed), the names of the copies
// with guessed parts and of those with a note, the names of the files that
// failed, and why the first of them failed.
QString RunMessage(const std::vector<RepairOutcome>& files);

// Whether any file of the run failed: the message then has a warning icon.
bool AnyFailed(const std::vector<RepairOutcome>& files);

#endif  // QUELVARA_UI_RUN_MESSAGE_H_
