#include "repair/restoration/lifted_copy.h"

#include <algorithm>
#include <utility>

#include "repair/plain/crlf.h"

namespace quelvara {

LiftedCopy Lift(std::vector<std::uint8_t>&& input) {
  LiftedCopy lifted;
  const std::size_t n = input.size();
  std::size_t extra = 0, pairs = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (input[i] != kLF) continue;
    if (i > 0 && input[i - 1] == kCR) ++pairs;
    else ++extra;
  }
  // Both allocations before anything moves, so that a failure leaves the
  // input whole.
  std::vector<std::size_t> own;
  own.reserve(pairs);
  input.reserve(n + extra);
  input.resize(n + extra);
  // From the end: each byte moves up by the CRs put in before it; the byte
  // before the one read is always still in its place.
  std::size_t to = n + extra;
  std::int64_t added = 0;
  for (std::size_t i = n; i-- > 0;) {
    const std::uint8_t byte = input[i];
    input[--to] = byte;
    if (byte != kLF) continue;
    if (i > 0 && input[i - 1] == kCR) {
      own.push_back(to - 1);
    } else {
      input[--to] = kCR;
      ++added;
    }
  }
  std::reverse(own.begin(), own.end());
  lifted.bytes = std::move(input);
  lifted.ownPairs = std::move(own);
  lifted.added = added;
  return lifted;
}

std::vector<std::uint8_t> Unlift(LiftedCopy&& lifted) {
  std::vector<std::uint8_t> bytes = std::move(lifted.bytes);
  const std::vector<std::size_t>& own = lifted.ownPairs;
  std::size_t next = 0, out = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (IsCrLfAt(bytes, i)) {
      while (next < own.size() && own[next] < i) ++next;
      if (next == own.size() || own[next] != i) continue;  // put in by Lift
    }
    bytes[out++] = bytes[i];
  }
  bytes.resize(out);
  lifted = {};
  return bytes;
}

std::int64_t CrsPutBack(const LiftedCopy& lifted, const std::vector<std::uint8_t>& restored) {
  const std::vector<std::uint8_t>& bytes = lifted.bytes;
  const std::vector<std::size_t>& own = lifted.ownPairs;
  std::size_t next = 0, o = 0;
  std::int64_t putBack = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (IsCrLfAt(bytes, i)) {
      while (next < own.size() && own[next] < i) ++next;
      const bool isOwn = next < own.size() && own[next] == i;
      // The restorer keeps this CR or drops it; the LF that follows tells
      // which.
      const bool kept = o < restored.size() && restored[o] == kCR;
      if (kept) {
        ++o;
        if (!isOwn) ++putBack;
      } else if (isOwn) {
        return -1;
      }
      continue;
    }
    if (o >= restored.size() || restored[o] != bytes[i]) return -1;
    ++o;
  }
  return o == restored.size() ? putBack : -1;
}

}  // namespace quelvara
