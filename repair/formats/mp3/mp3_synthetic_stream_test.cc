// The MP3-aware repair on small synthetic streams, where it is known which
// CR of each CR LF pair was genuine, and its file handling.
#include "repair/formats/mp3/mp3_restoration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "repair/formats/mp3/mp3_parts.h"
#include "repair/plain/crlf.h"
#include "repair/formats/mp3/crc16.h"
#include "repair/formats/mp3/mpeg_header.h"
#include "repair/formats/mp3/mp3_restoration.h"
#include "repair/formats/mp3/music_crc.h"
#include "repair/formats/mp3/mp3_restorer.h"
#include "repair/files/output_path.h"
#include "repair/restoration/restore_control.h"
#include "repair/restoration/restoration_job.h"
#include "repair/testing/memory_file_api.h"
#include "repair/testing/conversions.h"

namespace quelvara {
namespace {

// The damaging conversions and the plain repair (repair/testing/conversions.h).
constexpr auto& UnixToDos = testing::ConvertLeavingCrLf;
constexpr auto& DoubleCrs = testing::ConvertDoublingCrs;
constexpr auto& PlainRepair = testing::PlainRepairOf;

using Bytes = std::vector<std::uint8_t>;
using testing::Call;
using testing::MemoryFileApi;

// A synthetic MPEG 1 layer III stream: frames of 128 kbps at 44.1 kHz,
// joint stereo, 417 bytes, side information all zero (no main data, which
// fits any bit reservoir) and main data bytes that are neither CR, LF nor
// 0xFF. Tests then write line ends into chosen places.
struct Stream {
  Bytes bytes;
  std::vector<std::size_t> frames;  // offsets
  int frameLength = 0;

  static constexpr int kSide = 32;

