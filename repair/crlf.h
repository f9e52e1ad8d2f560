// The two bytes the damage is about.
#ifndef QUELVARA_REPAIR_CRLF_H_
#define QUELVARA_REPAIR_CRLF_H_

#include <cstdint>

namespace quelvara {

constexpr std::uint8_t kCR = 0x0D;  // carriage return
constexpr std::uint8_t kLF = 0x0A;  // line feed

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_CRLF_H_
