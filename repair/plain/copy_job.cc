/*
 * Copies a file through one reused buffer, so memory use does not grow with the input. CopyFile
 * starts the job, hands CopyBytes a writer bound to the job's output, and then fails or finishes
 * the job. CopyBytes stops at the first error and only returns it; turning that into a failed job
 * is left to CopyFile.
 */
#include "repair/plain/copy_job.h"

#include <algorithm>
#include <vector>

#include "repair/files/chunks.h"
#include "repair/plain/job_files.h"

namespace quelvara {

CopyFailure CopyBytes(FileApi& files, FileHandle input, std::int64_t size,
                      const BlockWriter& write, DamageCounter& counter,
                      const ProgressReport& report) {
  std::vector<std::uint8_t> block(static_cast<std::size_t>(ReadChunkSize));
  std::int64_t done = 0;
  while (done < size) {
    // The last block asks only for what is left, so bytes past `size` are not copied.
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(ReadChunkSize, size - done));
    std::size_t delivered = 0;
    if (const int error = files.Read(input, block.data(), want, &delivered)) {
      return {FileOperation::kReadInput, error};
    }
    // No error and no bytes would leave `done` where it is and loop forever.
    if (delivered == 0) return {FileOperation::kReadInput, kInputShrank};
    counter.Add(block.data(), delivered);
    if (const int error = write(block.data(), delivered)) {
      return {FileOperation::kWriteOutput, error};
    }
    done += static_cast<std::int64_t>(delivered);
    if (report) report(Progress{ProgressPhase::kWriting, done, size, PercentOf(done, size)});
  }
  return {};
}

RepairResult CopyFile(FileApi& files, const std::string& inputPath, const std::string& outputPath,
                      const ProgressReport& report, const SafeOutputOptions& outputOptions,
                      const CopyCheck& keep) {
  RepairResult result;
  JobFiles job(files, inputPath, outputPath, result, outputOptions);
  if (!job.Start()) return result;
  DamageCounter counter;
  SafeOutput& output = job.output();
  const CopyFailure failure = CopyBytes(
      files, job.input(), result.inputSize,
      [&](const std::uint8_t* data, std::size_t count) {
        const int error = output.Write(data, count);
        if (error == 0) result.outputSize += static_cast<std::int64_t>(count);
        return error;
      },
      counter, report);
  // Set before the failure is looked at, so a copy that broke off still reports its counts.
  result.damage = counter.counts();
  if (failure.operation != FileOperation::kNone) {
    job.Fail(failure.operation, failure.error);
    return result;
  }
  if (keep && !keep(result.damage)) {
    job.Fail(FileOperation::kReadInput, kInputReplaced);
    return result;
  }
  job.Finish();
  return result;
}

}  // namespace quelvara