  // Offset of byte `at` of frame `i`'s main data area.
  std::size_t Main(std::size_t i, std::size_t at, bool crc = false) const {
    return frames[i] + 4 + (crc ? 2 : 0) + kSide + at;
  }
  std::size_t Side(std::size_t i, std::size_t at, bool crc = false) const {
    return frames[i] + 4 + (crc ? 2 : 0) + at;
  }
  void Put(std::size_t offset, std::initializer_list<std::uint8_t> values) {
    std::copy(values.begin(), values.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  }
};

Stream MakeStream(int count, bool crc = false, Bytes prefix = {}) {
  Stream s;
  s.bytes = std::move(prefix);
  const std::array<std::uint8_t, 4> header = {0xFF, static_cast<std::uint8_t>(crc ? 0xFA : 0xFB),
                                              0x90, 0x40};
  s.frameLength = 417;
  for (int i = 0; i < count; ++i) {
    s.frames.push_back(s.bytes.size());
    s.bytes.insert(s.bytes.end(), header.begin(), header.end());
    const int rest = s.frameLength - 4;
    for (int j = 0; j < rest; ++j) {
      const bool side = j < (crc ? 2 : 0) + Stream::kSide;
      s.bytes.push_back(side ? 0 : static_cast<std::uint8_t>(0x20 + (i * 7 + j) % 90));
    }
  }
  return s;
}

// Sets the CRC word of every protected frame of `s` from its side info.
void SealCrcs(Stream& s) {
  for (std::size_t f : s.frames) {
    std::uint16_t crc = mp3::MpegCrcBits(0xFFFF, s.bytes.data() + f + 2, 16);
    crc = mp3::MpegCrcBits(crc, s.bytes.data() + f + 6, Stream::kSide * 8);
    s.bytes[f + 4] = static_cast<std::uint8_t>(crc >> 8);
    s.bytes[f + 5] = static_cast<std::uint8_t>(crc & 0xFF);
  }
}

Bytes Repair(const Bytes& damaged, RestorationSummary* summary,
             mp3::Mp3Details* details = nullptr) {
  return RestoreMp3(damaged, Mp3RestoreHooks{}, summary, details);
}

void ExpectHeadersInPlace(const Stream& s, const Bytes& out) {
  ASSERT_EQ(out.size(), s.bytes.size());
  for (std::size_t f : s.frames) {
    EXPECT_TRUE(std::equal(s.bytes.begin() + static_cast<std::ptrdiff_t>(f),
                           s.bytes.begin() + static_cast<std::ptrdiff_t>(f) + 4,
                           out.begin() + static_cast<std::ptrdiff_t>(f)))
        << "header at " << f;
  }
}

TEST(Mp3RepairTest, PairsCountedByTheFrameLengthAreCertain) {
  Stream s = MakeStream(10);
  s.Put(s.Main(3, 100), {kCR, kLF});              // genuine
  s.Put(s.Main(5, 40), {kLF});                    // not
  s.Put(s.Main(7, 10), {kCR, kLF});               // two genuine
  s.Put(s.Main(7, 300), {kCR, kLF});
  s.Put(s.Main(8, 0), {kCR, kCR, kLF});           // CR CR LF stays so
  const Bytes damaged = UnixToDos(s.bytes);
  ASSERT_EQ(PlainRepair(damaged).size(), s.bytes.size() - 4);

  RestorationSummary summary;
  mp3::Mp3Details details;
  EXPECT_EQ(Repair(damaged, &summary, &details), s.bytes);
  EXPECT_TRUE(summary.recognised && summary.Part(kAudioFrames).count > 0);
  EXPECT_EQ(summary.Part(kAudioFrames).count, 10);
  EXPECT_EQ(details.framesWithPairs, 4);
  EXPECT_EQ(summary.Part(kAudioFrames).guessed, 0);
  EXPECT_EQ(summary.Part(kAudioFrames).certain, 10);
  EXPECT_EQ(summary.crsRestored, 4);
  EXPECT_EQ(summary.pairs, 5);
  EXPECT_EQ(summary.doubledRuns, 1);
  EXPECT_FALSE(details.doublingDetected);
  EXPECT_EQ(details.bytesOutsideStream, 0);
  EXPECT_FALSE(details.xingFrame);
}

TEST(Mp3RepairTest, AChoiceInsideMainDataIsAGuessThatKeepsTheStream) {
  Stream s = MakeStream(8);
  s.Put(s.Main(4, 50), {kCR, kLF});
  s.Put(s.Main(4, 200), {kLF});
  RestorationSummary summary;
  mp3::Mp3Details details;
  const Bytes out = Repair(UnixToDos(s.bytes), &summary, &details);
  ExpectHeadersInPlace(s, out);
  EXPECT_EQ(summary.crsRestored, 1);
  EXPECT_EQ(summary.Part(kAudioFrames).guessed, 1);
  EXPECT_EQ(summary.Part(kAudioFrames).certain, 7);
  EXPECT_EQ(details.guessedFrameOffsets, std::vector<std::int64_t>{static_cast<std::int64_t>(s.frames[4])});
  // Only the bytes between the two candidates can differ.
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i < s.Main(4, 50) || i > s.Main(4, 200)) {
      EXPECT_EQ(out[i], s.bytes[i]) << i;
    }
  }
}

TEST(Mp3RepairTest, SideInformationSettlesAChoice) {
  // Frame 3's side information holds a CR LF in its first global_gain;
  // the byte after it is such that without the CR, window switching with
  // block type 0 would be read, which no encoder writes.
  Stream s = MakeStream(6);
  s.Put(s.Side(3, 5), {kCR, kLF, 0x04});
  s.Put(s.Main(3, 120), {kLF});
  const auto h = mp3::ParseFrameHeader(s.bytes.data() + s.frames[3], 4);
  ASSERT_TRUE(mp3::ParseSideInfo(*h, s.bytes.data() + s.Side(3, 0)).plausible);
  Bytes shifted(s.bytes.begin() + static_cast<std::ptrdiff_t>(s.Side(3, 0)),
                s.bytes.begin() + static_cast<std::ptrdiff_t>(s.Side(3, 0)) + 40);
  shifted.erase(shifted.begin() + 5);
  ASSERT_FALSE(mp3::ParseSideInfo(*h, shifted.data()).plausible);

  RestorationSummary summary;
  mp3::Mp3Details details;
  EXPECT_EQ(Repair(UnixToDos(s.bytes), &summary, &details), s.bytes);
  EXPECT_EQ(summary.Part(kAudioFrames).guessed, 0);
  EXPECT_EQ(details.framesSettledByStructure, 1);
}

TEST(Mp3RepairTest, BitReservoirSettlesAChoice) {
  // Frame 2's side information holds a CR LF in granule 0's first
  // global_gain, and granule 0's second part2_3_length is 15 bits. Read
  // without the CR, every later field starts eight bits on, and that
  // part2_3_length reads as 0xF00: more bits than the frame holds.
  Stream s = MakeStream(6);
  s.Put(s.Side(2, 5), {kCR, kLF});
  s.Put(s.Side(2, 10), {0x01, 0xE0});  // bits 87..90 of the side info
  s.Put(s.Main(2, 30), {kLF});
  const auto h = mp3::ParseFrameHeader(s.bytes.data() + s.frames[2], 4);
  const mp3::SideInfo right = mp3::ParseSideInfo(*h, s.bytes.data() + s.Side(2, 0));
  Bytes shifted(s.bytes.begin() + static_cast<std::ptrdiff_t>(s.Side(2, 0)),
                s.bytes.begin() + static_cast<std::ptrdiff_t>(s.Side(2, 0)) + 40);
  shifted.erase(shifted.begin() + 5);
  const mp3::SideInfo wrong = mp3::ParseSideInfo(*h, shifted.data());
  const int area = 417 - 4 - 32;
  ASSERT_EQ(right.part23Length[0][1], 15);
  ASSERT_TRUE(right.plausible);
  ASSERT_TRUE(wrong.plausible);
  ASSERT_GT(wrong.totalPart23Bits(), area * 8);

  RestorationSummary summary;
  mp3::Mp3Details details;
  EXPECT_EQ(Repair(UnixToDos(s.bytes), &summary, &details), s.bytes);
  EXPECT_EQ(summary.Part(kAudioFrames).guessed, 0);
  EXPECT_EQ(details.framesSettledByStructure, 1);
}

TEST(Mp3RepairTest, FrameCrcSettlesAChoice) {
  // Protected frames; frame 2's side information holds a CR LF whose loss
  // still reads as plausible side information: only the CRC tells.
  Stream s = MakeStream(6, true);
  s.Put(s.Side(2, 10, true), {kCR, kLF});
  s.Put(s.Main(2, 77, true), {kLF});
  SealCrcs(s);
  const auto h = mp3::ParseFrameHeader(s.bytes.data() + s.frames[2], 4);
  Bytes shifted(s.bytes.begin() + static_cast<std::ptrdiff_t>(s.Side(2, 0, true)),
                s.bytes.begin() + static_cast<std::ptrdiff_t>(s.Side(2, 0, true)) + 40);
  shifted.erase(shifted.begin() + 10);
  ASSERT_TRUE(mp3::ParseSideInfo(*h, shifted.data()).plausible);

  RestorationSummary summary;
  mp3::Mp3Details details;
  EXPECT_EQ(Repair(UnixToDos(s.bytes), &summary, &details), s.bytes);
  EXPECT_EQ(summary.Part(kAudioFrames).guessed, 0);
  EXPECT_EQ(details.framesSettledByStructure, 1);
}

TEST(Mp3RepairTest, DoubledCrsGiveThePlainRepair) {
  Stream s = MakeStream(8);
  s.Put(s.Main(1, 5), {kCR, kLF});
  s.Put(s.Main(2, 5), {kLF});
  s.Put(s.Main(2, 9), {kCR, kLF, kLF});
  s.Put(s.Main(6, 300), {kCR, kCR, kLF});
  const Bytes damaged = DoubleCrs(s.bytes);
  RestorationSummary summary;
  mp3::Mp3Details details;
  EXPECT_EQ(Repair(damaged, &summary, &details), PlainRepair(damaged));
  EXPECT_EQ(PlainRepair(damaged), s.bytes);
  EXPECT_EQ(summary.crsRestored, 0);
  EXPECT_EQ(summary.Part(kAudioFrames).guessed, 0);
  EXPECT_EQ(summary.doubledRuns, 3);
  EXPECT_TRUE(details.doublingDetected);
}

TEST(Mp3RepairTest, WhatIsNotMpegAudioGetsThePlainRepair) {
  const std::string text = "first line\r\nsecond\nthird\r\r\n\xff\xfb\x90 not a frame\r\n";
  Bytes damaged(text.begin(), text.end());
  for (int i = 0; i < 2000; ++i) damaged.push_back(static_cast<std::uint8_t>((i * 37) % 251));
  damaged = UnixToDos(damaged);
  RestorationSummary summary;
  mp3::Mp3Details details;
  EXPECT_EQ(Repair(damaged, &summary, &details), PlainRepair(damaged));
  EXPECT_FALSE(summary.recognised && summary.Part(kAudioFrames).count > 0);
  EXPECT_EQ(summary.Part(kAudioFrames).count, 0);
  EXPECT_EQ(summary.crsRestored, 0);
  EXPECT_EQ(details.bytesOutsideStream, summary.outputSize);

  RestorationSummary empty;
  EXPECT_TRUE(Repair({}, &empty).empty());
  EXPECT_FALSE(empty.recognised && empty.Part(kAudioFrames).count > 0);
}

TEST(Mp3RepairTest, JunkInsideTheStreamGetsThePlainRepairAndTheWalkGoesOn) {
  Stream a = MakeStream(6);
  a.Put(a.Main(2, 9), {kCR, kLF});
  Stream b = MakeStream(6);
  b.Put(b.Main(3, 9), {kCR, kLF});
  const std::string junkText = "junk\r\nbetween\nframes";
  const Bytes junk(junkText.begin(), junkText.end());
  Bytes original = a.bytes;
  original.insert(original.end(), junk.begin(), junk.end());
  original.insert(original.end(), b.bytes.begin(), b.bytes.end());

  RestorationSummary summary;
  mp3::Mp3Details details;
  const Bytes out = Repair(UnixToDos(original), &summary, &details);
  Bytes expected = a.bytes;
  const Bytes plainJunk = PlainRepair(UnixToDos(junk));
  expected.insert(expected.end(), plainJunk.begin(), plainJunk.end());
  expected.insert(expected.end(), b.bytes.begin(), b.bytes.end());
  EXPECT_EQ(out, expected);
  EXPECT_EQ(summary.Part(kAudioFrames).count, 12);
  EXPECT_EQ(details.resyncs, 1);
  EXPECT_EQ(details.bytesOutsideStream, static_cast<std::int64_t>(plainJunk.size()));
  EXPECT_EQ(summary.crsRestored, 2);
}

TEST(Mp3RepairTest, TruncatedLastFrameIsLeftToThePlainRepair) {
  Stream s = MakeStream(6);
  s.Put(s.Main(1, 9), {kCR, kLF});
  Bytes original = s.bytes;
  original.resize(s.frames[5] + 100);
  original[s.frames[5] + 60] = kLF;
  original[s.frames[5] + 59] = kCR;
  RestorationSummary summary;
  mp3::Mp3Details details;
  const Bytes out = Repair(UnixToDos(original), &summary, &details);
  Bytes expected(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(s.frames[5]));
  const Bytes tail = PlainRepair(Bytes(original.begin() + static_cast<std::ptrdiff_t>(s.frames[5]),
                                       original.end()));
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(out, expected);
  EXPECT_EQ(summary.Part(kAudioFrames).count, 5);
  EXPECT_EQ(details.bytesOutsideStream, 99);
}

// An ID3v2.3 tag holding the given text frames, then `padding` zeros.
Bytes Id3v2Tag(const std::vector<std::pair<std::string, std::string>>& frames, int padding) {
  Bytes body;
  for (const auto& [id, text] : frames) {
    body.insert(body.end(), id.begin(), id.end());
    const std::size_t size = text.size() + 1;
    for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<std::uint8_t>(size >> shift));
    body.push_back(0);
    body.push_back(0);
    body.push_back(0);  // ISO-8859-1
    body.insert(body.end(), text.begin(), text.end());
  }
  body.insert(body.end(), static_cast<std::size_t>(padding), 0);
  Bytes tag = {'I', 'D', '3', 3, 0, 0};
  const std::size_t size = body.size();
  for (int shift = 21; shift >= 0; shift -= 7) tag.push_back(static_cast<std::uint8_t>((size >> shift) & 0x7F));
  tag.insert(tag.end(), body.begin(), body.end());
  return tag;
}

