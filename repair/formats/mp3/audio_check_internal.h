// Shared by the frame checks of the different layers.
#ifndef QUELVARA_REPAIR_FORMATS_MP3_AUDIO_CHECK_INTERNAL_H_
#define QUELVARA_REPAIR_FORMATS_MP3_AUDIO_CHECK_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <optional>

#include "repair/formats/mp3/mpeg_header.h"

namespace quelvara::audio_check_internal {

// The header of a frame of `size` bytes, free format included (its bitrate
// then follows from `size`). nullopt when the header is not valid.
std::optional<mp3::FrameHeader> HeaderOfFrame(const std::uint8_t* frame, std::size_t size);

// What the libavcodec log callback saw during the current thread's decoding.
struct LogCapture {
  bool exact = false;  // bits left unread in a granule are a complaint
  bool complained = false;
  // Bits the last count1 codeword ran past the granule's end, when the
  // decoder took it back, and where that codeword began, counted back from
  // the end; 0 when there was none.
  int overreadStart = 0;
  // Counting: every complaint is counted, and `complained` cleared.
  bool counting = false;
  int complaints = 0;
};
extern thread_local LogCapture* activeCapture;

// While it lives, counts the complaints libavcodec's decoders log on this
// thread about granules that do not come out even (judged as the layer III
// check judges them), and keeps every message of this thread out of the log.
class DecoderComplaints {
 public:
  DecoderComplaints();
  ~DecoderComplaints();
  DecoderComplaints(const DecoderComplaints&) = delete;
  DecoderComplaints& operator=(const DecoderComplaints&) = delete;
  int count() const { return capture_.complaints; }

 private:
  LogCapture capture_;
  LogCapture* previous_;
};

}  // namespace quelvara::audio_check_internal

#endif  // QUELVARA_REPAIR_FORMATS_MP3_AUDIO_CHECK_INTERNAL_H_
