// How a file operation of the engine failed: which operation, on which file,
// and why. Every job's result carries one, and messages.h turns it into the
// sentence a user reads, so no caller words a reason of its own. This header
// sits at the bottom of the engine and includes nothing of it.
#ifndef QUELVARA_REPAIR_FILES_FILE_FAILURE_H_
#define QUELVARA_REPAIR_FILES_FILE_FAILURE_H_

#include <string>

namespace quelvara {

enum class FileOperation {
  kNone,
  kOpenInput,
  kCreateOutput,
  kMeasureInput,
  kReadInput,
  kWriteOutput,
  kWriteStream,  // a stream repair's write, to a pipe or a file ("escriure a ...")
  kCloseOutput,
  kCloseInput,
  kReplaceOutput,
};

// The name a failure gives a standard stream: standard input for the input
// operations, standard output for the output ones.
inline constexpr const char* kStandardStream = "-";

struct FileFailure {
  // kNone and 0 when nothing failed.
  FileOperation operation = FileOperation::kNone;
  // The file the operation concerned, or kStandardStream. Empty when the
  // code that failed does not know the name (the pass of a job); the job
  // fills it in.
  std::string path;
  // An errno value or one of the codes in file_api.h.
  int error = 0;
};

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FILES_FILE_FAILURE_H_
