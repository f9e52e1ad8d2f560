// How far a job has come, as every job of the engine reports it: the phase
// it is in, the bytes of that phase done and in all, and the percentage of
// the whole job the front ends' bars show.
#ifndef QUELVARA_REPAIR_PLAIN_PROGRESS_H_
#define QUELVARA_REPAIR_PLAIN_PROGRESS_H_

#include <algorithm>
#include <cstdint>
#include <functional>

namespace quelvara {

enum class ProgressPhase {
  kReading,    // the input is read whole before anything is written
  kAnalysing,  // the input has been read and is being looked at
  kWriting,    // the copy is written; the plain and stream repairs write as
               // they read, and count the input they have taken
};

struct Progress {
  ProgressPhase phase = ProgressPhase::kWriting;
  // The bytes of the phase done so far and in all: of the input while
  // reading, analysing and in the repairs that write as they read, of the
  // copy while a restored copy is written. `total` is -1 where it is not
  // known (a pipe).
  std::int64_t done = 0;
  std::int64_t total = -1;
  // The whole job's percentage, 0 to 100 rounded down, as the job works it
  // out; -1 where the total is not known.
  int percent = -1;
};

// Receives each report of a job.
using ProgressReport = std::function<void(const Progress&)>;

// `done` of `total` in percent, rounded down and at most 100; -1 when the
// total is not known or is 0.
inline int PercentOf(std::int64_t done, std::int64_t total) {
  return total > 0 ? static_cast<int>(std::min(done, total) * 100 / total) : -1;
}

// `report` with each percentage placed in [start, end] of the whole job's
// bar, or null when `report` is.
inline ProgressReport ShareOfBar(const ProgressReport& report, int start, int end) {
  if (!report) return nullptr;
  return [report, start, end](const Progress& progress) {
    Progress shared = progress;
    shared.percent = start + (end - start) * progress.percent / 100;
    report(shared);
  };
}

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_PLAIN_PROGRESS_H_