TEST(Mp3RepairTest, Id3v2FrameSizesTellWhichTextLostItsCr) {
  const Bytes tag = Id3v2Tag({{"TIT2", "one\r\ntwo"}, {"TPE1", "art\nist"}, {"TALB", "x\r\ny\r\nz"}}, 20);
  Stream s = MakeStream(6, false, tag);
  s.Put(s.Main(2, 3), {kCR, kLF});
  RestorationSummary summary;
  mp3::Mp3Details details;
  EXPECT_EQ(Repair(UnixToDos(s.bytes), &summary, &details), s.bytes);
  EXPECT_EQ(details.id3v2Tags, 1);
  EXPECT_EQ(details.tagsGuessed, 0);
  EXPECT_EQ(summary.crsRestored, 4);
  EXPECT_EQ(summary.Part(kAudioFrames).count, 6);

  // A frame whose size is 10 has an LF in its header; it is not one that
  // lost a genuine CR.
  const Bytes sized = Id3v2Tag({{"TPE1", "artist\nxy"}, {"TIT2", "one\r\ntwo"}}, 4);
  ASSERT_EQ(sized[10 + 7], kLF);
  Stream r = MakeStream(6, false, sized);
  RestorationSummary sizedSummary;
  mp3::Mp3Details sizedDetails;
  EXPECT_EQ(Repair(UnixToDos(r.bytes), &sizedSummary, &sizedDetails), r.bytes);
  EXPECT_EQ(sizedDetails.tagsGuessed, 0);
  EXPECT_EQ(sizedSummary.crsRestored, 1);

  // Two LFs in one text, one of them with a genuine CR: the tag's size
  // still places the first frame, but which LF had the CR is a guess.
  const Bytes open = Id3v2Tag({{"TIT2", "one\r\ntwo\nthree"}}, 0);
  Stream t = MakeStream(6, false, open);
  RestorationSummary guessed;
  mp3::Mp3Details guessedDetails;
  const Bytes out = Repair(UnixToDos(t.bytes), &guessed, &guessedDetails);
  ExpectHeadersInPlace(t, out);
  EXPECT_EQ(guessedDetails.tagsGuessed, 1);
  EXPECT_EQ(guessed.crsRestored, 1);
}

