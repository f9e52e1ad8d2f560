// Layer III frames. The side information is read and checked here; the
// scale factors and Huffman-coded values are then decoded by libavcodec's
// MP3 decoder with its strictest error recognition, which logs every granule
// whose bits do not end exactly at its part2_3_length.
//
// The frame is handed to the decoder as an application data unit (ADU): the
// header and side information followed directly by the frame's own main
// data, taken from the reservoir and the frame. Each call is then complete
// in itself, and the decoder keeps no reservoir from one call to the next.
//
// The decoder reports a granule that does not come out even only through
// its log, not always as an error from the call. The log callback is global
// to the process: it is set once, and passes every message on to the
// default callback except those logged on a thread while it runs a check.

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "repair/formats/mp3/audio_check.h"
#include "repair/formats/mp3/audio_check_internal.h"
#include "repair/formats/mp3/avcodec_library.h"
#include "repair/formats/mp3/mpeg_header.h"

namespace quelvara {
namespace audio_check_internal {

thread_local LogCapture* activeCapture = nullptr;

}  // namespace audio_check_internal

namespace {

using audio_check_internal::activeCapture;
using audio_check_internal::LogCapture;

using mp3::FrameHeader;
using mp3::MpegVersion;

// The longest unit the decoder takes whole.
constexpr std::size_t kMaxUnit = 1792;

class SideBits {
 public:
  explicit SideBits(const std::uint8_t* bytes) : bytes_(bytes) {}
  int Take(int count) {
    int value = 0;
    for (int i = 0; i < count; ++i, ++position_) {
      value = (value << 1) | ((bytes_[position_ >> 3] >> (7 - (position_ & 7))) & 1);
    }
    return value;
  }

