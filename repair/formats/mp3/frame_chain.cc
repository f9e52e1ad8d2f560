/*
 * Reads MP3 frame headers out of the plain repair's bytes and judges whether one placement of CRs
 * gives a believable frame. A HeaderReader measures the free-format frame length once, at
 * construction, and later header reads rely on that result. CheckFrame weighs a rebuilt frame
 * against a Reservoir it does not change; AdvanceReservoir then moves that state past the chosen
 * frame, so frames have to be handled in stream order. Combinations supplies the index sets from
 * which a caller builds the placements to check.
 */
#include "repair/formats/mp3/frame_chain.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "repair/plain/crlf.h"
#include "repair/formats/mp3/crc16.h"

namespace quelvara::mp3 {
namespace {

// Leaves out the CRC, bitrate and padding bits, which may differ between frames of one stream: FF
// FB 90 and FF FA A2 both give 0x1A00.
std::uint32_t KeyOf(const std::uint8_t* bytes, bool freeFormat) {
  // Version and layer bits, sample-rate bits, free format.
  return (static_cast<std::uint32_t>(bytes[1] & 0x1E) << 8) | ((bytes[2] >> 2) & 3) |
         (freeFormat ? 0x10000u : 0);
}
}  // namespace

std::uint32_t BigEndian(const std::uint8_t* bytes, int count) {
  std::uint32_t v = 0;
  for (int i = 0; i < count; ++i) v = (v << 8) | bytes[i];
  return v;
}

// Keeps a reference, so the PairSet must outlive the reader. Until the measurement has run,
// freeLength_ is 0 and Parse refuses free-format headers.
HeaderReader::HeaderReader(const PairSet& pairs) : pairs_(pairs) { MeasureFreeFormat(); }

std::optional<FrameAt> HeaderReader::Parse(const std::uint8_t* bytes, std::size_t available) const {
  if (available < 4 || bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) return std::nullopt;
  if ((bytes[2] >> 4) == 0) {
    // Free format: read as the lowest bitrate, then given the measured length.
    if (freeLength_ == 0 || KeyOf(bytes, true) != freeKey_) return std::nullopt;
    // Sets bitrate index 1 in a copy, so the caller's bytes stay as they are; the bitrate this
    // yields is meaningless and is zeroed below.
    std::uint8_t copy[4] = {bytes[0], bytes[1], static_cast<std::uint8_t>(bytes[2] | 0x10),
                            bytes[3]};
    auto h = ParseFrameHeader(copy, 4);
    if (!h) return std::nullopt;
    h->bitrateKbps = 0;
    const int slot = h->layer == 1 ? 4 : 1;
    h->frameLength = freeLength_ + (h->padding ? slot : 0);
    // CheckFrame subtracts both sizes from the frame length, so a shorter frame would give a
    // negative main-data area.
    if (h->frameLength < h->dataOffset() + h->sideInfoSize()) return std::nullopt;
    FrameAt at;
    at.header = *h;
    at.freeFormat = true;
    at.streamKey = KeyOf(bytes, true);
    return at;
  }
  auto h = ParseFrameHeader(bytes, available);
  if (!h) return std::nullopt;
  FrameAt at;
  at.header = *h;
  at.streamKey = KeyOf(bytes, false);
  return at;
}

std::optional<FrameAt> HeaderReader::At(std::size_t pos) const {
  const std::size_t size = pairs_.size();
  if (pos + 4 > size || pairs_.at(pos) != 0xFF) return std::nullopt;
  const std::uint8_t* b = pairs_.plain() + pos;
  // The bytes as they stand come first; the CR reading below is tried only when they do not parse.
  if (auto at = Parse(b, size - pos)) return at;
  // A header byte 0x0D before an LF: the plain repair took the CR out and
  // left the LF as the header's last byte.
  if (b[3] == kLF && pairs_.IsCandidate(pos + 3)) {
    // LF is 0x0A, whose low two bits are 2; CR is 0x0D, whose low two bits are 1, so putting the
    // CR back changes the emphasis value.
    const std::uint8_t copy[4] = {b[0], b[1], b[2], kCR};
    if (auto at = Parse(copy, 4)) {
      at->forcedCr = pos + 3;
      return at;
    }
  }
  return std::nullopt;
}

void HeaderReader::MeasureFreeFormat() {
  // Votes for (stream key, unpadded length) over free-format headers that
  // are followed, with no pair in between, by a header of the same stream.
  std::map<std::pair<std::uint32_t, int>, int> votes;
  std::size_t seen = 0;
  const std::size_t size = pairs_.size();
  const std::uint8_t* p = pairs_.plain();
  // Only headers that parse count towards the sample limit, so chance 0xFF bytes do not use it up.
  for (std::size_t pos = 0; pos + 4 <= size && seen < kFreeFormatSamples; ++pos) {
    if (p[pos] != 0xFF) {
      // Straight to the next 0xFF that can begin a header.
      const void* ff = std::memchr(p + pos, 0xFF, size - 3 - pos);
      if (ff == nullptr) break;
      pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - p);
    }
    if ((p[pos + 1] & 0xE0) != 0xE0 || (p[pos + 2] >> 4) != 0) continue;
    std::uint8_t copy[4] = {p[pos], p[pos + 1], static_cast<std::uint8_t>(p[pos + 2] | 0x10),
                            p[pos + 3]};
    const auto h = ParseFrameHeader(copy, 4);
    if (!h) continue;
    ++seen;
    const std::uint32_t key = KeyOf(p + pos, true);
    // The extra 4 leaves room for the following header, so a distance of exactly
    // kMaxFreeFormatLength can still be measured.
    const std::size_t limit = std::min(size, pos + kMaxFreeFormatLength + 4);
    for (std::size_t q = pos + 8; q + 4 <= limit; ++q) {
      // The second byte must match whole, CRC bit included; the 0xFC mask drops the padding and
      // private bits, which can change from frame to frame.
      if (p[q] != 0xFF || p[q + 1] != p[pos + 1] || (p[q + 2] & 0xFC) != (p[pos + 2] & 0xFC)) {
        continue;
      }
      // A pair in between leaves the true distance open, since its CR may belong to the frame.
      // Such a header casts no vote, and the search still stops at this nearest match.
      if (pairs_.Count(pos, q) == 0) {
        const int slot = h->layer == 1 ? 4 : 1;
        const int length = static_cast<int>(q - pos) - (h->padding ? slot : 0);
        ++votes[{key, length}];
      }
      break;
    }
  }
  int best = 0;
  for (const auto& [keyLength, count] : votes) {
    // On equal votes the first in map order stays: the smaller key, then the shorter length.
    if (count > best) {
      best = count;
      freeKey_ = keyLength.first;
      freeLength_ = keyLength.second;
    }
  }
}

