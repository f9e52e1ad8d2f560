#include "repair/formats/mp3/mp3_restorer.h"

#include <algorithm>
#include <optional>

#include "repair/plain/crlf.h"
#include "repair/formats/mp3/frame_chain.h"
#include "repair/formats/mp3/mp3_texts.h"
#include "repair/formats/mp3/mpeg_header.h"

namespace quelvara {

namespace {

// Frame headers in a row, each where the one before says it ends, that
// count as an MPEG stream.
constexpr int kFramesInARow = 4;

bool HasId3v2Tag(std::span<const std::uint8_t> head) {
  return head.size() >= 10 && head[0] == 'I' && head[1] == 'D' && head[2] == '3' &&
         head[3] != 0xFF && head[4] != 0xFF && (head[6] | head[7] | head[8] | head[9]) < 0x80;
}

// A free-format header at `start` (bitrate index 0) followed by
// kFramesInARow - 1 more of the same stream, each one unpadded length on
// (plus the padding slot where the header says so), the length measured
// from the first to the second header.
bool HasFreeFormatRun(std::span<const std::uint8_t> bytes, std::size_t start) {
  const std::uint8_t* b = bytes.data();
  auto sameStream = [&](std::size_t at) {
    return at + 4 <= bytes.size() && b[at] == 0xFF && b[at + 1] == b[start + 1] &&
           (b[at + 2] & 0xFC) == (b[start + 2] & 0xFC);
  };
  // Read as the lowest bitrate, the header must be valid otherwise.
  const std::uint8_t copy[4] = {b[start], b[start + 1], static_cast<std::uint8_t>(b[start + 2] | 0x10),
                                b[start + 3]};
  const std::optional<mp3::FrameHeader> h = mp3::ParseFrameHeader(copy, 4);
  if (!h) return false;
  const std::size_t slot = h->layer == 1 ? 4 : 1;
  auto padded = [&](std::size_t at) { return (b[at + 2] & 0x02) != 0 ? slot : 0; };
  const std::size_t limit = std::min(bytes.size(), start + mp3::kMaxFreeFormatLength + 4);
  std::size_t second = start + 8;
  while (second + 4 <= limit && !sameStream(second)) ++second;
  if (second + 4 > limit || second - start <= padded(start)) return false;
  const std::size_t length = second - start - padded(start);
  std::size_t at = second;
  for (int found = 2; found < kFramesInARow; ++found) {
    at += length + padded(at);
    if (!sameStream(at)) return false;
  }
  return true;
}

// Whether `bytes` holds kFramesInARow frame headers of one stream, each at
// the length the previous one declares (for free format, the length
// measured between the first two).
bool HasFrameRun(std::span<const std::uint8_t> bytes) {
  for (std::size_t start = 0; start + 4 <= bytes.size(); ++start) {
    if (bytes[start] != 0xFF || (bytes[start + 1] & 0xE0) != 0xE0) continue;
    if ((bytes[start + 2] >> 4) == 0) {
      if (HasFreeFormatRun(bytes, start)) return true;
      continue;
    }
    std::optional<mp3::FrameHeader> first =
        mp3::ParseFrameHeader(bytes.data() + start, bytes.size() - start);
    if (!first) continue;
    std::size_t at = start;
    mp3::FrameHeader previous = *first;
    int found = 1;
    while (found < kFramesInARow) {
      at += static_cast<std::size_t>(previous.frameLength);
      if (at + 4 > bytes.size()) break;
      const std::optional<mp3::FrameHeader> next =
          mp3::ParseFrameHeader(bytes.data() + at, bytes.size() - at);
      if (!next || !next->SameStream(*first)) break;
      previous = *next;
      ++found;
    }
    if (found == kFramesInARow) return true;
  }
  return false;
}

}  // namespace

bool Mp3Restorer::Recognises(std::span<const std::uint8_t> head, std::int64_t size) const {
  if (size <= 0 || head.empty()) return false;
  if (HasId3v2Tag(head)) return true;
  if (HasFrameRun(head)) return true;
  // The head as it was before the damage put a CR before each LF.
  std::vector<std::uint8_t> plain;
  plain.reserve(head.size());
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (IsCrLfAt(head, i)) continue;
    plain.push_back(head[i]);
  }
  return plain.size() != head.size() && HasFrameRun(plain);
}

std::vector<std::uint8_t> Mp3Restorer::Restore(const std::vector<std::uint8_t>& damaged,
                                               RestorationSummary* summary) const {
  return RestoreMp3(damaged, hooks_, summary, details_);
}

std::string Mp3Restorer::DescribeCheck(const RestorationSummary& summary) const {
  return DescribeMp3Check(summary);
}

std::string Mp3Restorer::DescribeRestoration(const RestorationSummary& summary) const {
  return DescribeMp3Restoration(summary);
}

std::string Mp3Restorer::OptionHelp() const { return Mp3OptionHelp(); }

}  // namespace quelvara
