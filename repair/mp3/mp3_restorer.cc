#include "repair/mp3/mp3_restorer.h"

#include <optional>

#include "repair/crlf.h"
#include "repair/mp3/mp3_texts.h"
#include "repair/mp3/mpeg_header.h"

namespace quelvara {

namespace {

// Frame headers in a row, each where the one before says it ends, that
// count as an MPEG stream.
constexpr int kFramesInARow = 4;

bool HasId3v2Tag(std::span<const std::uint8_t> head) {
  return head.size() >= 10 && head[0] == 'I' && head[1] == 'D' && head[2] == '3' &&
         head[3] != 0xFF && head[4] != 0xFF && (head[6] | head[7] | head[8] | head[9]) < 0x80;
}

// Whether `bytes` holds kFramesInARow frame headers of one stream, each at
// the length the previous one declares.
bool HasFrameRun(std::span<const std::uint8_t> bytes) {
  for (std::size_t start = 0; start + 4 <= bytes.size(); ++start) {
    if (bytes[start] != 0xFF || (bytes[start + 1] & 0xE0) != 0xE0) continue;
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
    if (head[i] == kCR && i + 1 < head.size() && head[i + 1] == kLF) continue;
    plain.push_back(head[i]);
  }
  return plain.size() != head.size() && HasFrameRun(plain);
}

std::vector<std::uint8_t> Mp3Restorer::Restore(const std::vector<std::uint8_t>& damaged,
                                               RestorationSummary* summary) const {
  Mp3RepairSummary local;
  Mp3RepairSummary& mp3 = detail_ ? *detail_ : local;
  std::vector<std::uint8_t> restored = RepairMp3Bytes(damaged, hooks_, summary, &mp3);
  return restored;
}

std::string Mp3Restorer::DescribeCheck(const RestorationSummary& summary) const {
  return DescribeMp3Check(summary);
}

std::string Mp3Restorer::DescribeRestoration(const RestorationSummary& summary) const {
  return DescribeMp3Restoration(summary);
}

std::string Mp3Restorer::OptionHelp() const { return Mp3OptionHelp(); }

}  // namespace quelvara
