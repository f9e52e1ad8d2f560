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

#include "repair/file_api.h"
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

  int OpenForReading(const std::string& path, FileHandle* handle) override;
  int CreateTemporary(const std::string& folder, const std::string& stem,
                      std::string* path, FileHandle* handle) override;
  int Read(FileHandle handle, std::uint8_t* buffer, std::size_t count,
           std::size_t* delivered) override;
  int Write(FileHandle handle, const std::uint8_t* buffer, std::size_t count) override;
  int Measure(FileHandle handle, std::int64_t* size) override;
  int Close(FileHandle handle) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Remove(const std::string& path) override;

  // Sizes of the writes made to files created by CreateTemporary, in order.
  std::vector<std::size_t> WriteSizes() const;
  // Sizes asked for by the reads, in order.
  std::vector<std::size_t> ReadSizes() const;
  std::size_t OpenHandles() const { return open_.size(); }

 private:
  struct Open {
    std::string path;
    std::size_t position = 0;
    bool writable = false;
  };
  int Check(Call call, const std::string& path, std::size_t count = 0);
  std::map<FileHandle, Open> open_;
  FileHandle next_handle_ = 3;
  int next_temporary_ = 0;
};

}  // namespace quelvara::testing

#endif  // QUELVARA_REPAIR_TESTING_MEMORY_FILE_API_H_