// An ID3v1 tag with the given title and artist.
Bytes Id3v1Tag(const std::string& title, const std::string& artist) {
  Bytes tag = {'T', 'A', 'G'};
  Bytes field(30, 0);
  std::copy(title.begin(), title.end(), field.begin());
  tag.insert(tag.end(), field.begin(), field.end());
  std::fill(field.begin(), field.end(), 0);
  std::copy(artist.begin(), artist.end(), field.begin());
  tag.insert(tag.end(), field.begin(), field.end());
  tag.resize(127, 0);
  tag.push_back(12);  // genre
  return tag;
}

// An APEv2 tag with a header and a footer and one text item.
Bytes ApeTag(const std::string& key, const std::string& value) {
  Bytes items;
  auto le32 = [](Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  le32(items, static_cast<std::uint32_t>(value.size()));
  le32(items, 0);
  items.insert(items.end(), key.begin(), key.end());
  items.push_back(0);
  items.insert(items.end(), value.begin(), value.end());
  auto block = [&](bool header) {
    Bytes b = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
    le32(b, 2000);
    le32(b, static_cast<std::uint32_t>(items.size() + 32));
    le32(b, 1);
    le32(b, 0x80000000u | (header ? 0x20000000u : 0));
    b.insert(b.end(), 8, 0);
    return b;
  };
  Bytes tag = block(true);
  tag.insert(tag.end(), items.begin(), items.end());
  const Bytes footer = block(false);
  tag.insert(tag.end(), footer.begin(), footer.end());
  return tag;
}

TEST(Mp3RepairTest, EndTagsAreMeasuredFromTheirOwnSizes) {
  Stream s = MakeStream(5);
  s.Put(s.Main(4, 200), {kCR, kLF});  // in the last frame
  const Bytes ape = ApeTag("Comment", "a\r\nb");
  const Bytes v1 = Id3v1Tag("x\r\ny", "p\nq");
  s.bytes.insert(s.bytes.end(), ape.begin(), ape.end());
  s.bytes.insert(s.bytes.end(), v1.begin(), v1.end());
  RestorationSummary summary;
  mp3::Mp3Details details;
  EXPECT_EQ(Repair(UnixToDos(s.bytes), &summary, &details), s.bytes);
  EXPECT_TRUE(details.apeTag);
  EXPECT_TRUE(details.id3v1Tag);
  EXPECT_EQ(details.tagsGuessed, 0);
  EXPECT_EQ(summary.Part(kAudioFrames).count, 5);
  EXPECT_EQ(summary.crsRestored, 3);

  // An APE tag whose size (266 = 0x10A) puts an LF in its header and
  // footer.
  Stream w = MakeStream(5);
  const Bytes ten = ApeTag("Comment", "ab\r\n" + std::string(214, 'x'));
  ASSERT_EQ(ten[12], kLF);
  ASSERT_EQ(ten[ten.size() - 32 + 12], kLF);
  w.bytes.insert(w.bytes.end(), ten.begin(), ten.end());
  RestorationSummary tenSummary;
  mp3::Mp3Details tenDetails;
  EXPECT_EQ(Repair(UnixToDos(w.bytes), &tenSummary, &tenDetails), w.bytes);
  EXPECT_EQ(tenDetails.tagsGuessed, 0);

  // A footer-only APE tag, with no ID3v1 after it.
  Stream t = MakeStream(5);
  Bytes footerOnly = ApeTag("Title", "one\r\ntwo");
  footerOnly.erase(footerOnly.begin(), footerOnly.begin() + 32);
  t.bytes.insert(t.bytes.end(), footerOnly.begin(), footerOnly.end());
  RestorationSummary footerSummary;
  mp3::Mp3Details footerDetails;
  EXPECT_EQ(Repair(UnixToDos(t.bytes), &footerSummary, &footerDetails), t.bytes);
  EXPECT_TRUE(footerDetails.apeTag);
  EXPECT_FALSE(footerDetails.id3v1Tag);
}

// Makes frame 0 of `s` an Info frame with a LAME tag whose CRCs cover the
// stream as it stands.
// `toc` gives the bytes of the table of contents.
void AddLameTag(Stream& s, bool rightMusicCrc = true, const Bytes& toc = {}) {
  std::uint8_t* f = s.bytes.data() + s.frames[0];
  std::fill(f + 4, f + s.frameLength, 0);
  const std::size_t x = 4 + Stream::kSide;
  std::copy_n("Info", 4, f + x);
  f[x + 7] = 0x0F;  // frames, bytes, TOC and quality present
  std::copy(toc.begin(), toc.end(), f + x + 16);
  const std::size_t lame = x + 8 + 4 + 4 + 100 + 4;
  std::copy_n("LAME3.100", 9, f + lame);
  const std::size_t end = s.bytes.size();
  const std::uint32_t musicLength = static_cast<std::uint32_t>(end - s.frames[0]);
  for (int i = 0; i < 4; ++i) f[lame + 28 + i] = static_cast<std::uint8_t>(musicLength >> (24 - 8 * i));
  std::uint16_t music =
      mp3::LameCrc(0, s.bytes.data() + s.frames[1], end - s.frames[1]);
  if (!rightMusicCrc) music ^= 0x1234;
  f[lame + 32] = static_cast<std::uint8_t>(music >> 8);
  f[lame + 33] = static_cast<std::uint8_t>(music & 0xFF);
  const std::uint16_t tagCrc = mp3::LameCrc(0, f, lame + 34);
  f[lame + 34] = static_cast<std::uint8_t>(tagCrc >> 8);
  f[lame + 35] = static_cast<std::uint8_t>(tagCrc & 0xFF);
}

TEST(Mp3RepairTest, LameMusicCrcSettlesGuesses) {
  Stream s = MakeStream(12);
  s.Put(s.Main(3, 50), {kLF});
  s.Put(s.Main(3, 200), {kCR, kLF});
  s.Put(s.Main(3, 300), {kLF});
  s.Put(s.Main(8, 10), {kCR, kLF, kLF});
  AddLameTag(s);
  RestorationSummary summary;
  mp3::Mp3Details details;
  EXPECT_EQ(Repair(UnixToDos(s.bytes), &summary, &details), s.bytes);
  EXPECT_TRUE(details.xingFrame);
  EXPECT_TRUE(details.lameTag);
  EXPECT_TRUE(details.musicCrcMatches);
  EXPECT_EQ(details.framesSettledByMusicCrc, 2);
  EXPECT_EQ(summary.Part(kAudioFrames).guessed, 0);

  // A music CRC that no choice matches settles nothing.
  AddLameTag(s, false);
  RestorationSummary wrong;
  mp3::Mp3Details wrongDetails;
  const Bytes out = Repair(UnixToDos(s.bytes), &wrong, &wrongDetails);
  ExpectHeadersInPlace(s, out);
  EXPECT_TRUE(wrongDetails.lameTag);
  EXPECT_FALSE(wrongDetails.musicCrcMatches);
  EXPECT_EQ(wrongDetails.framesSettledByMusicCrc, 0);
  EXPECT_EQ(wrong.Part(kAudioFrames).guessed, 2);
}

// With more combinations than the bound, a matching music CRC proves
// nothing (one wrong combination in 65536 matches by chance): the frames
// stay guessed, though the matching combination is the one applied.
TEST(Mp3RepairTest, MusicCrcOverTooManyCombinationsLeavesTheFramesGuessed) {
  Stream s = MakeStream(14);
  for (std::size_t f = 2; f < 12; ++f) {  // ten frames, three placements each
    s.Put(s.Main(f, 40), {kLF});
    s.Put(s.Main(f, 140), {kCR, kLF});
    s.Put(s.Main(f, 240), {kLF});
  }
  AddLameTag(s);
  RestorationSummary summary;
  mp3::Mp3Details details;
  const Bytes out = Repair(UnixToDos(s.bytes), &summary, &details);
  ExpectHeadersInPlace(s, out);
  EXPECT_TRUE(details.lameTag);
  EXPECT_TRUE(details.musicCrcMatches);
  EXPECT_EQ(details.framesSettledByMusicCrc, 0);
  EXPECT_EQ(summary.Part(kAudioFrames).guessed, 10);
  EXPECT_FALSE(summary.AllCertain());
}

// The ranking by sound as a double that knows the original frames: it finds
// the original's placement the least rough, except in a frame marked 0x01
// 0x02 at main data byte 300, where a wrong one seems smoother.
const std::set<std::string>* originalFrames = nullptr;
constexpr std::size_t kMarkAt = 300;

double MisledRank(const std::span<const std::uint8_t>* frames, std::size_t, std::size_t candidate) {
  const auto& c = frames[candidate];
  const bool real = originalFrames->count(std::string(c.begin(), c.end())) > 0;
  const std::size_t mark = 4 + Stream::kSide + kMarkAt;
  const bool marked = c.size() > mark + 1 && c[mark] == 0x01 && c[mark + 1] == 0x02;
  if (marked) return real ? 1.5 : 1.0;
  return real ? 1.0 : 2.0;
}

// `frames` frames after the Info frame and a clean one, each with a CR LF
// and `others` LFs in its main data (one genuine CR of 1 + `others`
// candidates), the first of them marked, and a clean last frame.
Stream OpenStream(std::size_t frames, int others, bool lameTag) {
  Stream s = MakeStream(static_cast<int>(frames) + 3);
  const std::size_t lf[] = {40, 240};
  for (std::size_t f = 2; f < frames + 2; ++f) {
    s.Put(s.Main(f, 140), {kCR, kLF});
    for (int i = 0; i < others; ++i) s.Put(s.Main(f, lf[i]), {kLF});
  }
  s.Put(s.Main(2, kMarkAt), {0x01, 0x02});
  if (lameTag) AddLameTag(s);
  return s;
}

struct RankedRun {
  Bytes out;
  RestorationSummary summary;
  mp3::Mp3Details details;
};

RankedRun RepairRanked(const Stream& s) {
  std::set<std::string> originals;
  for (std::size_t f : s.frames) {
    const auto at = s.bytes.begin() + static_cast<std::ptrdiff_t>(f);
    originals.emplace(at, at + s.frameLength);
  }
  originalFrames = &originals;
  Mp3RestoreHooks hooks;
  hooks.rank = MisledRank;
  // The joint choice is weighed over more open frames than one stretch
  // decodes and ranks by default.
  hooks.openChoicesPerStretch = static_cast<std::size_t>(-1);
  RankedRun r;
  r.out = RestoreMp3(UnixToDos(s.bytes), hooks, &r.summary, &r.details);
  originalFrames = nullptr;
  return r;
}

// The frames of `s` whose bytes in `out` are not the original's.
std::vector<std::size_t> WrongFrames(const Stream& s, const Bytes& out) {
  std::vector<std::size_t> wrong;
  for (std::size_t i = 0; i < s.frames.size(); ++i) {
    const auto at = static_cast<std::ptrdiff_t>(s.frames[i]);
    if (!std::equal(s.bytes.begin() + at, s.bytes.begin() + at + s.frameLength, out.begin() + at)) {
      wrong.push_back(i);
    }
  }
  return wrong;
}

// Sixteen frames of three placements each (43 million combinations, of
// which some 650 wrong ones match the music CRC by chance): the sound is
// wrong in one frame only, and the matching combination it likes best is
// the original. A match among so many proves nothing: all stay guessed.
TEST(Mp3RepairTest, MusicCrcAndSoundChooseTogetherPastTheBound) {
  ASSERT_EQ(WrongFrames(OpenStream(16, 2, false), RepairRanked(OpenStream(16, 2, false)).out),
            std::vector<std::size_t>{2})
      << "without the music CRC the sound alone errs in the marked frame";

  const Stream s = OpenStream(16, 2, true);
  const RankedRun r = RepairRanked(s);
  EXPECT_EQ(WrongFrames(s, r.out), std::vector<std::size_t>{});
  EXPECT_EQ(r.out, s.bytes);
  EXPECT_TRUE(r.details.musicCrcMatches);
  EXPECT_EQ(r.details.framesSettledByMusicCrc, 0);
  EXPECT_EQ(r.summary.Part(kAudioFrames).guessed, 16);
  EXPECT_EQ(r.details.guessedFrameOffsets.size(), 16u);
}

// As many open frames as the choice weighs, and one more: up to the bound
// the choice is made, past it the frames keep the placements the sound
// chose; either way the run ends with every open frame guessed.
TEST(Mp3RepairTest, JointChoiceIsBoundedInOpenFrames) {
  struct Case {
    std::size_t frames;
    std::vector<std::size_t> wrong;
  };
  const Case cases[] = {{mp3::kMaxRankedFrames, {}}, {mp3::kMaxRankedFrames + 1, {2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    const Stream s = OpenStream(c.frames, 1, true);
    const RankedRun r = RepairRanked(s);
    EXPECT_FALSE(r.summary.fellBack);
    EXPECT_EQ(WrongFrames(s, r.out), c.wrong);
    EXPECT_EQ(r.summary.Part(kAudioFrames).guessed, static_cast<std::int64_t>(c.frames));
    EXPECT_EQ(r.details.framesSettledByMusicCrc, 0);
  }
}

TEST(Mp3RepairTest, InfoFrameIsSettledByItsTagCrc) {
  Stream s = MakeStream(6);
  // Line ends inside the Info frame's table of contents: one genuine.
  Bytes toc(100);
  for (std::size_t i = 0; i < toc.size(); ++i) toc[i] = static_cast<std::uint8_t>(i * 2 + 1);
  toc[10] = kCR;
  toc[11] = kLF;
  toc[40] = kLF;
  AddLameTag(s, true, toc);
  RestorationSummary summary;
  mp3::Mp3Details details;
  EXPECT_EQ(Repair(UnixToDos(s.bytes), &summary, &details), s.bytes);
  EXPECT_EQ(details.framesSettledByStructure, 1);
  EXPECT_EQ(summary.Part(kAudioFrames).guessed, 0);
}

TEST(Mp3RepairTest, OtherLayersAndVersionsAreWalked) {
  struct Case {
    const char* name;
    std::array<std::uint8_t, 4> header;
    int length;
  };
  const Case cases[] = {
      {"MPEG 1 layer II 192 kbps 48 kHz", {0xFF, 0xFD, 0xA4, 0x00}, 576},
      {"MPEG 1 layer I 128 kbps 44.1 kHz", {0xFF, 0xFF, 0x40, 0x00}, 136},
      {"MPEG 2 layer III 64 kbps 24 kHz mono", {0xFF, 0xF3, 0x84, 0xC0}, 192},
      {"MPEG 2.5 layer III 32 kbps 8 kHz", {0xFF, 0xE3, 0x48, 0x40}, 288},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto h = mp3::ParseFrameHeader(c.header.data(), 4);
    ASSERT_TRUE(h.has_value());
    ASSERT_EQ(h->frameLength, c.length);
    Bytes original;
    std::vector<std::size_t> frames;
    for (int i = 0; i < 8; ++i) {
      frames.push_back(original.size());
      original.insert(original.end(), c.header.begin(), c.header.end());
      original.resize(original.size() + static_cast<std::size_t>(c.length - 4), 0);
    }
    // A CR LF late in frames 1 and 5 (past any side information), and a
    // lone LF in frame 3.
    const std::size_t late = static_cast<std::size_t>(c.length) - 10;
    original[frames[1] + late] = kCR;
    original[frames[1] + late + 1] = kLF;
    original[frames[3] + late] = kLF;
    original[frames[5] + late] = kCR;
    original[frames[5] + late + 1] = kLF;
    RestorationSummary summary;
    EXPECT_EQ(Repair(UnixToDos(original), &summary), original);
    EXPECT_EQ(summary.Part(kAudioFrames).count, 8);
    EXPECT_EQ(summary.crsRestored, 2);
    EXPECT_EQ(summary.Part(kAudioFrames).guessed, 0);
  }
}

// Random streams of every kind of frame, with random bytes (0xFF
// included) in the main data and line ends scattered through it, an ID3v2
// tag in front and an ID3v1 tag at the end half of the time.
TEST(Mp3RepairTest, RandomStreamsKeepEveryFrameInPlace) {
  const std::array<std::uint8_t, 4> kinds[] = {
      {0xFF, 0xFB, 0x90, 0x40},  // MPEG 1 layer III 128 kbps 44.1 kHz joint stereo
      {0xFF, 0xFA, 0xB0, 0xC0},  // MPEG 1 layer III 192 kbps mono, CRC
      {0xFF, 0xF3, 0x84, 0x40},  // MPEG 2 layer III 64 kbps 24 kHz
      {0xFF, 0xE3, 0x48, 0xC0},  // MPEG 2.5 layer III 32 kbps 8 kHz mono
      {0xFF, 0xFD, 0xA4, 0x00},  // MPEG 1 layer II 192 kbps 48 kHz
      {0xFF, 0xFF, 0x40, 0x00},  // MPEG 1 layer I 128 kbps 44.1 kHz
  };
  std::mt19937 random(20261218);
  int exact = 0, runs = 0;
  for (int run = 0; run < 300; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const auto& kind = kinds[random() % std::size(kinds)];
    Bytes original;
    if (random() % 2) original = Id3v2Tag({{"TIT2", "a\r\nb"}, {"TPE1", "c\nd"}}, 8);
    std::vector<std::size_t> frames;
    const int count = 5 + static_cast<int>(random() % 30);
    for (int i = 0; i < count; ++i) {
      std::array<std::uint8_t, 4> header = kind;
      if (random() % 3 == 0) header[2] |= 0x02;  // padding
      const auto h = mp3::ParseFrameHeader(header.data(), 4);
      ASSERT_TRUE(h.has_value());
      frames.push_back(original.size());
      original.insert(original.end(), header.begin(), header.end());
      const std::size_t fixed = static_cast<std::size_t>(h->dataOffset() + h->sideInfoSize());
      original.resize(original.size() + fixed - 4, 0);
      for (std::size_t j = fixed; j < static_cast<std::size_t>(h->frameLength); ++j) {
        const unsigned r = random() % 1000;
        std::uint8_t b = static_cast<std::uint8_t>(random());
        if (r < 6) b = kLF;
        else if (r < 12) b = kCR;
        original.push_back(b);
      }
      if (h->protectedByCrc) {
        const std::size_t f = frames.back();
        std::uint16_t crc = mp3::MpegCrcBits(0xFFFF, original.data() + f + 2, 16);
        crc = mp3::MpegCrcBits(crc, original.data() + f + 6,
                               static_cast<std::size_t>(h->sideInfoSize()) * 8);
        original[f + 4] = static_cast<std::uint8_t>(crc >> 8);
        original[f + 5] = static_cast<std::uint8_t>(crc & 0xFF);
      }
    }
    const std::size_t audioEnd = original.size();
    if (random() % 2) {
      const Bytes v1 = Id3v1Tag("x\r\ny", "p\nq");
      original.insert(original.end(), v1.begin(), v1.end());
    }

    const Bytes doubled = DoubleCrs(original);
    EXPECT_EQ(Repair(doubled, nullptr), PlainRepair(doubled));

    RestorationSummary summary;
    mp3::Mp3Details details;
    const Bytes out = Repair(UnixToDos(original), &summary, &details);
    ASSERT_EQ(out.size(), original.size());
    EXPECT_EQ(summary.Part(kAudioFrames).count, count);
    for (std::size_t f : frames) {
      ASSERT_TRUE(std::equal(original.begin() + static_cast<std::ptrdiff_t>(f),
                             original.begin() + static_cast<std::ptrdiff_t>(f) + 4,
                             out.begin() + static_cast<std::ptrdiff_t>(f)))
          << "header at " << f;
    }
    // Frames that are not guesses are restored byte for byte.
    std::vector<std::int64_t> guessed = details.guessedFrameOffsets;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (std::find(guessed.begin(), guessed.end(), static_cast<std::int64_t>(frames[i])) !=
          guessed.end()) {
        continue;
      }
      const std::size_t end = i + 1 < frames.size() ? frames[i + 1] : audioEnd;
      EXPECT_TRUE(std::equal(original.begin() + static_cast<std::ptrdiff_t>(frames[i]),
                             original.begin() + static_cast<std::ptrdiff_t>(end),
                             out.begin() + static_cast<std::ptrdiff_t>(frames[i])))
          << "frame at " << frames[i];
    }
    ++runs;
    exact += out == original;
  }
  // Not a measure of quality (the pairs are far denser than in real files):
  // a sign that the comparison above saw both outcomes.
  std::printf("random streams restored byte for byte: %d of %d\n", exact, runs);
  EXPECT_GT(exact, 0);
}

// --- The file layer -------------------------------------------------------

Bytes DamagedStream() {
  Stream s = MakeStream(200);
  for (int i = 0; i < 200; i += 7) s.Put(s.Main(static_cast<std::size_t>(i), 20), {kCR, kLF});
  for (int i = 3; i < 200; i += 5) s.Put(s.Main(static_cast<std::size_t>(i), 90), {kLF});
  return UnixToDos(s.bytes);
}

TEST(Mp3RepairFileTest, WritesTheCopyUnderTheOutputNameInChunks) {
  MemoryFileApi files;
  const std::string input = "/music/song.mp3";
  files.files[input] = DamagedStream();
  std::vector<int> reports;
  RestorationSummary summary;
  const RepairResult result =
      RestoreFile(files, Mp3Restorer(), input, MakeOutputPath(input),
                  [&](const Progress& p) { reports.push_back(p.percent); }, &summary);
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.outputPath, "/music/song-fix.mp3");
  EXPECT_EQ(summary.format, "mp3");
  EXPECT_TRUE(summary.recognised);
  const Bytes expected = RestoreMp3(files.files[input], Mp3RestoreHooks{}, nullptr, nullptr);
  EXPECT_EQ(files.files.at("/music/song-fix.mp3"), expected);
  EXPECT_EQ(files.files.size(), 2u);  // no temporary file left
  EXPECT_EQ(files.files[input], DamagedStream());
  EXPECT_EQ(files.OpenHandles(), 0u);
  EXPECT_EQ(result.inputSize, static_cast<std::int64_t>(DamagedStream().size()));
  EXPECT_EQ(result.outputSize, static_cast<std::int64_t>(expected.size()));
  EXPECT_EQ(summary.outputSize, result.outputSize);
  EXPECT_GT(summary.crsRestored, 0);
  for (std::size_t size : files.WriteSizes()) EXPECT_LE(size, static_cast<std::size_t>(WriteChunkLimit));
  ASSERT_EQ(reports.size(), files.WriteSizes().size());
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  EXPECT_EQ(reports.back(), 100);
}

TEST(Mp3RepairFileTest, EmptyInputGivesAnEmptyCopyAndNoReport) {
  MemoryFileApi files;
  files.files["a.mp3"] = {};
  int reports = 0;
  const RepairResult result = RestoreFile(files, Mp3Restorer(), "a.mp3", "a-fix.mp3",
                                            [&](const Progress&) { ++reports; }, nullptr);
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(files.files.at("a-fix.mp3"), Bytes{});
  EXPECT_EQ(files.files.size(), 2u);
  EXPECT_EQ(reports, 0);
}

TEST(Mp3RepairFileTest, EveryFailingCallFailsTheJobAndLeavesTheOldCopy) {
  const std::string input = "/m/song.mp3";
  const Bytes damaged = DamagedStream();
  // Count the calls of a job that succeeds, then fail each one in turn.
  MemoryFileApi probe;
  probe.files[input] = damaged;
  ASSERT_TRUE(RestoreFile(probe, Mp3Restorer(), input, MakeOutputPath(input), nullptr, nullptr).ok);
  const std::size_t callCount = probe.calls.size();
  ASSERT_GT(callCount, 6u);
  for (std::size_t k = 0; k < callCount; ++k) {
    SCOPED_TRACE("failing call " + std::to_string(k));
    MemoryFileApi files;
    files.files[input] = damaged;
    files.files["/m/song-fix.mp3"] = {'o', 'l', 'd'};
    std::size_t seen = 0;
    const Call failing = probe.calls[k].call;
    files.fail = [&](const testing::CallRecord&) { return seen++ == k ? EIO : 0; };
    const RepairResult result =
        RestoreFile(files, Mp3Restorer(), input, MakeOutputPath(input), nullptr, nullptr);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.failure.error, EIO);
    EXPECT_NE(result.failure.operation, FileOperation::kNone);
    if (failing == Call::kRead) {
      EXPECT_EQ(result.failure.operation, FileOperation::kReadInput);
      EXPECT_EQ(result.failure.path, input);
    }
    if (failing == Call::kWrite) {
      EXPECT_EQ(result.failure.operation, FileOperation::kWriteOutput);
    }
    EXPECT_EQ(files.files.at("/m/song-fix.mp3"), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(files.files.at(input), damaged);
    if (failing != Call::kRemove) {
      EXPECT_EQ(files.files.size(), 2u);  // the temporary file is gone
    }
    EXPECT_EQ(files.OpenHandles(), 0u);
  }
}

TEST(Mp3RepairFileTest, InputShorterThanMeasuredIsAReadError) {
  MemoryFileApi files;
  files.files["s.mp3"] = DamagedStream();
  files.sizeOverride["s.mp3"] = static_cast<std::int64_t>(DamagedStream().size()) + 10;
  const RepairResult result =
      RestoreFile(files, Mp3Restorer(), "s.mp3", "s-fix.mp3", nullptr, nullptr);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.failure.operation, FileOperation::kReadInput);
  EXPECT_EQ(result.failure.error, kInputShrank);
  EXPECT_EQ(files.files.count("s-fix.mp3"), 0u);
  EXPECT_EQ(files.files.size(), 1u);
}

