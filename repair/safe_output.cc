/*
 * Carries one output file through create, write, close and rename, all by way of the FileApi it is
 * given. handle_ and temporaryPath_ record what still has to be undone, so Abandon can run at any
 * stage, and again from the destructor, without undoing a step twice.
 */
#include "repair/safe_output.h"

#include <utility>

namespace quelvara {

SafeOutput::SafeOutput(FileApi& files, std::string finalPath)
    : files_(files), finalPath_(std::move(finalPath)) {}

SafeOutput::~SafeOutput() {
  if (!committed_) Abandon();
}

TemporaryPlace TemporaryPlaceFor(const std::string& finalPath) {
  const auto slash = finalPath.rfind('/');
  if (slash == std::string::npos) return {".", finalPath};
  return {finalPath.substr(0, slash), finalPath.substr(slash + 1)};
}

int SafeOutput::Create() {
  const TemporaryPlace place = TemporaryPlaceFor(finalPath_);
  return files_.CreateTemporary(place.folder, place.stem, &temporaryPath_, &handle_);
}

int SafeOutput::Write(const std::uint8_t* data, std::size_t count) {
  return files_.Write(handle_, data, count);
}

int SafeOutput::Close() {
  const FileHandle handle = handle_;
  // Cleared before the call, so that after a failed close Abandon only removes the file and does
  // not close the handle again.
  handle_ = kNoFile;
  return files_.Close(handle);
}

int SafeOutput::Commit() {
  const int error = files_.Rename(temporaryPath_, finalPath_);
  if (error != 0) {
    Abandon();
    return error;
  }
  committed_ = true;
  temporaryPath_.clear();
  return 0;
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
