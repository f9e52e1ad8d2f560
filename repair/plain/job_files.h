// The files of one whole-file job, shared by the plain repair (repair_job)
// and the format-aware restoration (restoration_job): the input open for
// reading and the copy written through SafeOutput, opened, released and
// reported on in one place, in the same order for every job:
//   open the input, create the copy, measure the input; then the job's own
//   reading and writing; then close the copy, close the input, and give the
//   copy its name.
// Every failure is recorded in the job's RepairResult with the file it
// concerns, and leaves no copy behind and an earlier copy untouched.
#ifndef QUELVARA_REPAIR_PLAIN_JOB_FILES_H_
#define QUELVARA_REPAIR_PLAIN_JOB_FILES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "repair/files/chunks.h"
#include "repair/files/file_api.h"
#include "repair/files/file_failure.h"
#include "repair/files/safe_output.h"
#include "repair/plain/repair_result.h"

namespace quelvara {

// Opens and measures the input at `path` (into result.inputSize), reads its
// first `maxBytes` bytes (all of it when negative) and closes it; with
// `identity`, also says which file it was (its device and inode). Returns
// true, or false with the failure in `result`.
bool LoadInput(FileApi& files, const std::string& path, RepairResult& result,
               std::vector<std::uint8_t>* bytes, std::int64_t maxBytes = -1,
               const std::function<void(std::size_t)>& onChunk = nullptr,
               FileStatus* identity = nullptr);

class JobFiles {
 public:
  // Fills in result.inputPath and result.outputPath. The copy gets the
  // input's permissions (and, with options.keepTimes, its times).
  JobFiles(FileApi& files, const std::string& inputPath, const std::string& outputPath,
           RepairResult& result, const SafeOutputOptions& options = {});
  // Releases whatever is still open: the copy is abandoned.
  ~JobFiles();

  JobFiles(const JobFiles&) = delete;
  JobFiles& operator=(const JobFiles&) = delete;

  // Opens the input, creates the copy and measures the input into
  // result.inputSize. Returns false, with the failure recorded and
  // everything released, when one of them fails.
  bool Start();

  // For a job that read its input before Start: fails (kInputGrew or
  // kInputShrank) unless the input opened by Start has the size it had then,
  // and Finish fails (kInputReplaced) unless it is the file that was read.
  // Returns false on failure.
  bool ExpectInput(std::int64_t size, const FileStatus& identity);

  FileHandle input() const { return input_; }
  SafeOutput& output() { return output_; }

  // Records that `operation` failed with `error` (on the input for the
  // input operations, on the copy for the others), abandons the copy and
  // closes the input. Returns false.
  bool Fail(FileOperation operation, int error);

  // Closes the copy and the input and gives the copy its name, once the
  // input, inspected for the copy's attributes, shows that it still has the
  // size Start measured, and its path still names it. Returns false, with
  // the failure recorded, when one of them fails (kInputGrew, kInputShrank
  // or kInputReplaced when the input changed).
  bool Finish();

 private:
  void CloseInput();

  FileApi& files_;
  RepairResult& result_;
  SafeOutput output_;
  FileHandle input_ = kNoFile;
};

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_PLAIN_JOB_FILES_H_