TEST(Mp3RepairFileTest, AnalysisReadsOnlyAndAgreesWithTheRepair) {
  MemoryFileApi files;
  files.files["/x/song.mp3"] = DamagedStream();
  mp3::Mp3Details analysis;
  RestorationSummary analysisSummary;
  const RepairResult checked =
      AnalyzeFile(files, Mp3Restorer(&analysis), "/x/song.mp3", &analysisSummary);
  ASSERT_TRUE(checked.ok);
  EXPECT_TRUE(files.WriteSizes().empty());
  for (const auto& call : files.calls) {
    EXPECT_NE(call.call, Call::kCreateTemporary);
    EXPECT_NE(call.call, Call::kRename);
  }
  EXPECT_EQ(files.files.size(), 1u);
  EXPECT_EQ(files.OpenHandles(), 0u);

  mp3::Mp3Details repaired;
  RestorationSummary repairedSummary;
  const RepairResult result = RestoreFile(files, Mp3Restorer(&repaired), "/x/song.mp3",
                                          "/x/song-fix.mp3", nullptr, &repairedSummary);
  ASSERT_TRUE(result.ok);
  EXPECT_TRUE(checked.outputPath.empty());
  EXPECT_EQ(analysisSummary.crsRestored, repairedSummary.crsRestored);
  // The analysis reports what the walk itself finds on those bytes.
  RestorationSummary walked;
  RestoreMp3(DamagedStream(), Mp3RestoreHooks{}, &walked, nullptr);
  EXPECT_EQ(analysisSummary.Part(kAudioFrames).count, walked.Part(kAudioFrames).count);
  EXPECT_EQ(checked.outputSize, result.outputSize);
  EXPECT_EQ(analysisSummary.Part(kAudioFrames).count, repairedSummary.Part(kAudioFrames).count);
  EXPECT_EQ(analysisSummary.Part(kAudioFrames).guessed, repairedSummary.Part(kAudioFrames).guessed);
  EXPECT_EQ(analysis.guessedFrameOffsets, repaired.guessedFrameOffsets);
  EXPECT_EQ(analysis.streams, 1);
  EXPECT_EQ(analysisSummary.Part(kAudioFrames).count, 200);

  MemoryFileApi missing;
  const RepairResult none = AnalyzeFile(missing, Mp3Restorer(), "/nothing.mp3", nullptr);
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.failure.operation, FileOperation::kOpenInput);
  EXPECT_EQ(none.failure.error, ENOENT);
}

}  // namespace
}  // namespace quelvara

