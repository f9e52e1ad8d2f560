/*
 * Recognises FLAC frame headers in damaged bytes and reads their fields. FrameHeadersAt hands
 * FrameHeaderWant to ReadRestored, which builds candidate headers from prefixes. DecodeFrameHeader
 * then keeps those whose CRC-8 holds, and FollowsInStream drops the ones that cannot come after
 * the previous frame. More than one reading may survive, and the caller has to choose between
 * them.
 */
#include "repair/formats/flac/flac_frame_header.h"

#include "repair/checksums/msb_crc.h"

namespace quelvara::flac {
namespace {

constexpr std::size_t kMaxReadings = 8;

// Bytes of the coded number that begins with `first`, or 0 when none does.
std::size_t CodedNumberLength(std::uint8_t first) {
  if (first < 0x80) return 1;
  if (first < 0xC0) return 0;  // a continuation byte
  if (first < 0xE0) return 2;
  if (first < 0xF0) return 3;
  if (first < 0xF8) return 4;
  if (first < 0xFC) return 5;
  if (first < 0xFE) return 6;
  if (first == 0xFE) return 7;
  return 0;
}

}  // namespace

// Bytes are judged as far as they are present, so a bad prefix is dropped early. The wanted length
// is 5 until the coded number's first byte is there, then the full length: a 2-byte number, block
// code 7 and rate code 12 give 4 + 2 + 3 + 1 = 10.
std::size_t FrameHeaderWant(const std::vector<std::uint8_t>& b) {
  const std::size_t n = b.size();
  if (n >= 1 && b[0] != 0xFF) return 0;
  if (n >= 2 && (b[1] & 0xFE) != 0xF8) return 0;
  if (n >= 3 && ((b[2] >> 4) == 0 || (b[2] & 0x0F) == 0x0F)) return 0;
  if (n >= 4 && ((b[3] >> 4) > 10 || ((b[3] >> 1) & 7) == 3 || (b[3] & 1) != 0)) return 0;
  if (n < 5) return 5;
  const std::size_t coded = CodedNumberLength(b[4]);
  // A 7-byte number is a sample number, so it needs the variable blocking bit.
  if (coded == 0 || (coded == 7 && (b[1] & 1) == 0)) return 0;
  for (std::size_t i = 5; i < n && i < 4 + coded; ++i) {
    if ((b[i] & 0xC0) != 0x80) return 0;
  }
  const int blockCode = b[2] >> 4, rateCode = b[2] & 0x0F;
  const std::size_t extra = (blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0) +
                            (rateCode == 12 ? 1 : rateCode == 13 || rateCode == 14 ? 2 : 0);
  return 4 + coded + extra + 1;
}

bool DecodeFrameHeader(const std::vector<std::uint8_t>& b, FrameHeader& h) {
  if (FrameHeaderWant(b) != b.size() || b.size() < 6) return false;
  // The CRC runs over its own stored byte too, so a header that holds leaves 0.
  if (checksums::FlacCrc8().Of(b.data(), b.size()) != 0) return false;
  h.variable = (b[1] & 1) != 0;
  const std::size_t coded = CodedNumberLength(b[4]);
  // The mask strips the length bits of the first byte: C4 80 gives 4, then 4 << 6 = 256.
  std::uint64_t number = coded == 1 ? b[4] : b[4] & (0x7F >> coded);
  for (std::size_t i = 5; i < 4 + coded; ++i) number = (number << 6) | (b[i] & 0x3F);
  h.number = number;
  std::size_t at = 4 + coded;
  const int blockCode = b[2] >> 4;
  if (blockCode == 1) {
    h.blockSize = 192;
  } else if (blockCode <= 5) {
    // Code 0 was refused by FrameHeaderWant, so codes 2 to 5 arrive here and give 576 to 4608.
    h.blockSize = 576u << (blockCode - 2);
  } else if (blockCode == 6) {
    h.blockSize = b[at++] + 1u;
  } else if (blockCode == 7) {
    h.blockSize = ((std::uint32_t{b[at]} << 8) | b[at + 1]) + 1u;
    at += 2;
  } else {
    h.blockSize = 256u << (blockCode - 8);
  }
  h.sampleRateCode = b[2] & 0x0F;
  const int channelCode = b[3] >> 4;
  // Codes 8 to 10 are the stereo decorrelation modes, which hold two channels.
  h.channels = channelCode <= 7 ? channelCode + 1 : 2;
  h.sampleSizeCode = (b[3] >> 1) & 7;
  return true;
}

bool FollowsInStream(const FrameHeader& p, const FrameHeader& n) {
  if (p.variable != n.variable || p.channels != n.channels || p.sampleSizeCode != n.sampleSizeCode ||
      p.sampleRateCode != n.sampleRateCode) {
    return false;
  }
  // With variable blocks, sample 8192 and a block of 4096 must be followed by 12288; with fixed
  // blocks the frame number rises by 1.
  return n.number == p.number + (p.variable ? p.blockSize : 1);
}

std::vector<HeaderReading> FrameHeadersAt(std::span<const std::uint8_t> damaged, std::size_t at,
                                          const FrameHeader* previous) {
  std::vector<HeaderReading> out;
  if (at + 1 >= damaged.size() || damaged[at] != 0xFF || (damaged[at + 1] & 0xFE) != 0xF8) return out;
  std::vector<media::RestoredReading> readings;
  media::ReadRestored(damaged, at, FrameHeaderWant, kMaxReadings, readings);
  for (media::RestoredReading& r : readings) {
    HeaderReading h;
    if (!DecodeFrameHeader(r.bytes, h.header)) continue;
    if (previous != nullptr && !FollowsInStream(*previous, h.header)) continue;
    h.reading = std::move(r);
    out.push_back(std::move(h));
  }
  return out;
}

}  // namespace quelvara::flac
