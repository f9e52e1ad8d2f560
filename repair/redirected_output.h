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

class RedirectedOutputFileApi : public FileApi {
 public:
  RedirectedOutputFileApi(FileApi& inner, std::string outputPath);

  const std::string& outputPath() const { return outputPath_; }

  int OpenForReading(const std::string& path, FileHandle* handle) override;
  // Creates the temporary file beside outputPath(), whatever folder is asked for.
  int CreateTemporary(const std::string& folder, const std::string& stem,
                      std::string* path, FileHandle* handle) override;
  int Read(FileHandle handle, std::uint8_t* buffer, std::size_t count,
           std::size_t* delivered) override;
  int Write(FileHandle handle, const std::uint8_t* buffer, std::size_t count) override;
  int Measure(FileHandle handle, std::int64_t* size) override;
  int Close(FileHandle handle) override;
  // Renames `from` to outputPath(), whatever name is asked for.
  int Rename(const std::string& from, const std::string& to) override;
  int Remove(const std::string& path) override;

 private:
  FileApi& inner_;
  std::string outputPath_;
};

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_REDIRECTED_OUTPUT_H_
