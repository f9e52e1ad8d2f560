#include "repair/restoration/restoration_job.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "repair/files/chunks.h"
#include "repair/plain/job_files.h"
#include "repair/plain/repair_job.h"
#include "repair/plain/repair_state.h"
#include "repair/restoration/auto_repair.h"

namespace quelvara {
namespace {

// The plain repair in place of a restoration the input is too large for,
// with the summary saying so.
RepairResult RepairTooLarge(FileApi& files, const Restorer& restorer, const std::string& inputPath,
                            const std::string& outputPath, const ProgressReport& report,
                            RestorationSummary* summary, const SafeOutputOptions& outputOptions,
                            std::int64_t limit) {
  const std::shared_ptr<RepairState> state = NewRepairState();
  const RepairResult result = RepairFile(*state, files, inputPath, outputPath, report, outputOptions);
  if (summary) {
    *summary = RestorationSummary{};
    summary->format = std::string(restorer.name());
    summary->inputSize = result.inputSize;
    summary->pairs = result.damage.crLf;
    summary->doubledRuns = result.damage.crCrLf;
    summary->plainSize = result.outputSize;
    summary->outputSize = result.outputSize;
    summary->fellBack = true;
    summary->fallbackReason =
        "the input is above the restoration's size bound of " + std::to_string(limit) + " bytes";
    summary->fallbackCause = FallbackCause::kTooLarge;
  }
  return result;
}

// The restoration of the input `job` has opened, within the bound.
RepairResult RestoreOpened(FileApi& files, const Restorer& restorer, JobFiles& job,
                           RepairResult& result, const ProgressReport& report,
                           RestorationSummary* summary) {
  // The copy is of the input as it is read now: the same file, the same size
  // and not written to until the copy is named.
  FileStatus identity;
  if (const int error = files.Inspect(job.input(), &identity)) {
    job.Fail(FileOperation::kMeasureInput, error);
    return result;
  }
  if (!job.ExpectInput(result.inputSize, identity)) return result;
  std::vector<std::uint8_t> damaged;
  if (const int error = ReadInputBytes(files, job.input(),
                                       static_cast<std::size_t>(result.inputSize), &damaged)) {
    job.Fail(FileOperation::kReadInput, error);
    return result;
  }
  RestorationSummary local;
  const std::vector<std::uint8_t> restored =
      restorer.Restore(damaged, summary ? summary : &local);
  // Freed, not only emptied (`= {}` would keep its memory).
  damaged = std::vector<std::uint8_t>();
  const auto total = static_cast<std::int64_t>(restored.size());
  if (const int error = WriteInChunks(
          files, job.output().handle(), restored.data(), restored.size(),
          [&](std::size_t written) {
            result.outputSize = static_cast<std::int64_t>(written);
            if (report) {
              report(Progress{ProgressPhase::kWriting, result.outputSize, total,
                              static_cast<int>(result.outputSize * 100 / total)});
            }
          })) {
    job.Fail(FileOperation::kWriteOutput, error);
    return result;
  }
  job.Finish();
  return result;
}

}  // namespace

RepairResult RestoreFile(FileApi& files, const Restorer& restorer,
                         const std::string& inputPath, const std::string& outputPath,
                         const ProgressReport& report, RestorationSummary* summary,
                         const SafeOutputOptions& outputOptions, std::int64_t memoryLimit) {
  // An input too large to hold with its restored copy beside it gets the
  // plain repair, as the automatic repair does; its size is looked up by
  // name so that the plain job is the first to open it.
  const std::int64_t limit = memoryLimit >= 0 ? memoryLimit : DefaultRestorationLimit();
  RepairResult result;
  FileStatus named;
  if (const int error = files.InspectTarget(inputPath, &named)) {
    // What the opening would have said.
    result.inputPath = inputPath;
    result.outputPath = outputPath;
    result.failure = {FileOperation::kOpenInput, inputPath, error};
    return result;
  }
  if (named.kind == FileKind::kRegular && named.size > limit) {
    return RepairTooLarge(files, restorer, inputPath, outputPath, report, summary, outputOptions,
                          limit);
  }
  {
    JobFiles job(files, inputPath, outputPath, result, outputOptions);
    if (!job.Start()) return result;
    if (result.inputSize <= limit) {
      return RestoreOpened(files, restorer, job, result, report, summary);
    }
  }
  // Larger once opened than its name said (the job above left nothing).
  return RepairTooLarge(files, restorer, inputPath, outputPath, report, summary, outputOptions,
                        limit);
}

RepairResult AnalyzeFile(FileApi& files, const Restorer& restorer,
                         const std::string& inputPath, RestorationSummary* summary) {
  RepairResult result;
  result.inputPath = inputPath;
  std::vector<std::uint8_t> damaged;
  if (!LoadInput(files, inputPath, result, &damaged)) return result;
  RestorationSummary local;
  result.outputSize =
      static_cast<std::int64_t>(restorer.Restore(damaged, summary ? summary : &local).size());
  result.ok = true;
  return result;
}

RepairResult AnalyzeFile(FileApi& files, const RestorerRegistry& registry,
                         const std::string& inputPath, const Restorer** chosen,
                         RestorationSummary* summary) {
  RepairResult result;
  result.inputPath = inputPath;
  if (chosen) *chosen = nullptr;
  // The head finds the restorer: a file none recognises is never held whole.
  std::vector<std::uint8_t> damaged;
  if (!LoadInput(files, inputPath, result, &damaged,
                 static_cast<std::int64_t>(kRecognitionHead))) {
    return result;
  }
  const Restorer* restorer = registry.FindByContent(damaged, result.inputSize);
  damaged = std::vector<std::uint8_t>();
  result.ok = true;
  if (chosen) *chosen = restorer;
  if (!restorer) return result;
  if (!LoadInput(files, inputPath, result, &damaged)) {
    result.ok = false;
    if (chosen) *chosen = nullptr;
    return result;
  }
  RestorationSummary local;
  result.outputSize =
      static_cast<std::int64_t>(restorer->Restore(damaged, summary ? summary : &local).size());
  return result;
}

}  // namespace quelvara