 private:
  const std::uint8_t* bytes_;
  std::size_t position_ = 0;
};

struct SideInfoCheck {
  bool valid = true;
  int mainDataBegin = 0;
  long totalBits = 0;
};

// Reads the side information at `bytes` (header.sideInfoSize() bytes) and
// checks the fields that have forbidden values.
SideInfoCheck ReadSideInfo(const FrameHeader& header, const std::uint8_t* bytes) {
  SideInfoCheck s;
  SideBits in(bytes);
  const int channels = header.channels();
  const bool mpeg1 = header.version == MpegVersion::kMpeg1;
  const int granules = mpeg1 ? 2 : 1;
  if (mpeg1) {
    s.mainDataBegin = in.Take(9);
    in.Take(channels == 1 ? 5 : 3);
    in.Take(4 * channels);
  } else {
    s.mainDataBegin = in.Take(8);
    in.Take(channels == 1 ? 1 : 2);
  }
  for (int g = 0; g < granules; ++g) {
    for (int ch = 0; ch < channels; ++ch) {
      s.totalBits += in.Take(12);
      const int bigValues = in.Take(9);
      if (bigValues > 288) s.valid = false;
      in.Take(8);
      in.Take(mpeg1 ? 4 : 9);
      int tables[3] = {0, 0, 0};
      if (in.Take(1)) {
        const int blockType = in.Take(2);
        if (blockType == 0) s.valid = false;
        in.Take(1);
        tables[0] = in.Take(5);
        tables[1] = in.Take(5);
        in.Take(9);
      } else {
        for (int& t : tables) t = in.Take(5);
        in.Take(7);
      }
      // Tables 4 and 14 do not exist.
      if (bigValues > 0) {
        for (int t : tables) {
          if (t == 4 || t == 14) s.valid = false;
        }
      }
      in.Take(mpeg1 ? 3 : 2);
    }
  }
  return s;
}


// Some encoders (shine) end a granule inside its last count1 codeword; the
// decoder logs that as an overread, takes the codeword back and then finds
// the bits it left unread. That pair is accepted. Unless the check is exact,
// so are bits left unread after the last codeword, which shine also writes.
// Any other complaint is a granule that does not come out even.
void Judge(LogCapture& capture, int level, const char* message) {
  int skip = 0, endDistance = 0, endDistance2 = 0, left = 0;
  if (std::sscanf(message, "overread, skip %d enddists: %d %d", &skip, &endDistance,
                  &endDistance2) == 3) {
    if (skip < 0 && endDistance == endDistance2 && endDistance < 0 && endDistance > skip) {
      capture.overreadStart = endDistance - skip;
    } else {
      capture.complained = true;
    }
    return;
  }
  if (std::sscanf(message, "bits_left=%d", &left) == 1 && capture.overreadStart > 0 &&
      left == capture.overreadStart) {
    capture.overreadStart = 0;
    return;
  }
  if (!capture.exact && std::sscanf(message, "bits_left=%d", &left) == 1 && left > 0) return;
  if (level <= AV_LOG_INFO) capture.complained = true;
}

void LogCallback(void* avcl, int level, const char* format, va_list args) {
  if (LogCapture* capture = activeCapture) {
    char message[256];
    std::vsnprintf(message, sizeof message, format, args);
    Judge(*capture, level, message);
    if (capture->counting && capture->complained) {
      ++capture->complaints;
      capture->complained = false;
    }
    return;
  }
  mp3::Av()->av_log_default_callback(avcl, level, format, args);
}

void InstallLogCallback() {
  if (mp3::Av() == nullptr) return;
  static std::once_flag callbackSet;
  std::call_once(callbackSet, [] { mp3::Av()->av_log_set_callback(LogCallback); });
}

// One decoder per thread, made on first use.
class Decoder {
 public:
  Decoder() {
    if (mp3::Av() == nullptr) return;  // no decoder: nothing can be judged
    InstallLogCallback();
    // The floating-point decoder: the same verdicts as the fixed-point one,
    // in half the time (measured with bench/audio_check_bench.cc).
    const AVCodec* codec = mp3::DecoderNamed("mp3adufloat", AV_CODEC_ID_MP3ADU);
    if (!codec) return;
    context_ = mp3::Av()->avcodec_alloc_context3(codec);
    if (!context_) return;
    context_->err_recognition =
        AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_EXPLODE | AV_EF_AGGRESSIVE;
    // Output sample format and layout are the decoder's business; only its
    // complaints matter here.
    if (mp3::Av()->avcodec_open2(context_, codec, nullptr) < 0) {
      mp3::Av()->avcodec_free_context(&context_);
      return;
    }
    packet_ = mp3::Av()->av_packet_alloc();
    frame_ = mp3::Av()->av_frame_alloc();
  }
  ~Decoder() {
    if (mp3::Av() == nullptr) return;
    mp3::Av()->av_frame_free(&frame_);
    mp3::Av()->av_packet_free(&packet_);
    mp3::Av()->avcodec_free_context(&context_);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  bool ready() const { return context_ && packet_ && frame_; }

  // Decodes one unit; true when the decoder neither failed nor complained.
  // `unit` holds AV_INPUT_BUFFER_PADDING_SIZE zero bytes past `size`.
  bool DecodesCleanly(std::uint8_t* unit, std::size_t size, bool exact) {
    LogCapture capture;
    capture.exact = exact;
    activeCapture = &capture;
    packet_->data = unit;
    packet_->size = static_cast<int>(size);
    int status = mp3::Av()->avcodec_send_packet(context_, packet_);
    bool clean = status >= 0;
    while (status >= 0) {
      status = mp3::Av()->avcodec_receive_frame(context_, frame_);
      if (status >= 0) mp3::Av()->av_frame_unref(frame_);
    }
    if (status != AVERROR(EAGAIN) && status != AVERROR_EOF && status < 0) clean = false;
    activeCapture = nullptr;
    return clean && !capture.complained;
  }

 private:
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
};

}  // namespace

namespace {

FrameCheck CheckLayer3(const std::uint8_t* frame, std::size_t size,
                       const std::uint8_t* reservoir, std::size_t reservoirSize, bool exact) {
  const std::optional<FrameHeader> h = audio_check_internal::HeaderOfFrame(frame, size);
  if (!h || h->layer != 3) return FrameCheck::kFails;
  const std::size_t sideStart = static_cast<std::size_t>(h->dataOffset());
  const std::size_t mainStart = sideStart + static_cast<std::size_t>(h->sideInfoSize());
  if (mainStart > size) return FrameCheck::kFails;
  const SideInfoCheck side = ReadSideInfo(*h, frame + sideStart);
  if (!side.valid) return FrameCheck::kFails;

  const std::size_t back = static_cast<std::size_t>(side.mainDataBegin);
  const std::size_t own = size - mainStart;
  const std::size_t mainBytes = static_cast<std::size_t>((side.totalBits + 7) / 8);
  // The main data must end within the frame.
  if (mainBytes > back + own) return FrameCheck::kFails;
  if (back > reservoirSize) return FrameCheck::kCannotTell;
  if (mainStart + mainBytes > kMaxUnit) return FrameCheck::kCannotTell;

  if (mp3::Av() == nullptr) return FrameCheck::kCannotTell;
  thread_local Decoder decoder;
  if (!decoder.ready()) return FrameCheck::kCannotTell;

  std::uint8_t unit[kMaxUnit + AV_INPUT_BUFFER_PADDING_SIZE];
  std::memcpy(unit, frame, mainStart);
  unit[1] |= 0xE0;
  // The decoder takes a unit's length from the call; a free-format header is
  // given a bitrate so that it parses.
  if ((unit[2] >> 4) == 0) unit[2] = static_cast<std::uint8_t>(unit[2] | 0x10);
  const std::size_t fromReservoir = back < mainBytes ? back : mainBytes;
  if (fromReservoir > 0) {
    std::memcpy(unit + mainStart, reservoir + (reservoirSize - back), fromReservoir);
  }
  std::memcpy(unit + mainStart + fromReservoir, frame + mainStart, mainBytes - fromReservoir);
  const std::size_t unitSize = mainStart + mainBytes;
  std::memset(unit + unitSize, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  return decoder.DecodesCleanly(unit, unitSize, exact) ? FrameCheck::kPasses
                                                       : FrameCheck::kFails;
}

}  // namespace

namespace audio_check_internal {

DecoderComplaints::DecoderComplaints() : previous_(activeCapture) {
  InstallLogCallback();
  capture_.counting = true;
  activeCapture = &capture_;
}

DecoderComplaints::~DecoderComplaints() { activeCapture = previous_; }

}  // namespace audio_check_internal

FrameCheck CheckLayer3Frame(const std::uint8_t* frame, std::size_t size,
                            const std::uint8_t* reservoir, std::size_t reservoirSize) {
  return CheckLayer3(frame, size, reservoir, reservoirSize, false);
}

FrameCheck CheckLayer3FrameExact(const std::uint8_t* frame, std::size_t size,
                                 const std::uint8_t* reservoir, std::size_t reservoirSize) {
  return CheckLayer3(frame, size, reservoir, reservoirSize, true);
}

}  // namespace quelvara
