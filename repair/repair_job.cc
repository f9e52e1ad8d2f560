/*
 * Repairs one file into a copy that is committed to its output name only after every other step
 * has succeeded. The input is opened and a SafeOutput created, the fast pass does the repair with
 * the handles kept in RepairState, and then the flush, the two closes and the commit follow in
 * that order. A step that fails ends the job, with its operation, path and error code in the
 * result.
 */
#include "repair/repair_job.h"

#include <utility>

#include "repair/byte_reader.h"
#include "repair/fast_pass.h"
#include "repair/output_path.h"
#include "repair/posix_file_api.h"
#include "repair/safe_output.h"

namespace quelvara {

RepairResult RepairFile(RepairState& state, FileApi& files, const std::string& inputPath,
                        const ProgressReport& report) {
  RepairResult result;
  result.inputPath = inputPath;
  result.outputPath = MakeOutputPath(inputPath);
  auto fail = [&](FileOperation operation, const std::string& path, int error) {
    result.ok = false;
    result.operation = operation;
    result.path = path;
    result.error = error;
    return result;
  };

  state.Files = &files;
  // The state may have served an earlier job, so what that job left is cleared before this one
  // uses it.
  ResetReader(state);
  state.OutputHandle = kNoFile;
  state.InputPosition = 0;
  if (const int error = files.OpenForReading(inputPath, &state.InputHandle)) {
    state.InputHandle = kNoFile;
    return fail(FileOperation::kOpenInput, inputPath, error);
  }
  auto closeInput = [&] {
    const int error = files.Close(state.InputHandle);
    // Cleared even when the close fails, so that abandon() does not close the same handle a second
    // time.
    state.InputHandle = kNoFile;
    return error;
  };

  SafeOutput output(files, result.outputPath);
  if (const int error = output.Create()) {
    closeInput();
    return fail(FileOperation::kCreateOutput, result.outputPath, error);
  }
  state.OutputHandle = output.handle();

  auto abandon = [&](FileOperation operation, const std::string& path, int error) {
    output.Abandon();
    state.OutputHandle = kNoFile;
    if (state.InputHandle != kNoFile) closeInput();
    return fail(operation, path, error);
  };

  if (const int error = files.Measure(state.InputHandle, &state.InputSize)) {
    return abandon(FileOperation::kMeasureInput, inputPath, error);
  }
  result.inputSize = state.InputSize;

  const PassFailure pass = RunFastPass(state, output, report, &result.outputSize, &result.damage);
  if (pass.error != 0) {
    // Only a read failure is put down to the input; any other operation of the pass is reported
    // against the output path.
    const bool reading = pass.operation == FileOperation::kReadInput;
    return abandon(pass.operation, reading ? inputPath : result.outputPath, pass.error);
  }

  // A layer that gathers writes into larger ones gives up the last of them
  // here: their failure is the write's, and no rename follows it.
  if (const int error = files.Flush(state.OutputHandle)) {
    return abandon(FileOperation::kWriteOutput, result.outputPath, error);
  }
  state.OutputHandle = kNoFile;
  if (const int error = output.Close()) {
    return abandon(FileOperation::kCloseOutput, result.outputPath, error);
  }
  if (const int error = closeInput()) {
    return abandon(FileOperation::kCloseInput, inputPath, error);
  }
  // Both files are closed by now, so a failure here goes through fail() and not abandon().
  if (const int error = output.Commit()) {
    return fail(FileOperation::kReplaceOutput, result.outputPath, error);
  }
  result.ok = true;
  return result;
}

RepairResult RepairFile(const std::string& inputPath, const ProgressReport& report) {
  // Static, so each call reuses the same state: two calls must not run at the same time.
  static RepairState state;
  return RepairFile(state, SystemFiles(), inputPath, report);
}

}  // namespace quelvara
