// A file layer that passes every call on to another one (the in-memory
// layer or the real file system) and can make chosen calls fail the way the
// operating system makes them fail: with an error and no effect, with part
// of a write done and then an error, or with a read that delivers less than
// the file holds. Every call is numbered in order from 0, so a test can run a
// job once to count its calls and then fail each one in turn.
#ifndef QUELVARA_REPAIR_TESTING_FAULT_INJECTING_FILE_API_H_
#define QUELVARA_REPAIR_TESTING_FAULT_INJECTING_FILE_API_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "repair/files/file_api.h"
#include "repair/testing/file_call.h"

namespace quelvara::testing {

// This layer's name for the calls it numbers: the same enum as the
// in-memory layer's.
using Operation = Call;
inline const char* OperationName(Operation operation) { return CallName(operation); }

// A kPartialWrite given to a call other than a write, or a kShortRead given
// to a call other than a read, fails that call as a kError does (with EIO
// when `error` is 0), so a fault can be planned for any call number.
struct Fault {
  enum Kind {
    kError,         // the call fails with `error` and has no effect
    kPartialWrite,  // half the bytes reach the file, then the call fails with `error`
    kShortRead,     // the call succeeds but delivers half of what it read
  };
  Kind kind = kError;
  int error = 0;
};

struct OperationRecord {
  Operation operation;
  std::string path;       // the file the call concerns, where known
  std::size_t count = 0;  // bytes asked for (read) or given (write)
  bool failed = false;    // a fault was injected into this call
};

class FaultInjectingFileApi : public FileApi {
 public:
  explicit FaultInjectingFileApi(FileApi& base) : base_(base) {}

  // Injects `fault` into the call numbered `index` (0-based, counted over
  // the lifetime of this object).
  void FailAt(std::size_t index, Fault fault) { planned_[index] = fault; }
  // Makes every call from `index` on fail with `error`, as when a disk goes
  // away mid-job. A failing Close still releases the handle, as on Linux.
  void FailFrom(std::size_t index, int error) { fail_from_ = index, fail_from_error_ = error; }
  // Called after each call has been carried out (failed or not).
  std::function<void(const OperationRecord&)> after;

  const std::vector<OperationRecord>& log() const { return log_; }
  std::size_t InjectedFaults() const;
  // Handles this layer handed out that have not been closed yet.
  std::size_t OpenHandles() const { return open_.size(); }
  // The path a handle was opened or created under.
  std::string PathOf(FileHandle handle) const;
  // Every temporary name created through this layer (named temporary files,
  // and unnamed files once linked).
  const std::vector<std::string>& temporaries() const { return temporaries_; }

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

 private:
  // Numbers the call and returns the fault to inject into it, if any.
  std::optional<Fault> Next(Operation operation, const std::string& path,
                            std::size_t count = 0);
  void Done();
  // Numbers a call that has no partial effect and carries it out unless a
  // fault is injected into it.
  template <typename Call>
  int Simple(Operation operation, const std::string& path, Call call) {
    int result;
    if (const auto fault = Next(operation, path)) {
      result = fault->error;
    } else {
      result = call();
    }
    Done();
    return result;
  }

  FileApi& base_;
  std::map<std::size_t, Fault> planned_;
  std::optional<std::size_t> fail_from_;
  int fail_from_error_ = 0;
  std::vector<OperationRecord> log_;
  std::map<FileHandle, std::string> open_;
  std::vector<std::string> temporaries_;
};

}  // namespace quelvara::testing

#endif  // QUELVARA_REPAIR_TESTING_FAULT_INJECTING_FILE_API_H_
