#include "repair/plain/job_files.h"

#include <algorithm>
#include <cerrno>

namespace quelvara {
namespace {

bool ConcernsInput(FileOperation operation) {
  return operation == FileOperation::kOpenInput || operation == FileOperation::kMeasureInput ||
         operation == FileOperation::kReadInput || operation == FileOperation::kCloseInput;
}

}  // namespace

bool LoadInput(FileApi& files, const std::string& path, RepairResult& result,
               std::vector<std::uint8_t>* bytes, std::int64_t maxBytes,
               const std::function<void(std::size_t)>& onChunk, FileStatus* identity) {
  FileHandle input = kNoFile;
  if (const int error = files.OpenForReading(path, &input)) {
    result.failure = {FileOperation::kOpenInput, path, error};
    return false;
  }
  FileOperation failed = FileOperation::kNone;
  int error = files.Measure(input, &result.inputSize);
  if (error == 0 && identity) error = files.Inspect(input, identity);
  if (error != 0) {
    failed = FileOperation::kMeasureInput;
  } else {
    const std::int64_t count =
        maxBytes < 0 ? result.inputSize : std::min(result.inputSize, maxBytes);
    if ((error = ReadInputBytes(files, input, static_cast<std::size_t>(count), bytes, onChunk)) !=
        0) {
      failed = FileOperation::kReadInput;
    }
  }
  const int closeError = files.Close(input);
  if (failed == FileOperation::kNone && closeError != 0) {
    failed = FileOperation::kCloseInput;
    error = closeError;
  }
  if (failed != FileOperation::kNone) {
    result.failure = {failed, path, error};
    return false;
  }
  return true;
}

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
  // Bytes added during the job would never be read, and a file cut short
  // after its last read would not be noticed: the copy is the input's only
  // while the input keeps this size to the end.
  output_.ExpectSource(result_.inputSize);
  // The copy is at most the input's size.
  output_.Reserve(result_.inputSize);
  return true;
}

bool JobFiles::ExpectInput(std::int64_t size, const FileStatus& identity) {
  if (result_.inputSize != size) {
    return Fail(FileOperation::kReadInput, result_.inputSize > size ? kInputGrew : kInputShrank);
  }
  output_.ExpectSource(size, &identity);
  return true;
}

bool JobFiles::Fail(FileOperation operation, int error) {
  result_.ok = false;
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
  if (const int error = output_.Close()) {
    // The input, inspected for its attributes, changed during the job.
    if (error == kInputGrew || error == kInputShrank || error == kInputReplaced) {
      return Fail(FileOperation::kReadInput, error);
    }
    return Fail(FileOperation::kCloseOutput, error);
  }
  // The input's name may have come to name another file meanwhile (one
  // renamed over it): the copy would then be of a file the name no longer
  // gives. A name that names nothing any more leaves the copy the file's.
  FileStatus named;
  const int nameError = files_.InspectTarget(result_.inputPath, &named);
  if (nameError == 0 && (named.device != output_.sourceStatus().device ||
                         named.inode != output_.sourceStatus().inode)) {
    return Fail(FileOperation::kReadInput, kInputReplaced);
  }
  if (nameError != 0 && nameError != ENOENT) return Fail(FileOperation::kMeasureInput, nameError);
  const FileHandle input = input_;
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
