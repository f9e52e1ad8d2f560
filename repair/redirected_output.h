// A file layer that gives a repair job's copy a name of the caller's choice
// instead of the one the job derives from the input. It passes every call
// through to another layer, except that the temporary file is created in the
// folder of the chosen name and the final rename goes to the chosen name, so
// the copy is still only put in place once it is complete.
#ifndef QUELVARA_REPAIR_REDIRECTED_OUTPUT_H_
#define QUELVARA_REPAIR_REDIRECTED_OUTPUT_H_

#include <string>

#include "repair/file_api.h"

namespace quelvara {

class RedirectedOutputFileApi : public ForwardingFileApi {
 public:
  RedirectedOutputFileApi(FileApi& inner, std::string outputPath);

  const std::string& outputPath() const { return outputPath_; }

  // Creates the temporary file beside outputPath(), whatever folder is asked for.
  int CreateTemporary(const std::string& folder, const std::string& stem,
                      std::string* path, FileHandle* handle) override;
  // Creates or names the unnamed file beside outputPath() likewise.
  int CreateUnnamed(const std::string& folder, FileHandle* handle) override;
  int LinkTemporary(FileHandle handle, const std::string& folder, const std::string& stem,
                    std::string* path) override;
  // Inspects outputPath(), whatever name is asked for. The chosen name may
  // only hold a regular file: a symbolic link there is described as
  // something the copy may not replace.
  int InspectName(const std::string& path, FileStatus* status) override;
  // Renames `from` to outputPath(), whatever name is asked for.
  int Rename(const std::string& from, const std::string& to) override;
  int RenameNoReplace(const std::string& from, const std::string& to) override;

 private:
  std::string outputPath_;
};

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_REDIRECTED_OUTPUT_H_
