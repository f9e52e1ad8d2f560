/*
 * Builds each result in a new buffer in one pass, deciding by the input bytes alone, so a CR just
 * put in never affects a later decision.
 */
#include "repair/testing/conversions.h"

#include "repair/plain/crlf.h"

namespace quelvara::testing {

Bytes ConvertLeavingCrLf(const Bytes& in) {
  Bytes out;
  out.reserve(in.size() + in.size() / 64);
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == kLF && (i == 0 || in[i - 1] != kCR)) out.push_back(kCR);
    out.push_back(in[i]);
  }
  return out;
}

Bytes ConvertDoublingCrs(const Bytes& in) {
  Bytes out;
  out.reserve(in.size() + in.size() / 64);
  for (std::uint8_t b : in) {
    if (b == kLF) out.push_back(kCR);
    out.push_back(b);
  }
  return out;
}

Bytes ConvertLikeUnixToDos(const Bytes& in) {
  Bytes out;
  out.reserve(in.size() + in.size() / 64);
  std::size_t crs = 0;  // the run of CRs just before
  for (std::uint8_t b : in) {
    // CR CR LF has a run of 2, so a CR is added; CR LF has a run of 1 and stays.
    if (b == kLF && crs % 2 == 0) out.push_back(kCR);
    crs = b == kCR ? crs + 1 : 0;
    out.push_back(b);
  }
  return out;
}

Bytes PlainRepairOf(const Bytes& in) {
  Bytes out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Only the CR right before the LF goes: CR CR LF becomes CR LF, which is not looked at again.
    if (in[i] == kCR && i + 1 < in.size() && in[i + 1] == kLF) continue;
    out.push_back(in[i]);
  }
  return out;
}

}  // namespace quelvara::testing
