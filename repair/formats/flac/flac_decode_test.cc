#include "repair/formats/flac/flac_decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repair/checksums/msb_crc.h"
#include "repair/formats/flac/flac_frame_header.h"
#include "repair/formats/flac/flac_restore.h"
#include "repair/testing/picture_fixtures.h"
#include "repair/testing/scratch_folder.h"

namespace quelvara::flac {
namespace {

using testing::pictures::Bytes;

// Where each frame of an undamaged FLAC file begins (a sync code whose
// header's CRC-8 holds and whose number follows), and the file's end.
std::vector<std::size_t> FrameStarts(const Bytes& file) {
  std::vector<std::size_t> starts;
  FrameHeader previous;
  for (std::size_t at = 42; at + 1 < file.size(); ++at) {
    const auto found = FrameHeadersAt(file, at, starts.empty() ? nullptr : &previous);
    if (found.empty()) continue;
    previous = found.front().header;
    starts.push_back(at);
  }
  starts.push_back(file.size());
  return starts;
}

// Frame k with its bytes changed by `edit`, and its CRC-16 made to hold again.
template <typename Edit>
Bytes WithFrameEdited(const Bytes& file, std::size_t k, Edit edit) {
  const std::vector<std::size_t> starts = FrameStarts(file);
  Bytes frame(file.begin() + static_cast<long>(starts[k]), file.begin() + static_cast<long>(starts[k + 1]) - 2);
  edit(frame);
  const std::uint32_t crc = checksums::FlacCrc16().Of(frame.data(), frame.size());
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  frame.push_back(static_cast<std::uint8_t>(crc));
  Bytes out(file.begin(), file.begin() + static_cast<long>(starts[k]));
  out.insert(out.end(), frame.begin(), frame.end());
  out.insert(out.end(), file.begin() + static_cast<long>(starts[k + 1]), file.end());
  return out;
}

class FlacDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto wav = (folder_.path() / "noise.wav").string(), flac = (folder_.path() / "noise.flac").string();
    ASSERT_TRUE(testing::pictures::RunTool(
        {"sox", "-R", "-n", "-r", "44100", "-c", "1", "-b", "16", wav, "synth", "1", "whitenoise", "vol", "0.5"}));
    ASSERT_TRUE(testing::pictures::RunTool({"flac", "-s", "-f", "--no-padding", "--no-seektable", wav, "-o", flac}));
    file_ = testing::pictures::ReadBytes(flac);
    ASSERT_GT(FrameStarts(file_).size(), 4u);
  }
  testing::ScratchFolder folder_{"flac-decode"};
  Bytes file_;
};

// A frame changed under a CRC-16 that holds: the MD5 catches it, and the
// decode of one frame catches a byte put in (as a CR kept in the wrong
// place would be).
TEST_F(FlacDecode, TheMd5AndTheFrameDecodeCatchWhatTheCrcLetsThrough) {
  EXPECT_EQ(CheckFlacMd5(file_), Md5Verdict::kMatches);
  const Bytes flipped = WithFrameEdited(file_, 2, [](Bytes& f) { f[f.size() / 2] ^= 0x01; });
  EXPECT_EQ(CheckFlacMd5(flipped), Md5Verdict::kDiffers);

  const std::span<const std::uint8_t> streamInfo(file_.data() + 8, 34);
  const std::vector<std::size_t> starts = FrameStarts(file_);
  const Bytes frame(file_.begin() + static_cast<long>(starts[1]), file_.begin() + static_cast<long>(starts[2]));
  EXPECT_TRUE(FrameDecodes(streamInfo, frame));
  const Bytes longer = WithFrameEdited(file_, 1, [](Bytes& f) { f.insert(f.begin() + static_cast<long>(f.size() / 3), 0x0D); });
  const std::vector<std::size_t> longerStarts = FrameStarts(longer);
  const Bytes shifted(longer.begin() + static_cast<long>(longerStarts[1]),
                      longer.begin() + static_cast<long>(longerStarts[2]));
  ASSERT_EQ(shifted.size(), frame.size() + 1);
  EXPECT_FALSE(FrameDecodes(streamInfo, shifted));
}

// Every frame of the doubled damage meets its CRC-16 with no CR given
// back, but the audio is not the encoder's: no frame is called certain.
TEST_F(FlacDecode, AFailedMd5LeavesNoFrameCertain) {
  const Bytes flipped = WithFrameEdited(file_, 2, [](Bytes& f) { f[f.size() / 2] ^= 0x01; });
  RestorationSummary s;
  const Bytes copy = RestoreFlac(testing::pictures::DamageDoubling(flipped), {}, &s);
  EXPECT_TRUE(copy == flipped);
  EXPECT_GT(s.Part(kFlacFrames).count, 3);
  EXPECT_EQ(s.Part(kFlacFrames).certain, 0);
  EXPECT_FALSE(s.AllCertain());
  EXPECT_NE(s.evidence, DamageEvidence::kStructure);
  // The sound file itself: every frame certain.
  RestoreFlac(testing::pictures::DamageDoubling(file_), {}, &s);
  EXPECT_TRUE(s.AllCertain());
}

}  // namespace
}  // namespace quelvara::flac
