// UTF-8 as the program reads names and texts: a character is a whole valid
// UTF-8 sequence (no overlong form, no surrogate, nothing past U+10FFFF),
// and a byte that does not begin one is a character of its own.
#ifndef QUELVARA_REPAIR_FILES_UTF8_H_
#define QUELVARA_REPAIR_FILES_UTF8_H_

#include <cstddef>
#include <string_view>

namespace quelvara {

// Length in bytes of the valid UTF-8 sequence that starts at text[i], or 0
// when none does (i must be below text.size()).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i);

// Length in bytes of the character that starts at text[i]: the valid
// sequence there, or 1.
inline std::size_t Utf8CharacterLength(std::string_view text, std::size_t i) {
  const std::size_t length = Utf8SequenceLength(text, i);
  return length == 0 ? 1 : length;
}

// The characters of `text`.
std::size_t Utf8Characters(std::string_view text);

// True when the whole of `text` is valid UTF-8.
bool IsValidUtf8(std::string_view text);

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FILES_UTF8_H_
