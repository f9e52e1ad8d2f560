// How a whole-file job ended: the plain repair's (repair_job), the
// format-aware restoration's (restoration_job) and the files they share
// (job_files) all fill in one RepairResult.
#ifndef QUELVARA_REPAIR_PLAIN_REPAIR_RESULT_H_
#define QUELVARA_REPAIR_PLAIN_REPAIR_RESULT_H_

#include <cstdint>
#include <string>

#include "repair/files/file_failure.h"
#include "repair/plain/damage_counts.h"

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

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_PLAIN_REPAIR_RESULT_H_
