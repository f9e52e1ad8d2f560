#include "repair/output_path.h"

#include <cstddef>

#include "repair/utf8.h"

namespace quelvara {
std::string MakeOutputPath(const std::string& inputPath) {
  // Byte offset at which each character starts.
  std::string::size_type starts_count = 0;
  std::string::size_type ring[5] = {0, 0, 0, 0, 0};
  for (std::size_t i = 0; i < inputPath.size(); i += Utf8CharacterLength(inputPath, i)) {
    ring[starts_count % 5] = i;
    ++starts_count;
  }
  // Keep everything before the fourth-last character.
  std::string kept;
  if (starts_count > 4) kept = inputPath.substr(0, ring[(starts_count - 4) % 5]);
  return kept + "-fix.mp3";
}

}  // namespace quelvara
