/*
 * Turns the first bytes of an MPEG audio frame into a FrameHeader and uses it to find and check
 * what follows. ParseFrameHeader comes first, since the other functions take offsets, layer and
 * channel count from its result. ParseSideInfo and CrcProtectedBits walk bit fields with
 * BitReader, and FrameCrcMatches runs the CRC over the extent that CrcProtectedBits works out. No
 * state outlives a call.
 */
#include "repair/formats/mp3/mpeg_header.h"

#include <algorithm>

#include "repair/formats/mp3/crc16.h"

namespace quelvara::mp3 {
namespace {

// kbps by [version is MPEG 1 ? 0 : 1][layer - 1][index]; 0 marks free format
// and index 15 is forbidden.
constexpr int kBitrates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, -1},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, -1},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, -1},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1}},
};

// Rows follow the order of MpegVersion, whose value is the row index, so the two must change
// together.
constexpr int kSampleRates[3][3] = {
    {44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

// Reads bits most significant first.
class BitReader {
 public:
  BitReader(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
  // Past the end it yields zero bits and still advances; overrun() then tells the caller that the
  // value is partly made up.
  unsigned Take(int count) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i) {
      unsigned bit = 0;
      if (position_ / 8 < size_) bit = (bytes_[position_ / 8] >> (7 - position_ % 8)) & 1;
      else overrun_ = true;
      value = (value << 1) | bit;
      ++position_;
    }
    return value;
  }
  std::size_t position() const { return position_; }
  bool overrun() const { return overrun_; }

 private:
  const std::uint8_t* bytes_;
  std::size_t size_;
  std::size_t position_ = 0;
  bool overrun_ = false;
};

// Layer II: bits of allocation per subband, by allocation table, and the
// number of subbands each table covers.
struct AllocationTable {
  int subbands;
  int bits[32];
};
constexpr AllocationTable kTableA = {27, {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3,
                                          3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2}};
constexpr AllocationTable kTableB = {30, {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3,
                                          3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2}};
constexpr AllocationTable kTableC = {8, {4, 4, 3, 3, 3, 3, 3, 3}};
constexpr AllocationTable kTableD = {12, {4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}};
constexpr AllocationTable kTableLsf = {30, {4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2,
                                            2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}};

// Picks by bitrate per channel: 192 kbps stereo gives 96, so 48 kHz takes kTableA and 44.1 kHz
// kTableB, while 64 kbps stereo gives 32 and takes kTableC at either rate.
const AllocationTable& LayerIITable(const FrameHeader& header) {
  if (header.lowSamplingFrequency()) return kTableLsf;
  const int perChannel = header.bitrateKbps / header.channels();
  if (perChannel <= 48) return header.sampleRate == 32000 ? kTableD : kTableC;
  if (perChannel <= 80) return kTableA;
  return header.sampleRate == 48000 ? kTableA : kTableB;
}

// First subband whose allocation the channels share. Mode extension 1 gives 8; extension 3 gives
// 16, which the minimum cuts to 8 for kTableC. Mono returns 0, so each subband is read once.
int StereoBound(const FrameHeader& header, int subbands) {
  if (header.mode == ChannelMode::kMono) return 0;
  if (header.mode != ChannelMode::kJointStereo) return subbands;
  return std::min(subbands, 4 * (header.modeExtension + 1));
}

}  // namespace

int FrameHeader::sideInfoSize() const {
  if (layer != 3) return 0;
  if (version == MpegVersion::kMpeg1) return channels() == 1 ? 17 : 32;
  return channels() == 1 ? 9 : 17;
}

std::optional<FrameHeader> ParseFrameHeader(const std::uint8_t* bytes, std::size_t available) {
  if (available < 4) return std::nullopt;
  if (bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) return std::nullopt;
  FrameHeader h;
  const int versionBits = (bytes[1] >> 3) & 3;
  if (versionBits == 1) return std::nullopt;
  h.version = versionBits == 3   ? MpegVersion::kMpeg1
              : versionBits == 2 ? MpegVersion::kMpeg2
                                 : MpegVersion::kMpeg25;
  const int layerBits = (bytes[1] >> 1) & 3;
  if (layerBits == 0) return std::nullopt;
  h.layer = 4 - layerBits;
  h.protectedByCrc = (bytes[1] & 1) == 0;
  const int bitrateIndex = (bytes[2] >> 4) & 15;
  const int rateIndex = (bytes[2] >> 2) & 3;
  // Must come before the table lookup, as kSampleRates has only three columns.
  if (rateIndex == 3) return std::nullopt;
  const int family = h.version == MpegVersion::kMpeg1 ? 0 : 1;
  h.bitrateKbps = kBitrates[family][h.layer - 1][bitrateIndex];
  // Catches both the 0 of free format and the -1 of index 15, so the lengths below start from a
  // positive bitrate.
  if (h.bitrateKbps <= 0) return std::nullopt;
  h.sampleRate = kSampleRates[static_cast<int>(h.version)][rateIndex];
  h.padding = (bytes[2] >> 1) & 1;
  h.mode = static_cast<ChannelMode>((bytes[3] >> 6) & 3);
  h.modeExtension = (bytes[3] >> 4) & 3;
  h.emphasis = bytes[3] & 3;
  if (h.emphasis == 2) return std::nullopt;

  const int bitrate = h.bitrateKbps * 1000;
  const int pad = h.padding ? 1 : 0;
  if (h.layer == 1) {
    h.samplesPerFrame = 384;
    h.frameLength = (12 * bitrate / h.sampleRate + pad) * 4;
  } else if (h.layer == 2 || h.version == MpegVersion::kMpeg1) {
    h.samplesPerFrame = 1152;
    h.frameLength = 144 * bitrate / h.sampleRate + pad;
  } else {
    h.samplesPerFrame = 576;
    h.frameLength = 72 * bitrate / h.sampleRate + pad;
  }
  // Callers can count on the side information lying within frameLength. Layer III stereo at 8 kbps
  // and 24 kHz with a CRC has 24 bytes for 6 + 17.
  if (h.frameLength < h.dataOffset() + h.sideInfoSize()) return std::nullopt;
  return h;
}