namespace quelvara {
namespace {

// Past its bound of open choices, a stretch's frames are neither decoded
// nor ranked: the ranking then places nothing, and every one stays guessed.
TEST(Mp3StretchBoundTest, OpenChoicesAreDecodedAndRankedUpToTheStretchBound) {
  const Stream s = OpenStream(200, 1, false);
  std::set<std::string> originals;
  for (std::size_t f : s.frames) {
    const auto at = s.bytes.begin() + static_cast<std::ptrdiff_t>(f);
    originals.emplace(at, at + s.frameLength);
  }
  originalFrames = &originals;
  const Bytes damaged = UnixToDos(s.bytes);
  const std::size_t stretches = damaged.size() / mp3::kStretchBytes + 1;
  for (const std::size_t bound : {mp3::kMaxOpenChoicesPerStretch, std::size_t{2}}) {
    SCOPED_TRACE(bound);
    Mp3RestoreHooks hooks;
    hooks.rank = MisledRank;
    hooks.openChoicesPerStretch = bound;
    RestorationSummary summary;
    mp3::Mp3Details details;
    const Bytes out = RestoreMp3(damaged, hooks, &summary, &details);
    EXPECT_FALSE(summary.fellBack);
    EXPECT_GT(details.framesRanked, 0);
    EXPECT_LE(details.framesRanked, static_cast<std::int64_t>(bound * stretches));
    EXPECT_GE(details.stretchesUndecoded, 1);
    EXPECT_EQ(summary.Part(kAudioFrames).guessed, 200);
    EXPECT_EQ(out.size(), s.bytes.size());
  }
  originalFrames = nullptr;
}

// The walk reports how far it got, in order, up to the input's end, and a
// stop asked for comes out as such (not as a fallback).
TEST(Mp3StretchBoundTest, TheWalkReportsProgressAndStopsWhenAsked) {
  const Stream s = OpenStream(600, 1, false);
  const Bytes damaged = UnixToDos(s.bytes);
  std::vector<std::pair<std::int64_t, std::int64_t>> reports;
  {
    RestoreControl control;
    control.progress = [&](std::int64_t done, std::int64_t total) { reports.push_back({done, total}); };
    RestoreControlScope scope(control);
    RestoreMp3(damaged, Mp3RestoreHooks{}, nullptr, nullptr);
  }
  ASSERT_GE(reports.size(), 2u);
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_LE(reports[i].first, reports[i].second);
    // One bar for the whole walk: its stages share one total.
    EXPECT_EQ(reports[i].second, reports[0].second);
    if (i > 0) EXPECT_GE(reports[i].first, reports[i - 1].first);
  }
  EXPECT_GE(reports.back().first, reports.back().second / 2);
  int asked = 0;
  RestoreControl stop;
  stop.cancelled = [&] { return ++asked > 3; };
  RestoreControlScope scope(stop);
  EXPECT_THROW(RestoreMp3(damaged, Mp3RestoreHooks{}, nullptr, nullptr), RestoreCancelled);
}

}  // namespace
}  // namespace quelvara
