/*
 * Runs a repair from opening the input to settling the copy, on a RepairState that outlives the
 * job. The overloads lead into RepairFileIf, which resets the state, lets JobFiles open both files
 * and has RunFastPass copy the bytes. The pass's outcome and `keep` then decide whether the job
 * fails, is abandoned or finishes. The state's handles only mirror those the job holds, so they
 * are set after Start and cleared again before the function returns.
 */
#include "repair/plain/repair_job.h"

#include <utility>

#include "repair/files/posix_file_api.h"
#include "repair/plain/byte_reader.h"
#include "repair/plain/fast_pass.h"
#include "repair/plain/job_files.h"
#include "repair/plain/repair_state.h"

namespace quelvara {

std::shared_ptr<RepairState> NewRepairState() { return std::make_shared<RepairState>(); }

RepairResult RepairFile(RepairState& state, FileApi& files, const std::string& inputPath,
                        const std::string& outputPath, const ProgressReport& report,
                        const SafeOutputOptions& outputOptions) {
  return RepairFileIf(state, files, inputPath, outputPath, report, nullptr, nullptr,
                      outputOptions);
}

RepairResult RepairFileIf(RepairState& state, FileApi& files, const std::string& inputPath,
                          const std::string& outputPath, const ProgressReport& report,
                          const std::function<bool(const DamageCounts&)>& keep,
                          bool* discarded, const SafeOutputOptions& outputOptions) {
  if (discarded) *discarded = false;
  RepairResult result;
  state.Files = &files;
  // Drops what an earlier job left in the read block, which would otherwise be taken for the start
  // of this input.
  ResetReader(state);
  state.InputHandle = kNoFile;
  state.OutputHandle = kNoFile;
  state.InputPosition = 0;
  {
    // The inner scope ends the job, and with it any cleanup, before `result` is returned.
    JobFiles job(files, inputPath, outputPath, result, outputOptions);
    if (job.Start()) {
      state.InputHandle = job.input();
      state.InputSize = result.inputSize;
      state.OutputHandle = job.output().handle();
      const PassFailure pass =
          RunFastPass(state, job.output(), report, &result.outputSize, &result.damage);
      state.OutputHandle = kNoFile;
      if (pass.error != 0) {
        job.Fail(pass.operation, pass.error);
      } else if (keep && !keep(result.damage)) {
        // Left to the job's end, which abandons the copy and closes the
        // input.
        if (discarded) *discarded = true;
      } else {
        job.Finish();
      }
    }
  }
  state.InputHandle = kNoFile;
  return result;
}

RepairResult RepairFile(const std::string& inputPath, const std::string& outputPath,
                        const ProgressReport& report) {
  // One state serves the whole process, so calls of this overload must not overlap.
  static RepairState state;
  return RepairFile(state, SystemFiles(), inputPath, outputPath, report);
}

}  // namespace quelvara