XingInfo FindXing(const FrameHeader& header, const std::uint8_t* frame, std::size_t size) {
  XingInfo info;
  if (header.layer != 3) return info;
  std::size_t x = static_cast<std::size_t>(header.dataOffset() + header.sideInfoSize());
  auto isXing = [&](std::size_t at) {
    return at + 8 <= size &&
           (std::memcmp(frame + at, "Xing", 4) == 0 || std::memcmp(frame + at, "Info", 4) == 0);
  };
  // The second try assumes a bare 4-byte header, for a tag written without regard to the CRC bytes
  // after it.
  if (!isXing(x)) {
    x = static_cast<std::size_t>(4 + header.sideInfoSize());
    if (!isXing(x)) return info;
  }
  info.present = true;
  // Each of the low four flag bits announces an optional field before the LAME tag. With all four
  // set the tag starts at x + 120, so x = 36 gives 156.
  const std::uint32_t flags = BigEndian(frame + x + 4, 4);
  std::size_t lame = x + 8;
  if (flags & 1) lame += 4;
  if (flags & 2) lame += 4;
  if (flags & 4) lame += 100;
  if (flags & 8) lame += 4;
  // 36 bytes are needed because LameTagCrcMatches reads a 2-byte CRC at offset 34 of the tag.
  if (lame + 36 <= size &&
      (std::memcmp(frame + lame, "LAME", 4) == 0 || std::memcmp(frame + lame, "Lavc", 4) == 0 ||
       std::memcmp(frame + lame, "Lavf", 4) == 0 || std::memcmp(frame + lame, "L3.9", 4) == 0)) {
    info.lameOffset = lame;
  }
  return info;
}

// The CRC covers the frame from its first byte up to the CRC itself: for a tag at 156 that is 190
// bytes. The caller must ensure lameOffset + 36 bytes exist, as FindXing does.
bool LameTagCrcMatches(const std::uint8_t* frame, std::size_t lameOffset) {
  return LameCrc(0, frame, lameOffset + 34) == BigEndian(frame + lameOffset + 34, 2);
}

