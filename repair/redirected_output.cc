#include "repair/redirected_output.h"

#include <utility>

#include "repair/safe_output.h"

namespace quelvara {

RedirectedOutputFileApi::RedirectedOutputFileApi(FileApi& inner, std::string outputPath)
    : ForwardingFileApi(inner), outputPath_(std::move(outputPath)) {}

int RedirectedOutputFileApi::CreateTemporary(const std::string&, const std::string&,
                                             std::string* path, FileHandle* handle) {
  const TemporaryPlace place = TemporaryPlaceFor(outputPath_);
  return inner().CreateTemporary(place.folder, place.stem, path, handle);
}

int RedirectedOutputFileApi::Rename(const std::string& from, const std::string&) {
  return inner().Rename(from, outputPath_);
}

}  // namespace quelvara
