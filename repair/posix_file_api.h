// The file layer on the real file system, through POSIX calls.
#ifndef QUELVARA_REPAIR_POSIX_FILE_API_H_
#define QUELVARA_REPAIR_POSIX_FILE_API_H_

#include "repair/file_api.h"

namespace quelvara {

class PosixFileApi : public FileApi {
 public:
  int OpenForReading(const std::string& path, FileHandle* handle) override;
  int CreateTemporary(const std::string& folder, const std::string& stem,
                      std::string* path, FileHandle* handle) override;
  int Read(FileHandle handle, std::uint8_t* buffer, std::size_t count,
           std::size_t* delivered) override;
  int Write(FileHandle handle, const std::uint8_t* buffer,
            std::size_t count) override;
  int Measure(FileHandle handle, std::int64_t* size) override;
  int Close(FileHandle handle) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Remove(const std::string& path) override;
};

// The process's one instance of the real file layer.
PosixFileApi& SystemFiles();

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_POSIX_FILE_API_H_
