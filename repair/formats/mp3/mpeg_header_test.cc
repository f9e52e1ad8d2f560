// Frame headers of every MPEG version and layer, and the two CRCs.
#include "repair/formats/mp3/mpeg_header.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "repair/formats/mp3/crc16.h"

namespace quelvara::mp3 {
namespace {

// Header bytes from their fields: version bits (3 = MPEG 1, 2 = MPEG 2,
// 0 = MPEG 2.5), layer (1..3), bitrate index, sample rate index.
std::array<std::uint8_t, 4> Header(int versionBits, int layer, int bitrateIndex, int rateIndex,
                                   bool padding = false, bool crc = false, int mode = 1,
                                   int emphasis = 0) {
  const int layerBits = 4 - layer;
  // Header(3, 3, 9, 0) gives FF FB 90 40. The CRC flag is inverted, as a set bit means no CRC
  // word, and the mode extension stays 0. Arguments are not masked, so one wider than its field
  // would spill into its neighbour.
  return {0xFF,
          static_cast<std::uint8_t>(0xE0 | versionBits << 3 | layerBits << 1 | (crc ? 0 : 1)),
          static_cast<std::uint8_t>(bitrateIndex << 4 | rateIndex << 2 | (padding ? 2 : 0)),
          static_cast<std::uint8_t>(mode << 6 | emphasis)};
}

// The fields up to `padding` build the header and the rest are what parsing must give back. Rows
// are filled by position, so the order of the fields matters.
struct HeaderCase {
  const char* name;
  int versionBits, layer, bitrateIndex, rateIndex;
  bool padding;
  MpegVersion version;
  int bitrate, sampleRate, length, samples;
};

TEST(MpegHeaderTest, LengthsOfEveryVersionAndLayer) {
  const HeaderCase cases[] = {
      {"MPEG1 L3 128k 44.1", 3, 3, 9, 0, false, MpegVersion::kMpeg1, 128, 44100, 417, 1152},
      {"MPEG1 L3 128k 44.1 padded", 3, 3, 9, 0, true, MpegVersion::kMpeg1, 128, 44100, 418, 1152},
      {"MPEG1 L3 320k 48", 3, 3, 14, 1, false, MpegVersion::kMpeg1, 320, 48000, 960, 1152},
      {"MPEG1 L3 32k 32", 3, 3, 1, 2, false, MpegVersion::kMpeg1, 32, 32000, 144, 1152},
      {"MPEG1 L3 40k 44.1 padded", 3, 3, 2, 0, true, MpegVersion::kMpeg1, 40, 44100, 131, 1152},
      {"MPEG1 L2 192k 48", 3, 2, 10, 1, false, MpegVersion::kMpeg1, 192, 48000, 576, 1152},
      {"MPEG1 L2 384k 44.1", 3, 2, 14, 0, false, MpegVersion::kMpeg1, 384, 44100, 1253, 1152},
      {"MPEG1 L1 32k 44.1", 3, 1, 1, 0, false, MpegVersion::kMpeg1, 32, 44100, 32, 384},
      {"MPEG1 L1 32k 44.1 padded", 3, 1, 1, 0, true, MpegVersion::kMpeg1, 32, 44100, 36, 384},
      {"MPEG1 L1 448k 48", 3, 1, 14, 1, false, MpegVersion::kMpeg1, 448, 48000, 448, 384},
      {"MPEG2 L3 64k 24", 2, 3, 8, 1, false, MpegVersion::kMpeg2, 64, 24000, 192, 576},
      {"MPEG2 L3 160k 22.05 padded", 2, 3, 14, 0, true, MpegVersion::kMpeg2, 160, 22050, 523, 576},
      {"MPEG2 L3 8k 16", 2, 3, 1, 2, false, MpegVersion::kMpeg2, 8, 16000, 36, 576},
      {"MPEG2 L2 160k 16", 2, 2, 14, 2, false, MpegVersion::kMpeg2, 160, 16000, 1440, 1152},
      {"MPEG2 L1 256k 22.05", 2, 1, 14, 0, false, MpegVersion::kMpeg2, 256, 22050, 556, 384},
      {"MPEG2.5 L3 8k 8", 0, 3, 1, 2, false, MpegVersion::kMpeg25, 8, 8000, 72, 576},
      {"MPEG2.5 L3 64k 11.025", 0, 3, 8, 0, false, MpegVersion::kMpeg25, 64, 11025, 417, 576},
      {"MPEG2.5 L3 32k 12 padded", 0, 3, 4, 1, true, MpegVersion::kMpeg25, 32, 12000, 193, 576},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = Header(c.versionBits, c.layer, c.bitrateIndex, c.rateIndex, c.padding);
    const auto h = ParseFrameHeader(bytes.data(), bytes.size());
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->version, c.version);
    EXPECT_EQ(h->layer, c.layer);
    EXPECT_EQ(h->bitrateKbps, c.bitrate);
    EXPECT_EQ(h->sampleRate, c.sampleRate);
    EXPECT_EQ(h->padding, c.padding);
    EXPECT_EQ(h->frameLength, c.length);
    EXPECT_EQ(h->samplesPerFrame, c.samples);
    EXPECT_FALSE(h->protectedByCrc);
  }
}

// Within layer III the size depends on version and channel count alone. Mode 2, dual channel,
// counts as two channels, and a CRC word moves the data offset but not the size.
TEST(MpegHeaderTest, SideInfoSizeAndCrcWord) {
  const auto stereo1 = Header(3, 3, 9, 0, false, true, 0);
  const auto mono1 = Header(3, 3, 9, 0, false, false, 3);
  const auto stereo2 = Header(2, 3, 8, 1, false, false, 2);
  const auto mono25 = Header(0, 3, 8, 0, false, true, 3);
  const auto layer2 = Header(3, 2, 10, 1);
  EXPECT_EQ(ParseFrameHeader(stereo1.data(), 4)->sideInfoSize(), 32);
  EXPECT_EQ(ParseFrameHeader(stereo1.data(), 4)->dataOffset(), 6);
  EXPECT_TRUE(ParseFrameHeader(stereo1.data(), 4)->protectedByCrc);
  EXPECT_EQ(ParseFrameHeader(mono1.data(), 4)->sideInfoSize(), 17);
  EXPECT_EQ(ParseFrameHeader(mono1.data(), 4)->dataOffset(), 4);
  EXPECT_EQ(ParseFrameHeader(stereo2.data(), 4)->sideInfoSize(), 17);
  EXPECT_EQ(ParseFrameHeader(mono25.data(), 4)->sideInfoSize(), 9);
  EXPECT_EQ(ParseFrameHeader(mono25.data(), 4)->channels(), 1);
  EXPECT_EQ(ParseFrameHeader(layer2.data(), 4)->sideInfoSize(), 0);
}

TEST(MpegHeaderTest, RefusesWhatIsNotAHeaderWithAKnownLength) {
  struct Bad {
    const char* name;
    std::array<std::uint8_t, 4> bytes;
  };
  // Apart from its one defect each row is a header that would parse, so a refusal can only come
  // from the check it names. The base is FF FB 90 40: 1B clears the top three bits of the second
  // byte, FE one bit of the first, and F9 sets the layer bits to 0.
  const Bad cases[] = {
      {"no sync", {0xFF, 0x1B, 0x90, 0x40}},
      {"sync cut short", {0xFE, 0xFB, 0x90, 0x40}},
      {"reserved version", Header(1, 3, 9, 0)},
      {"reserved layer", {0xFF, 0xF9, 0x90, 0x40}},
      {"free format", Header(3, 3, 0, 0)},
      {"forbidden bitrate", Header(3, 3, 15, 0)},
      {"reserved sample rate", Header(3, 3, 9, 3)},
      {"reserved emphasis", Header(3, 3, 9, 0, false, false, 1, 2)},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ParseFrameHeader(c.bytes.data(), c.bytes.size()).has_value());
  }
  const auto good = Header(3, 3, 9, 0);
  EXPECT_FALSE(ParseFrameHeader(good.data(), 3).has_value());
  EXPECT_TRUE(ParseFrameHeader(good.data(), 4).has_value());
}

