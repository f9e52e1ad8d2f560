#include "repair/redirected_output.h"

#include <utility>

namespace quelvara {

RedirectedOutputFileApi::RedirectedOutputFileApi(FileApi& inner, std::string outputPath)
    : inner_(inner), outputPath_(std::move(outputPath)) {}

int RedirectedOutputFileApi::OpenForReading(const std::string& path, FileHandle* handle) {
  return inner_.OpenForReading(path, handle);
}

int RedirectedOutputFileApi::CreateTemporary(const std::string&, const std::string&,
                                             std::string* path, FileHandle* handle) {
  // The same folder and stem a SafeOutput for the chosen name would use.
  const auto slash = outputPath_.rfind('/');
  const std::string stem =
      slash == std::string::npos ? outputPath_ : outputPath_.substr(slash + 1);
  std::string folder;
  if (slash == std::string::npos) {
    folder = ".";
  } else if (slash > 0) {
    folder = outputPath_.substr(0, slash);
  }
  return inner_.CreateTemporary(folder, stem, path, handle);
}

int RedirectedOutputFileApi::Read(FileHandle handle, std::uint8_t* buffer,
                                  std::size_t count, std::size_t* delivered) {
  return inner_.Read(handle, buffer, count, delivered);
}

int RedirectedOutputFileApi::Write(FileHandle handle, const std::uint8_t* buffer,
                                   std::size_t count) {
  return inner_.Write(handle, buffer, count);
}

int RedirectedOutputFileApi::Measure(FileHandle handle, std::int64_t* size) {
  return inner_.Measure(handle, size);
}

int RedirectedOutputFileApi::Close(FileHandle handle) { return inner_.Close(handle); }

int RedirectedOutputFileApi::Rename(const std::string& from, const std::string&) {
  return inner_.Rename(from, outputPath_);
}

int RedirectedOutputFileApi::Remove(const std::string& path) {
  return inner_.Remove(path);
}

}  // namespace quelvara
