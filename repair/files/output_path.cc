/*
 * Derives the name of a repaired copy by putting "-fix" before the input's extension, or at the
 * end when ExtensionStart finds none. It works on the text alone and never looks at the disk, so
 * the result may already exist.
 */
#include "repair/files/output_path.h"

#include <cstddef>
#include <string_view>

namespace quelvara {
namespace {

bool AsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Where the extension of `name` starts (its '.'), or npos.
std::size_t ExtensionStart(std::string_view name) {
  static constexpr std::string_view kTarExtensions[] = {
      ".tar.gz", ".tar.bz2", ".tar.xz", ".tar.zst", ".tar.lz", ".tar.lzma", ".tar.lz4", ".tar.z"};
  for (std::string_view tar : kTarExtensions) {
    // The name must be longer than the extension: ".tar.gz" alone fails here and is split at its
    // last dot.
    if (name.size() > tar.size() &&
        EqualsIgnoringAsciiCase(name.substr(name.size() - tar.size()), tar)) {
      return name.size() - tar.size();
    }
  }
  const std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension: ".profile" becomes ".profile-fix".
  if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
  const std::size_t length = name.size() - dot - 1;
  if (length < 1 || length > 10) return std::string_view::npos;
  for (std::size_t i = dot + 1; i < name.size(); ++i) {
    if (!AsciiAlnum(name[i])) return std::string_view::npos;
  }
  return dot;
}

}  // namespace

std::string MakeOutputPath(const std::string& inputPath) {
  const std::size_t slash = inputPath.rfind('/');
  // Only the last component is searched, so the dot in "v1.2/tema" is not taken for an extension.
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = ExtensionStart(std::string_view(inputPath).substr(nameStart));
  if (dot == std::string_view::npos) return inputPath + "-fix";
  const std::size_t at = nameStart + dot;
  std::string extension = inputPath.substr(at);
  // "x.MP3" gives "x-fix.mp3"; other extensions keep their case.
  if (EqualsIgnoringAsciiCase(extension, ".mp3")) extension = ".mp3";
  return inputPath.substr(0, at) + "-fix" + extension;
}

}  // namespace quelvara
