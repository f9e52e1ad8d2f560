/*
 * Decodes one UTF-8 sequence at a time; counting and validation both step by the decoded length,
 * but validation stops at the first bad byte.
 */
#include "repair/files/utf8.h"

namespace quelvara {

std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned min;
  unsigned code;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, min = 0x80, code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, min = 0x800, code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, min = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  // Must precede the loop, which would otherwise read past the end of the view.
  if (i + length > s.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Bytes C0 AF decode to 0x2F, below the two-byte minimum 0x80, so they are refused as overlong.
  if (code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return length;
}

std::size_t Utf8Characters(std::string_view text) {
  std::size_t n = 0;
  // The step is at least 1, even on an invalid byte, so the loop ends.
  for (std::size_t i = 0; i < text.size(); i += Utf8CharacterLength(text, i)) ++n;
  return n;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8SequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace quelvara
