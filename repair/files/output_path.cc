#include "repair/files/output_path.h"

#include <cstddef>

#include "repair/files/utf8.h"

namespace quelvara {
std::string MakeOutputPath(const std::string& inputPath) {
  // Byte offset at which each of the last four characters starts.
  std::string::size_type starts_count = 0;
  std::string::size_type ring[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < inputPath.size(); i += Utf8CharacterLength(inputPath, i)) {
    ring[starts_count % 4] = i;
    ++starts_count;
  }
  // The four characters dropped must all belong to the file's own name, and
  // leave some of it: otherwise the copy would be named after the folder, or
  // land in the folder above, or be "-fix.mp3" alone.
  const std::string::size_type nameStart = inputPath.rfind('/') == std::string::npos
                                               ? 0
                                               : inputPath.rfind('/') + 1;
  if (starts_count >= 4) {
    const std::string::size_type cut = ring[(starts_count - 4) % 4];
    if (cut > nameStart) return inputPath.substr(0, cut) + "-fix.mp3";
  }
  return inputPath + "-fix.mp3";
}

}  // namespace quelvara
