#include "repair/files/safe_output.h"

#include <cerrno>
#include <utility>

namespace quelvara {

SafeOutput::SafeOutput(FileApi& files, std::string finalPath, SafeOutputOptions options)
    : files_(files), finalPath_(std::move(finalPath)), options_(options) {}

SafeOutput::~SafeOutput() {
  if (!committed_) Abandon();
}

TemporaryPlace TemporaryPlaceFor(const std::string& finalPath) {
  const auto slash = finalPath.rfind('/');
  if (slash == std::string::npos) return {".", finalPath};
  return {finalPath.substr(0, slash), finalPath.substr(slash + 1)};
}

int SafeOutput::CheckFinalName(bool* missing) {
  *missing = false;
  FileStatus status;
  const int error = files_.InspectName(finalPath_, &status);
  if (error == ENOENT) {
    *missing = true;
    return 0;
  }
  if (error != 0) return error;
  switch (status.kind) {
    case FileKind::kRegular: return 0;
    case FileKind::kFolder: return EISDIR;
    case FileKind::kSymbolicLink: return options_.regularFileOnly ? kOutputNotRegular : 0;
    case FileKind::kOther: break;
  }
  return kOutputNotRegular;
}

int SafeOutput::Create() {
  bool missing = false;
  if (const int error = CheckFinalName(&missing)) return error;
  const TemporaryPlace place = TemporaryPlaceFor(finalPath_);
  const int error = files_.CreateUnnamed(place.folder, &handle_);
  if (error == 0) {
    unnamed_ = true;
    return 0;
  }
  handle_ = kNoFile;
  if (error != EOPNOTSUPP) return error;
  return files_.CreateTemporary(place.folder, place.stem, &temporaryPath_, &handle_);
}

void SafeOutput::Reserve(std::int64_t size) {
  // No room, no support, or any other refusal: the writes find their room
  // themselves, and fail where it is really missing.
  if (size > 0 && reserved_ < 0 && files_.Allocate(handle_, size) == 0) {
    reserved_ = size;
  }
}

int SafeOutput::Write(const std::uint8_t* data, std::size_t count) {
  return files_.Write(handle_, data, count);
}

std::uint8_t* SafeOutput::WriteSpace(std::size_t count) {
  return files_.WriteSpace(handle_, count);
}

int SafeOutput::CommitWrite(std::size_t count) { return files_.CommitWrite(handle_, count); }

int SafeOutput::FinishAttributes(FileHandle handle) {
  std::uint32_t permissions = 0666;  // those of a new file
  FileStatus source;
  if (source_ != kNoFile) {
    if (const int error = files_.Inspect(source_, &source)) return error;
    if (checkIdentity_ && (source.device != expectedIdentity_.device ||
                           source.inode != expectedIdentity_.inode)) {
      return kInputReplaced;
    }
    sourceStatus_ = source;
    if (expectedSize_ >= 0 && source.size > expectedSize_) return kInputGrew;
    if (expectedSize_ >= 0 && source.size < expectedSize_) return kInputShrank;
    // Written to in place since it was read: what was read may not be it.
    if (checkIdentity_ && source.modified != expectedIdentity_.modified) return kInputReplaced;
    permissions = source.permissions & 0777;
  }
  int error = files_.SetPermissions(handle, permissions);
  // A file system that cannot store permissions (FAT) keeps the file as it
  // was created, owner-only at most: never more open than asked.
  if (error == EPERM || error == EOPNOTSUPP) error = 0;
  if (error != 0) return error;
  if (options_.keepTimes && source_ != kNoFile) {
    return files_.SetTimes(handle, source.accessed, source.modified);
  }
  return 0;
}

int SafeOutput::Close() {
  const FileHandle handle = handle_;
  handle_ = kNoFile;
  int error = 0;
  // The room reserved past the copy's end goes; what was written (through
  // this output or straight to its handle) stays.
  if (reserved_ >= 0) {
    std::int64_t size = 0;
    error = files_.Measure(handle, &size);
    if (error == 0 && size < reserved_) error = files_.Truncate(handle, size);
  }
  if (error == 0) error = FinishAttributes(handle);
  if (error == 0 && unnamed_) {
    const TemporaryPlace place = TemporaryPlaceFor(finalPath_);
    error = files_.LinkTemporary(handle, place.folder, place.stem, &temporaryPath_);
  }
  const int closeError = files_.Close(handle);
  return error != 0 ? error : closeError;
}

int SafeOutput::Commit() {
  // Something may take a missing name between the check and the rename;
  // it is then checked in its turn.
  for (int attempt = 0; attempt < 3; ++attempt) {
    bool missing = false;
    int error = CheckFinalName(&missing);
    if (error == 0 && missing) {
      error = files_.RenameNoReplace(temporaryPath_, finalPath_);
      if (error == EEXIST) continue;
      if (error == EINVAL) error = files_.Rename(temporaryPath_, finalPath_);
    } else if (error == 0) {
      error = files_.Rename(temporaryPath_, finalPath_);
    }
    if (error != 0) {
      Abandon();
      return error;
    }
    committed_ = true;
    temporaryPath_.clear();
    return 0;
  }
  Abandon();
  return EEXIST;
}

void SafeOutput::Abandon() {
  if (handle_ != kNoFile) {
    files_.Close(handle_);
    handle_ = kNoFile;
  }
  if (!temporaryPath_.empty()) {
    files_.Remove(temporaryPath_);
    temporaryPath_.clear();
  }
}

}  // namespace quelvara
