// An in-memory file layer for tests: files are byte vectors keyed by path.
// It records every call (so tests can check the order and size of reads and
// writes) and lets a test make any call fail or deliver less.
#ifndef QUELVARA_REPAIR_TESTING_MEMORY_FILE_API_H_
#define QUELVARA_REPAIR_TESTING_MEMORY_FILE_API_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "repair/files/file_api.h"
#include "repair/testing/file_call.h"

namespace quelvara::testing {

using Bytes = std::vector<std::uint8_t>;

// The bytes of a text, for fixtures written as string literals.
inline Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

struct CallRecord {
  Call call;
  std::string path;        // the file the call concerns
  std::size_t count = 0;   // bytes asked for (read) or given (write)
};

class MemoryFileApi : public FileApi {
 public:
  std::map<std::string, Bytes> files;
  std::vector<CallRecord> calls;

  // Called before each operation is carried out; a non-zero result makes the
  // operation fail with that error code and have no effect.
  std::function<int(const CallRecord&)> fail;
  // Called on each read with the bytes it would deliver; may lower the count.
  std::function<std::size_t(std::size_t)> limitRead;
  // Sizes reported by Measure instead of the real ones, by path.
  std::map<std::string, std::int64_t> sizeOverride;
  // Names that hold something other than a regular file (a folder, a link,
  // a device...), with no bytes. A rename replaces any but a folder.
  std::map<std::string, FileKind> others;
  // Permissions and times of the files in `files`, by path; a file without
  // an entry has permissions 0644 and times 0. Identity is made up from the
  // path. Created files start at 0600.
  std::map<std::string, FileStatus> attributes;
  std::uint32_t umask = 022;
  // Whether CreateUnnamed works (otherwise it answers EOPNOTSUPP). Unnamed
  // files are held apart from `files` until LinkTemporary names them.
  bool unnamedFiles = false;

  int OpenForReading(const std::string& path, FileHandle* handle) override;
  int CreateTemporary(const std::string& folder, const std::string& stem,
                      std::string* path, FileHandle* handle) override;
  int CreateUnnamed(const std::string& folder, FileHandle* handle) override;
  int LinkTemporary(FileHandle handle, const std::string& folder, const std::string& stem,
                    std::string* path) override;
  int Read(FileHandle handle, std::uint8_t* buffer, std::size_t count,
           std::size_t* delivered) override;
  int Write(FileHandle handle, const std::uint8_t* buffer, std::size_t count) override;
  int Measure(FileHandle handle, std::int64_t* size) override;
  int Inspect(FileHandle handle, FileStatus* status) override;
  int InspectName(const std::string& path, FileStatus* status) override;
  int SetPermissions(FileHandle handle, std::uint32_t permissions) override;
  int SetTimes(FileHandle handle, const FileTime& accessed, const FileTime& modified) override;
  int Close(FileHandle handle) override;
  int Rename(const std::string& from, const std::string& to) override;
  int RenameNoReplace(const std::string& from, const std::string& to) override;
  int Remove(const std::string& path) override;

  // The bytes written so far to an open file, named or not.
  const Bytes* Contents(FileHandle handle) const;
  // Unnamed files still open.
  std::size_t UnnamedFiles() const { return unnamed_.size(); }

  // Sizes of the writes made to files created by CreateTemporary, in order.
  std::vector<std::size_t> WriteSizes() const;
  // Sizes asked for by the reads, in order.
  std::vector<std::size_t> ReadSizes() const;
  std::size_t OpenHandles() const { return open_.size(); }

 private:
  struct Open {
    std::string path;  // for an unnamed file, a key into unnamed_
    std::size_t position = 0;
    bool writable = false;
    bool unnamed = false;
  };
  int Check(Call call, const std::string& path, std::size_t count = 0);
  Bytes& DataOf(const Open& open);
  int Move(const std::string& from, const std::string& to);
  FileStatus StatusOf(const std::string& path);
  std::map<FileHandle, Open> open_;
  std::map<std::string, Bytes> unnamed_;
  std::map<std::string, FileStatus> unnamedAttributes_;
  FileHandle next_handle_ = 3;
  int next_temporary_ = 0;
};

}  // namespace quelvara::testing

#endif  // QUELVARA_REPAIR_TESTING_MEMORY_FILE_API_H_
