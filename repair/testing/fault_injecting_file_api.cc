/*
 * Wraps another FileApi so that each call first goes through Next, which logs it and picks the
 * fault to inject, then reaches the base layer unless the fault prevents it, and ends in Done,
 * which hands the finished record to `after`. The log doubles as the call counter. Successful
 * opens, creations and links also update open_ and temporaries_, from which later calls on a
 * handle get the path they log.
 */
#include "repair/testing/fault_injecting_file_api.h"

#include <algorithm>
#include <cerrno>

namespace quelvara::testing {

// Counts injected faults only; an error that the base layer returned by itself is not marked in
// the log.
std::size_t FaultInjectingFileApi::InjectedFaults() const {
  return static_cast<std::size_t>(std::count_if(
      log_.begin(), log_.end(), [](const OperationRecord& r) { return r.failed; }));
}

// Gives an empty string for a handle that this layer did not hand out or has already closed.
std::string FaultInjectingFileApi::PathOf(FileHandle handle) const {
  const auto it = open_.find(handle);
  return it == open_.end() ? std::string() : it->second;
}

std::optional<Fault> FaultInjectingFileApi::Next(Operation operation,
                                                 const std::string& path,
                                                 std::size_t count) {
  // The log's size before the record is added is this call's number, so the first call is 0.
  const std::size_t index = log_.size();
  log_.push_back({operation, path, count, false});
  std::optional<Fault> fault;
  // A fault planned for this very number wins over FailFrom: with FailFrom(5, ENOSPC) and a short
  // read planned at 7, calls 5 and 6 fail with ENOSPC, call 7 is a short read, and call 8 fails
  // again.
  if (const auto it = planned_.find(index); it != planned_.end()) {
    fault = it->second;
  } else if (fail_from_ && index >= *fail_from_) {
    fault = Fault{Fault::kError, fail_from_error_};
  }
  // Also set for a short read, although that call can still return 0.
  log_.back().failed = fault.has_value();
  // An error of 0 would make the failed call look like a success, so it becomes EIO. A short read
  // on a Read is left alone, since its result comes from the base layer.
  if (fault && fault->error == 0 &&
      !(fault->kind == Fault::kShortRead && operation == Operation::kRead)) {
    fault->error = EIO;
  }
  return fault;
}

void FaultInjectingFileApi::Done() {
  // Relies on the last record being that of the current call, so each operation pairs one Next
  // with one Done.
  if (after) after(log_.back());
}

int FaultInjectingFileApi::OpenForReading(const std::string& path, FileHandle* handle) {
  *handle = kNoFile;
  int result;
  if (const auto fault = Next(Operation::kOpenForReading, path)) {
    result = fault->error;
  } else {
    result = base_.OpenForReading(path, handle);
    if (result == 0) open_[*handle] = path;
  }
  Done();
  return result;
}

int FaultInjectingFileApi::CreateTemporary(const std::string& folder,
                                           const std::string& stem, std::string* path,
                                           FileHandle* handle) {
  *handle = kNoFile;
  int result;
  // The real temporary name is not known yet, so the log gets the folder and stem; later calls on
  // the handle log the name the base layer chose.
  if (const auto fault = Next(Operation::kCreateTemporary, folder + "/" + stem)) {
    result = fault->error;
  } else {
    result = base_.CreateTemporary(folder, stem, path, handle);
    if (result == 0) {
      open_[*handle] = *path;
      temporaries_.push_back(*path);
    }
  }
  Done();
  return result;
}

int FaultInjectingFileApi::CreateUnnamed(const std::string& folder, FileHandle* handle) {
  *handle = kNoFile;
  int result;
  if (const auto fault = Next(Operation::kCreateUnnamed, folder + "/")) {
    result = fault->error;
  } else {
    result = base_.CreateUnnamed(folder, handle);
    // An unnamed file has no path, so the folder with a slash stands for it until LinkTemporary
    // gives it a name.
    if (result == 0) open_[*handle] = folder + "/";
  }
  Done();
  return result;
}

int FaultInjectingFileApi::LinkTemporary(FileHandle handle, const std::string& folder,
                                         const std::string& stem, std::string* path) {
  int result;
  if (const auto fault = Next(Operation::kLinkTemporary, PathOf(handle))) {
    result = fault->error;
  } else {
    result = base_.LinkTemporary(handle, folder, stem, path);
    if (result == 0) {
      // From here on, calls on this handle are logged under the linked name.
      open_[handle] = *path;
      temporaries_.push_back(*path);
    }
  }
  Done();
  return result;
}

int FaultInjectingFileApi::Inspect(FileHandle handle, FileStatus* status) {
  return Simple(Operation::kInspect, PathOf(handle),
                [&] { return base_.Inspect(handle, status); });
}

int FaultInjectingFileApi::InspectName(const std::string& path, FileStatus* status) {
  return Simple(Operation::kInspectName, path, [&] { return base_.InspectName(path, status); });
}

int FaultInjectingFileApi::SetPermissions(FileHandle handle, std::uint32_t permissions) {
  return Simple(Operation::kSetPermissions, PathOf(handle),
                [&] { return base_.SetPermissions(handle, permissions); });
}

int FaultInjectingFileApi::SetTimes(FileHandle handle, const FileTime& accessed,
                                    const FileTime& modified) {
  return Simple(Operation::kSetTimes, PathOf(handle),
                [&] { return base_.SetTimes(handle, accessed, modified); });
}

int FaultInjectingFileApi::RenameNoReplace(const std::string& from, const std::string& to) {
  return Simple(Operation::kRenameNoReplace, from,
                [&] { return base_.RenameNoReplace(from, to); });
}

int FaultInjectingFileApi::Read(FileHandle handle, std::uint8_t* buffer, std::size_t count,
                                std::size_t* delivered) {
  *delivered = 0;
  int result;
  const auto fault = Next(Operation::kRead, PathOf(handle), count);
  if (fault && fault->kind != Fault::kShortRead) {
    result = fault->error;
  } else {
    result = base_.Read(handle, buffer, count, delivered);
    // The base layer has carried out the full read; only the reported count is halved, rounding
    // down, so 5 becomes 2 and 1 becomes 0. An error from the base layer is passed on unchanged.
    if (fault && result == 0) *delivered /= 2;
  }
  Done();
  return result;
}

int FaultInjectingFileApi::Write(FileHandle handle, const std::uint8_t* buffer,
                                 std::size_t count) {
  int result;
  const auto fault = Next(Operation::kWrite, PathOf(handle), count);
  if (!fault) {
    result = base_.Write(handle, buffer, count);
  } else {
    // Of 7 bytes 3 are written; of 1 byte none, and the base layer is not called. The result of
    // the partial write is dropped, as the caller gets the planned error in any case.
    if (fault->kind == Fault::kPartialWrite && count / 2 > 0) {
      base_.Write(handle, buffer, count / 2);
    }
    result = fault->error;
  }
  Done();
  return result;
}

int FaultInjectingFileApi::Measure(FileHandle handle, std::int64_t* size) {
  int result;
  if (const auto fault = Next(Operation::kMeasure, PathOf(handle))) {
    result = fault->error;
  } else {
    result = base_.Measure(handle, size);
  }
  Done();
  return result;
}

int FaultInjectingFileApi::Close(FileHandle handle) {
  // The path is looked up before the erase below, so that the record still names the file.
  const auto fault = Next(Operation::kClose, PathOf(handle));
  // A close that fails has still released the handle (a delayed write error
  // reported by close on Linux), so the handle is closed either way.
  int result = base_.Close(handle);
  open_.erase(handle);
  if (fault) result = fault->error;
  Done();
  return result;
}

int FaultInjectingFileApi::Rename(const std::string& from, const std::string& to) {
  int result;
  if (const auto fault = Next(Operation::kRename, from)) {
    result = fault->error;
  } else {
    // open_ and temporaries_ keep the old name: they record what a file was created under, not
    // where it is now.
    result = base_.Rename(from, to);
  }
  Done();
  return result;
}

int FaultInjectingFileApi::Remove(const std::string& path) {
  int result;
  if (const auto fault = Next(Operation::kRemove, path)) {
    result = fault->error;
  } else {
    // The name stays in temporaries_, so a test can still check afterwards each temporary name
    // that was ever created.
    result = base_.Remove(path);
  }
  Done();
  return result;
}

}  // namespace quelvara::testing