// Appends `count` bits of `value` to `bits`, most significant first.
void PutBits(std::vector<int>& bits, unsigned value, int count) {
  // A shift by 32 or more is undefined for a 32-bit value, so those positions are written as zero;
  // this lets a long run of zero fields be put in one call.
  for (int i = count - 1; i >= 0; --i) bits.push_back(i < 32 ? (value >> i) & 1 : 0);
}

// Matches a reader that takes the most significant bit first: bit 0 lands in 0x80 of byte 0. A
// last partial byte is filled with zeros.
std::vector<std::uint8_t> Pack(const std::vector<int>& bits) {
  std::vector<std::uint8_t> bytes((bits.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) bytes[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
  }
  return bytes;
}

TEST(MpegHeaderTest, ReadsLayerIIISideInformation) {
  // MPEG 1 stereo: main_data_begin 300, then four granule-channels with
  // part2_3_length 100, 200, 300, 400 and big_values 10, 20, 30, 40; the
  // last one uses window switching with block type 2.
  std::vector<int> bits;
  PutBits(bits, 300, 9);
  // The 3 private bits and 8 bits of scfsi, so the first granule-channel starts at bit 20.
  PutBits(bits, 0, 3 + 8);
  for (int i = 0; i < 4; ++i) {
    PutBits(bits, 100u * (i + 1), 12);
    PutBits(bits, 10u * (i + 1), 9);
    PutBits(bits, 0, 8 + 4);
    if (i == 3) {
      PutBits(bits, 1, 1);
      PutBits(bits, 2, 2);
      PutBits(bits, 0, 1 + 10 + 9);
    } else {
      PutBits(bits, 0, 1 + 22);
    }
    PutBits(bits, 0, 3);
  }
  // 20 + 4 * 59 bits, exactly the 32 bytes ParseSideInfo reads for this header; a shorter vector
  // would let it read past the packed bytes.
  ASSERT_EQ(bits.size(), 256u);
  const auto header = Header(3, 3, 9, 0, false, false, 0);
  const auto h = ParseFrameHeader(header.data(), 4);
  const SideInfo side = ParseSideInfo(*h, Pack(bits).data());
  EXPECT_EQ(side.mainDataBegin, 300);
  EXPECT_EQ(side.granules, 2);
  EXPECT_EQ(side.part23Length[0][0], 100);
  EXPECT_EQ(side.part23Length[1][1], 400);
  EXPECT_EQ(side.bigValues[1][0], 30);
  EXPECT_EQ(side.totalPart23Bits(), 1000);
  EXPECT_TRUE(side.plausible);

  // Window switching with block type 0 cannot occur, nor big_values > 288.
  std::vector<int> bad = bits;
  // The last granule-channel starts at 20 + 3 * 59 = 197 and its window switching flag lies 33
  // bits further, at 230, so the block type is bits 231 and 232.
  bad[20 + 3 * 59 + 12 + 9 + 8 + 4 + 1] = 0;  // block type 2 -> 0
  bad[20 + 3 * 59 + 12 + 9 + 8 + 4 + 2] = 0;
  EXPECT_FALSE(ParseSideInfo(*h, Pack(bad).data()).plausible);
  std::vector<int> big = bits;
  // Bits 32 to 40, big_values of the first granule-channel, which follows its 12-bit length.
  for (int i = 0; i < 9; ++i) big[20 + 12 + i] = 1;  // big_values 511
  EXPECT_FALSE(ParseSideInfo(*h, Pack(big).data()).plausible);

  // MPEG 2 mono: eight bits of main_data_begin and one granule.
  std::vector<int> lsf;
  PutBits(lsf, 200, 8);
  PutBits(lsf, 0, 1);
  PutBits(lsf, 1234, 12);
  // The largest value still allowed, so this also pins the limit as inclusive.
  PutBits(lsf, 288, 9);
  // These 42 bits leave the window switching flag clear, so no block type is read. With the 30
  // before them they make 72 bits, the nine bytes of MPEG 2 mono.
  PutBits(lsf, 0, 8 + 9 + 1 + 22 + 2);
  ASSERT_EQ(lsf.size(), 72u);
  const auto lsfHeader = Header(2, 3, 8, 1, false, false, 3);
  const auto h2 = ParseFrameHeader(lsfHeader.data(), 4);
  const SideInfo side2 = ParseSideInfo(*h2, Pack(lsf).data());
  EXPECT_EQ(side2.mainDataBegin, 200);
  EXPECT_EQ(side2.granules, 1);
  EXPECT_EQ(side2.totalPart23Bits(), 1234);
  EXPECT_TRUE(side2.plausible);
}

TEST(Crc16Test, LameCrcOfManyBytesAtOnceIsTheByteByByteCrc) {
  // Every length from 0 to 40 and every start value tried, from each
  // offset of eight, on bytes that cover all 256 values in each position
  // of eight.
  std::vector<std::uint8_t> bytes(1031);
  std::uint32_t seed = 12345;
  for (auto& b : bytes) {
    seed = seed * 1103515245 + 12345;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  for (std::uint16_t start : {0x0000, 0x0001, 0x8000, 0xBB3D, 0xFFFF}) {
    for (std::size_t offset = 0; offset < 8; ++offset) {
      // Steps by 1 up to 40, then by 97 (137, 234 and so on), which reaches long runs without
      // trying each length.
      for (std::size_t length = 0; length + offset <= bytes.size(); length += length < 40 ? 1 : 97) {
        std::uint16_t stepped = start;
        // The reference is built afresh one byte at a time, so LameCrc is checked against
        // LameCrcStep, not against itself.
        for (std::size_t i = 0; i < length; ++i) stepped = LameCrcStep(stepped, bytes[offset + i]);
        ASSERT_EQ(LameCrc(start, bytes.data() + offset, length), stepped)
            << "start " << start << " offset " << offset << " length " << length;
      }
    }
  }
  // Split anywhere, the CRC carries over.
  const std::uint16_t whole = LameCrc(0, bytes.data(), bytes.size());
  for (std::size_t cut : {1u, 2u, 3u, 5u, 514u, 1030u}) {
    EXPECT_EQ(LameCrc(LameCrc(0, bytes.data(), cut), bytes.data() + cut, bytes.size() - cut), whole);
  }
}

TEST(Crc16Test, KnownValues) {
  const std::string text = "123456789";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // CRC-16/ARC and CRC-16/CMS (0x8005, MSB first, from 0xFFFF) check values.
  EXPECT_EQ(LameCrc(0, bytes, text.size()), 0xBB3D);
  EXPECT_EQ(MpegCrcBits(0xFFFF, bytes, text.size() * 8), 0xAEE7);
  // Bits are fed one by one: two calls of 12 and 60 bits make one of 72.
  std::uint16_t crc = MpegCrcBits(0xFFFF, bytes, 12);
  std::vector<std::uint8_t> rest;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    // The second call starts at the top bit of its first byte, so the remaining bits are moved up
    // by four: 0x32 and 0x33 give 0x23, the cast dropping the upper digit.
    rest.push_back(static_cast<std::uint8_t>(bytes[i] << 4 | bytes[i + 1] >> 4));
  }
  // Only the upper four bits hold text; the call below takes 60 of the 64 bits and leaves the
  // padding out.
  rest.push_back(static_cast<std::uint8_t>(bytes[text.size() - 1] << 4));
  EXPECT_EQ(MpegCrcBits(crc, rest.data(), 60), 0xAEE7);
}

TEST(Crc16Test, FrameCrcCoversHeaderTailAndProtectedBits) {
  // A protected MPEG 1 layer I stereo frame: 256 bits of allocation.
  const auto header = Header(3, 1, 4, 0, false, true, 0);
  const auto h = ParseFrameHeader(header.data(), 4);
  ASSERT_TRUE(h.has_value());
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(h->frameLength), 0);
  std::copy(header.begin(), header.end(), frame.begin());
  for (std::size_t i = 6; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7);
  EXPECT_EQ(CrcProtectedBits(*h, frame.data(), frame.size()), 256);
  std::uint16_t crc = MpegCrcBits(0xFFFF, frame.data() + 2, 16);
  crc = MpegCrcBits(crc, frame.data() + 6, 256);
  frame[4] = static_cast<std::uint8_t>(crc >> 8);
  frame[5] = static_cast<std::uint8_t>(crc & 0xFF);
  EXPECT_EQ(FrameCrcMatches(*h, frame.data(), frame.size()), std::optional<bool>(true));
  frame[6 + 31] ^= 1;  // the last protected byte
  EXPECT_EQ(FrameCrcMatches(*h, frame.data(), frame.size()), std::optional<bool>(false));
  // Put back, so that the next flip is the only difference from the matching frame.
  frame[6 + 31] ^= 1;
  frame[6 + 32] ^= 1;  // the first byte past them
  EXPECT_EQ(FrameCrcMatches(*h, frame.data(), frame.size()), std::optional<bool>(true));

  // Joint stereo with bound 8: 8 subbands for two channels, 24 shared.
  const auto joint = Header(3, 1, 1, 0, false, true, 1);
  const auto hj = ParseFrameHeader(joint.data(), 4);
  std::vector<std::uint8_t> jointFrame(static_cast<std::size_t>(hj->frameLength), 0);
  std::copy(joint.begin(), joint.end(), jointFrame.begin());
  // Header() leaves the extension at 0, so it is set in the bytes and they are parsed again: the
  // bound comes from the parsed header, not from the frame.
  jointFrame[3] |= 0x10;  // mode extension 1: bound 8
  const auto hj1 = ParseFrameHeader(jointFrame.data(), 4);
  EXPECT_EQ(CrcProtectedBits(*hj1, jointFrame.data(), jointFrame.size()), 4 * (16 + 24));

  // Layer II, MPEG 1 stereo 192 kbps at 48 kHz (27 subbands: 11 of 4 bits,
  // 12 of 3 and 4 of 2 for each channel); scale factor selection follows
  // for each allocated subband: allocate subband 0 of both channels.
  const auto l2 = Header(3, 2, 10, 1, false, true, 0);
  const auto h2 = ParseFrameHeader(l2.data(), 4);
  std::vector<std::uint8_t> l2Frame(static_cast<std::size_t>(h2->frameLength), 0);
  std::copy(l2.begin(), l2.end(), l2Frame.begin());
  // A zero frame has no scale factor selection, which leaves the allocations alone: 2 * 88 = 176
  // bits. 192 kbps over two channels is 96 each, which at 48 kHz selects kTableA.
  EXPECT_EQ(CrcProtectedBits(*h2, l2Frame.data(), l2Frame.size()), 2 * (11 * 4 + 12 * 3 + 4 * 2));
  // Channels alternate within a subband, so the first byte holds subband 0 of both channels, four
  // bits each. Each adds two bits, giving 180.
  l2Frame[6] = 0x11;  // both channels' first allocation is 1
  EXPECT_EQ(CrcProtectedBits(*h2, l2Frame.data(), l2Frame.size()),
            2 * (11 * 4 + 12 * 3 + 4 * 2) + 4);
}

}  // namespace
}  // namespace quelvara::mp3
