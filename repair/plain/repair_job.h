// One repair job: reads a file and writes, under the name the caller gives
// (MakeOutputPath's for the tool and the window), a copy without the CR of
// every CR LF pair. The copy is built under a temporary name in the output's
// folder and takes its final name only once it is complete, so a failed job
// leaves no partial copy and an earlier copy untouched. The input is only
// ever read.
#ifndef QUELVARA_REPAIR_PLAIN_REPAIR_JOB_H_
#define QUELVARA_REPAIR_PLAIN_REPAIR_JOB_H_

#include <cstdint>
#include <string>

#include "repair/plain/damage_counts.h"
#include "repair/files/file_api.h"
#include "repair/files/file_failure.h"
#include "repair/plain/repair_state.h"
#include "repair/files/safe_output.h"

namespace quelvara {

struct RepairResult {
  bool ok = false;
  // On failure: the operation that failed, the file it concerned and why.
  FileFailure failure;
  // The input and the final name of the copy, filled in whatever the outcome.
  std::string inputPath;
  std::string outputPath;
  std::int64_t inputSize = 0;
  std::int64_t outputSize = 0;
  // The LFs of the input and what stood before them, as the repair pass
  // found them: for the whole input once the job has succeeded, for the
  // bytes taken until then when it failed. (RepairFile fills it in; the
  // MPEG-aware repair does not.)
  DamageCounts damage;
};

// Runs one whole job on `inputPath` through `files`, writing the copy to
// `outputPath` and reporting progress after each output chunk. Returns once
// the job has ended.
// `outputOptions` says what the copy's name may hold and whether the copy
// keeps the input's times.
RepairResult RepairFile(RepairState& state, FileApi& files,
                        const std::string& inputPath, const std::string& outputPath,
                        const ProgressReport& report,
                        const SafeOutputOptions& outputOptions = {});

// The same on the process's own state and the real file system.
RepairResult RepairFile(const std::string& inputPath, const std::string& outputPath,
                        const ProgressReport& report);

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_PLAIN_REPAIR_JOB_H_