int SideInfo::totalPart23Bits() const {
  int total = 0;
  for (int g = 0; g < granules; ++g) total += part23Length[g][0] + part23Length[g][1];
  return total;
}

// A wrong width for a skipped field would shift everything after it. MPEG 1 stereo takes 9 + 3 + 8
// bits and four times 59, the 256 bits of sideInfoSize(). Implausible values only clear the flag;
// reading goes on.
SideInfo ParseSideInfo(const FrameHeader& header, const std::uint8_t* bytes) {
  SideInfo s;
  BitReader in(bytes, static_cast<std::size_t>(header.sideInfoSize()));
  const int channels = header.channels();
  const bool mpeg1 = header.version == MpegVersion::kMpeg1;
  s.granules = mpeg1 ? 2 : 1;
  if (mpeg1) {
    s.mainDataBegin = static_cast<int>(in.Take(9));
    in.Take(channels == 1 ? 5 : 3);
    in.Take(4 * channels);  // scfsi
  } else {
    s.mainDataBegin = static_cast<int>(in.Take(8));
    in.Take(channels == 1 ? 1 : 2);
  }
  for (int g = 0; g < s.granules; ++g) {
    for (int ch = 0; ch < channels; ++ch) {
      s.part23Length[g][ch] = static_cast<int>(in.Take(12));
      s.bigValues[g][ch] = static_cast<int>(in.Take(9));
      // big_values counts pairs, and 288 pairs fill the 576 samples of a granule.
      if (s.bigValues[g][ch] > 288) s.plausible = false;
      in.Take(8);                // global_gain
      in.Take(mpeg1 ? 4 : 9);    // scalefac_compress
      // Both branches take 22 bits, so the next field lines up either way.
      if (in.Take(1)) {          // window switching
        const unsigned blockType = in.Take(2);
        if (blockType == 0) s.plausible = false;
        in.Take(1);              // mixed block
        in.Take(10);             // two table selects
        in.Take(9);              // three subblock gains
      } else {
        in.Take(15);             // three table selects
        in.Take(7);              // region counts
      }
      in.Take(mpeg1 ? 3 : 2);    // (preflag,) scalefac_scale, count1 table
    }
  }
  return s;
}

int CrcProtectedBits(const FrameHeader& header, const std::uint8_t* frame, std::size_t size) {
  const std::size_t start = static_cast<std::size_t>(header.dataOffset());
  if (size < start) return -1;
  if (header.layer == 3) return header.sideInfoSize() * 8;
  const int channels = header.channels();
  if (header.layer == 1) {
    const int bound = StereoBound(header, 32);
    // Four bits per allocation, one for each channel below the bound and one shared above it:
    // stereo with bound 8 gives 4 * (16 + 24) = 160.
    return 4 * (bound * channels + (32 - bound));
  }
  // Layer II: the allocations, then two bits of scale factor selection for
  // each channel of each subband that has an allocation.
  const AllocationTable& table = LayerIITable(header);
  const int bound = StereoBound(header, table.subbands);
  BitReader in(frame + start, size - start);
  bool allocated[32][2] = {};
  for (int sb = 0; sb < table.subbands; ++sb) {
    if (sb < bound) {
      for (int ch = 0; ch < channels; ++ch) allocated[sb][ch] = in.Take(table.bits[sb]) != 0;
    } else {
      // One shared allocation is read but noted for each channel, because the scale factor
      // selection is still sent per channel.
      const bool any = in.Take(table.bits[sb]) != 0;
      for (int ch = 0; ch < channels; ++ch) allocated[sb][ch] = any;
    }
  }
  int bits = static_cast<int>(in.position());
  for (int sb = 0; sb < table.subbands; ++sb) {
    for (int ch = 0; ch < channels; ++ch) {
      if (allocated[sb][ch]) bits += 2;
    }
  }
  // Zeros read past the end would pass for unallocated subbands and give too small a count.
  if (in.overrun()) return -1;
  return bits;
}

std::optional<bool> FrameCrcMatches(const FrameHeader& header, const std::uint8_t* frame,
                                    std::size_t size) {
  if (!header.protectedByCrc || size < 6) return std::nullopt;
  const int bits = CrcProtectedBits(header, frame, size);
  // The sign is tested before the cast to unsigned. The bits round up to whole bytes: 180 bits
  // need 23, so the frame must hold 29.
  if (bits < 0 || 6 + static_cast<std::size_t>(bits + 7) / 8 > size) return std::nullopt;
  // The CRC runs over header bytes 2 and 3, skips the stored word at 4 and 5, and carries on at
  // byte 6.
  std::uint16_t crc = MpegCrcBits(0xFFFF, frame + 2, 16);
  crc = MpegCrcBits(crc, frame + 6, static_cast<std::size_t>(bits));
  const std::uint16_t stored = static_cast<std::uint16_t>((frame[4] << 8) | frame[5]);
  return crc == stored;
}

}  // namespace quelvara::mp3
