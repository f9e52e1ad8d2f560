/*
 * Carries one job's input and output from opening to the final rename, writing the outcome into
 * the caller's result. Start comes first and Finish last; a step that fails in between goes
 * through Fail, which drops the output and closes the input. The FileApi and the result are held
 * by reference and must outlive the object.
 */
#include "repair/job_files.h"

namespace quelvara {
namespace {

bool ConcernsInput(FileOperation operation) {
  return operation == FileOperation::kOpenInput || operation == FileOperation::kMeasureInput ||
         operation == FileOperation::kReadInput || operation == FileOperation::kCloseInput;
}

}  // namespace

JobFiles::JobFiles(FileApi& files, const std::string& inputPath, const std::string& outputPath,
                   RepairResult& result, const SafeOutputOptions& options)
    : files_(files), result_(result), output_(files, outputPath, options) {
  result_.inputPath = inputPath;
  result_.outputPath = outputPath;
}

JobFiles::~JobFiles() {
  output_.Abandon();
  CloseInput();
}

void JobFiles::CloseInput() {
  // Fail and the destructor can both get here, so a handle already given up is skipped.
  if (input_ == kNoFile) return;
  files_.Close(input_);
  input_ = kNoFile;
}

bool JobFiles::Start() {
  if (const int error = files_.OpenForReading(result_.inputPath, &input_)) {
    input_ = kNoFile;
    return Fail(FileOperation::kOpenInput, error);
  }
  output_.CopyAttributesFrom(input_);
  if (const int error = output_.Create()) return Fail(FileOperation::kCreateOutput, error);
  if (const int error = files_.Measure(input_, &result_.inputSize)) {
    return Fail(FileOperation::kMeasureInput, error);
  }
  return true;
}

bool JobFiles::Fail(FileOperation operation, int error) {
  result_.ok = false;
  // A failed kWriteOutput names the output path, a failed kReadInput the input path.
  result_.failure = {operation, ConcernsInput(operation) ? result_.inputPath : result_.outputPath,
                     error};
  output_.Abandon();
  CloseInput();
  return false;
}

bool JobFiles::Finish() {
  // A layer that gathers writes into larger ones gives up the last of them
  // here: their failure is the write's, and no rename follows it.
  if (const int error = files_.Flush(output_.handle())) {
    return Fail(FileOperation::kWriteOutput, error);
  }
  if (const int error = output_.Close()) return Fail(FileOperation::kCloseOutput, error);
  const FileHandle input = input_;
  // Forgotten before the close, so that Fail does not close the same handle a second time when
  // Close reports an error.
  input_ = kNoFile;
  if (const int error = files_.Close(input)) return Fail(FileOperation::kCloseInput, error);
  if (const int error = output_.Commit()) {
    result_.ok = false;
    result_.failure = {FileOperation::kReplaceOutput, result_.outputPath, error};
    return false;
  }
  result_.ok = true;
  return true;
}

}  // namespace quelvara