FrameVerdict CheckFrame(const FrameHeader& header, const std::vector<std::uint8_t>& frame,
                        const Reservoir& reservoir, int nextMainDataBegin, bool firstOfStream,
                        const Mp3RestoreHooks& hooks, int* hookCalls) {
  if (frame.size() != static_cast<std::size_t>(header.frameLength)) return FrameVerdict::kFails;
  if (header.protectedByCrc) {
    // An empty result means the CRC could not be judged, and the other checks go on.
    const auto crc = FrameCrcMatches(header, frame.data(), frame.size());
    if (crc && !*crc) return FrameVerdict::kFails;
  }
  const XingInfo xing = firstOfStream ? FindXing(header, frame.data(), frame.size()) : XingInfo{};
  if (xing.lameOffset != 0 && !LameTagCrcMatches(frame.data(), xing.lameOffset)) {
    return FrameVerdict::kFails;
  }
  // An info frame passes before the side-information checks and without a decoder hook call.
  if (xing.present) return FrameVerdict::kPasses;
  FrameVerdict verdict = FrameVerdict::kCannotTell;
  if (header.layer == 3) {
    const SideInfo side = ParseSideInfo(header, frame.data() + header.dataOffset());
    if (!side.plausible) return FrameVerdict::kFails;
    const std::int64_t area = header.frameLength - header.dataOffset() - header.sideInfoSize();
    // Main data may begin in earlier frames. With areaStart 1000, mainDataBegin 100 and 4000 bits,
    // it starts at byte 900 and ends at bit 11200, which just fits an area of 400 bytes.
    const std::int64_t start = reservoir.areaStart - side.mainDataBegin;
    const std::int64_t endBits = start * 8 + side.totalPart23Bits();
    // Starting before the previous frame's data ended would mean two frames share bits. Without a
    // known predecessor there is nothing to compare.
    if (reservoir.known && start * 8 < reservoir.dataEndBits) return FrameVerdict::kFails;
    if (endBits > (reservoir.areaStart + area) * 8) return FrameVerdict::kFails;
    // The next frame's data must not start inside this one's. In the example above, a next value
    // of 1 puts it at bit 11192, before 11200, and the frame fails.
    if (nextMainDataBegin >= 0 &&
        ((reservoir.areaStart + area) - nextMainDataBegin) * 8 < endBits) {
      return FrameVerdict::kFails;
    }
    if (hooks.layer3) {
      if (hookCalls) ++*hookCalls;
      const FrameCheck c = hooks.layer3(frame.data(), frame.size(), reservoir.tail.data(),
                                        reservoir.tail.size());
      if (c == FrameCheck::kFails) return FrameVerdict::kFails;
      if (c == FrameCheck::kPasses) verdict = FrameVerdict::kPasses;
    }
  } else if (hooks.layer12) {
    if (hookCalls) ++*hookCalls;
    const FrameCheck c = hooks.layer12(frame.data(), frame.size());
    if (c == FrameCheck::kFails) return FrameVerdict::kFails;
    if (c == FrameCheck::kPasses) verdict = FrameVerdict::kPasses;
  }
  return verdict;
}

void AdvanceReservoir(Reservoir& reservoir, const FrameHeader& header,
                      const std::vector<std::uint8_t>& frame) {
  if (header.layer != 3 || frame.size() != static_cast<std::size_t>(header.frameLength)) return;
  const SideInfo side = ParseSideInfo(header, frame.data() + header.dataOffset());
  const std::int64_t area = header.frameLength - header.dataOffset() - header.sideInfoSize();
  const std::int64_t start = reservoir.areaStart - side.mainDataBegin;
  // The maximum keeps the end from moving backwards when a guessed frame's side information points
  // too early.
  reservoir.dataEndBits = std::max(reservoir.known ? reservoir.dataEndBits : 0,
                                   start * 8 + side.totalPart23Bits());
  reservoir.known = true;
  reservoir.areaStart += area;
  const std::size_t from = static_cast<std::size_t>(header.dataOffset() + header.sideInfoSize());
  reservoir.tail.insert(reservoir.tail.end(), frame.begin() + static_cast<std::ptrdiff_t>(from),
                        frame.end());
  // 511 is the largest value of the 9-bit main_data_begin, so no later frame can reach further
  // back.
  if (reservoir.tail.size() > 511) {
    reservoir.tail.erase(reservoir.tail.begin(),
                         reservoir.tail.end() - 511);
  }
}

// Goes through the choices in lexicographic order. A count of 0 gives one empty choice; a count
// above items gives none, still reported as complete.
std::vector<std::vector<std::size_t>> Combinations(std::size_t items, std::size_t count,
                                                   std::size_t limit, bool* complete) {
  std::vector<std::vector<std::size_t>> all;
  *complete = true;
  if (count > items) return all;
  std::vector<std::size_t> pick(count);
  for (std::size_t i = 0; i < count; ++i) pick[i] = i;
  for (;;) {
    // Tested only when a further choice exists, so a total of exactly limit still counts as
    // complete.
    if (all.size() >= limit) {
      *complete = false;
      return all;
    }
    all.push_back(pick);
    // Finds the rightmost index that can still rise, then resets those after it to follow on. With
    // 4 items and 2 picks, {0,3} becomes {1,2}.
    std::size_t i = count;
    while (i > 0 && pick[i - 1] == items - count + i - 1) --i;
    if (i == 0) break;
    ++pick[i - 1];
    for (std::size_t j = i; j < count; ++j) pick[j] = pick[j - 1] + 1;
  }
  return all;
}

}  // namespace quelvara::mp3
