#include "repair/output_path.h"

#include <cstddef>

namespace quelvara {
namespace {

// Length in bytes of the character starting at s[i]: a whole valid UTF-8
// sequence, or a single byte where the text is not valid UTF-8.
std::size_t CharacterLength(const std::string& s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  std::size_t length = 1;
  unsigned min_value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min_value = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min_value = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min_value = 0x10000;
  } else {
    return 1;
  }
  if (i + length > s.size()) return 1;
  unsigned value = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 1;
    value = (value << 6) | (c & 0x3F);
  }
  const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  if (value < min_value || value > 0x10FFFF || surrogate) return 1;
  return length;
}

}  // namespace

std::string MakeOutputPath(const std::string& inputPath) {
  // Byte offset at which each of the last four characters starts.
  std::string::size_type starts_count = 0;
  std::string::size_type ring[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < inputPath.size(); i += CharacterLength(inputPath, i)) {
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
