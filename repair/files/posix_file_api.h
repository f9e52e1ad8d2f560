// The file layer on the real file system, through POSIX calls.
#ifndef QUELVARA_REPAIR_FILES_POSIX_FILE_API_H_
#define QUELVARA_REPAIR_FILES_POSIX_FILE_API_H_

#include "repair/files/file_api.h"

namespace quelvara {

// Unnamed files are made with O_TMPFILE and named by linking
// /proc/self/fd/N. Named temporary files (CreateTemporary, LinkTemporary) are
// listed for removal on SIGINT, SIGTERM and SIGHUP until they are renamed or
// removed through this layer.
class PosixFileApi : public FileApi {
 public:
  enum class UnnamedFiles { kWherePossible, kNever };
  // kNever makes CreateUnnamed answer EOPNOTSUPP, as a file system without
  // O_TMPFILE does.
  explicit PosixFileApi(UnnamedFiles unnamed = UnnamedFiles::kWherePossible)
      : unnamed_(unnamed) {}

  int OpenForReading(const std::string& path, FileHandle* handle) override;
  int CreateTemporary(const std::string& folder, const std::string& stem,
                      std::string* path, FileHandle* handle) override;
  int CreateUnnamed(const std::string& folder, FileHandle* handle) override;
  int LinkTemporary(FileHandle handle, const std::string& folder, const std::string& stem,
                    std::string* path) override;
  int Read(FileHandle handle, std::uint8_t* buffer, std::size_t count,
           std::size_t* delivered) override;
  int Write(FileHandle handle, const std::uint8_t* buffer,
            std::size_t count) override;
  int Measure(FileHandle handle, std::int64_t* size) override;
  int Inspect(FileHandle handle, FileStatus* status) override;
  int InspectName(const std::string& path, FileStatus* status) override;
  int InspectTarget(const std::string& path, FileStatus* status) override;
  int Allocate(FileHandle handle, std::int64_t size) override;
  int Truncate(FileHandle handle, std::int64_t size) override;
  int SetPermissions(FileHandle handle, std::uint32_t permissions) override;
  int SetTimes(FileHandle handle, const FileTime& accessed, const FileTime& modified) override;
  int Close(FileHandle handle) override;
  int Rename(const std::string& from, const std::string& to) override;
  int RenameNoReplace(const std::string& from, const std::string& to) override;
  int Remove(const std::string& path) override;

 private:
  UnnamedFiles unnamed_;
};

// The short name a temporary file for `stem` gets in `folder`: a dot, at most
// the first 32 bytes of the stem (whole characters only), a dot, eight
// random letters or digits and ".tmp", so that it fits wherever the final
// name does.
std::string TemporaryName(const std::string& folder, const std::string& stem);

// The process's one instance of the real file layer.
PosixFileApi& SystemFiles();

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FILES_POSIX_FILE_API_H_
