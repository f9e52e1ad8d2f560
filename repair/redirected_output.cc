/*
 * Puts one fixed output name in place of the names a job passes. Creating, linking, inspecting and
 * renaming drop the caller's folder, stem or target and give the inner layer one taken from
 * outputPath_, while handles, the `from` name and error codes pass through unchanged.
 */
#include "repair/redirected_output.h"

#include <utility>

#include "repair/safe_output.h"

namespace quelvara {

RedirectedOutputFileApi::RedirectedOutputFileApi(FileApi& inner, std::string outputPath)
    : ForwardingFileApi(inner), outputPath_(std::move(outputPath)) {}

int RedirectedOutputFileApi::CreateTemporary(const std::string&, const std::string&,
                                             std::string* path, FileHandle* handle) {
  // Folder and stem both come from the chosen name, so the final rename need not cross file
  // systems, where it would fail.
  const TemporaryPlace place = TemporaryPlaceFor(outputPath_);
  return inner().CreateTemporary(place.folder, place.stem, path, handle);
}

int RedirectedOutputFileApi::CreateUnnamed(const std::string&, FileHandle* handle) {
  return inner().CreateUnnamed(TemporaryPlaceFor(outputPath_).folder, handle);
}

int RedirectedOutputFileApi::LinkTemporary(FileHandle handle, const std::string&,
                                           const std::string&, std::string* path) {
  const TemporaryPlace place = TemporaryPlaceFor(outputPath_);
  return inner().LinkTemporary(handle, place.folder, place.stem, path);
}

int RedirectedOutputFileApi::InspectName(const std::string&, FileStatus* status) {
  const int error = inner().InspectName(outputPath_, status);
  // Changed only after a successful inspection; on an error `status` stays as the inner layer left
  // it.
  if (error == 0 && status->kind == FileKind::kSymbolicLink) status->kind = FileKind::kOther;
  return error;
}

int RedirectedOutputFileApi::Rename(const std::string& from, const std::string&) {
  return inner().Rename(from, outputPath_);
}

int RedirectedOutputFileApi::RenameNoReplace(const std::string& from, const std::string&) {
  return inner().RenameNoReplace(from, outputPath_);
}

}  // namespace quelvara
