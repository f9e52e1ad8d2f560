#include "repair/restoration/restoration_job.h"

#include <algorithm>
#include <vector>

#include "repair/files/chunks.h"
#include "repair/plain/job_files.h"

namespace quelvara {
RepairResult RestoreFile(FileApi& files, const Restorer& restorer,
                         const std::string& inputPath, const std::string& outputPath,
                         const ProgressReport& report, RestorationSummary* summary,
                         const SafeOutputOptions& outputOptions) {
  RepairResult result;
  JobFiles job(files, inputPath, outputPath, result, outputOptions);
  if (!job.Start()) return result;
  std::vector<std::uint8_t> damaged;
  if (const int error = ReadInputBytes(files, job.input(), static_cast<std::size_t>(result.inputSize), &damaged)) {
    job.Fail(FileOperation::kReadInput, error);
    return result;
  }
  RestorationSummary local;
  const std::vector<std::uint8_t> restored =
      restorer.Restore(damaged, summary ? summary : &local);
  damaged = {};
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
  std::vector<std::uint8_t> damaged;
  if (!LoadInput(files, inputPath, result, &damaged)) return result;
  result.ok = true;
  const Restorer* restorer =
      registry.FindByContent(damaged, static_cast<std::int64_t>(damaged.size()));
  if (chosen) *chosen = restorer;
  if (!restorer) return result;
  RestorationSummary local;
  result.outputSize =
      static_cast<std::int64_t>(restorer->Restore(damaged, summary ? summary : &local).size());
  return result;
}

}  // namespace quelvara
