// libavcodec and libavutil, loaded at their first use instead of when the
// program starts: with the libraries they need (some ninety) they take
// longer to load than the plain repair of a large file takes on top of a
// plain copy, and only the MP3 checks use them. Call through Av(); where the
// library or one of its functions is missing, Av() is null and the callers
// judge nothing.
#ifndef QUELVARA_REPAIR_FORMATS_MP3_AVCODEC_LIBRARY_H_
#define QUELVARA_REPAIR_FORMATS_MP3_AVCODEC_LIBRARY_H_

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/tx.h>
}

namespace quelvara::mp3 {

// The functions used, named as in the libraries.
struct AvLibrary {
  decltype(&::av_log_default_callback) av_log_default_callback;
  decltype(&::av_log_set_callback) av_log_set_callback;
  decltype(&::avcodec_find_decoder_by_name) avcodec_find_decoder_by_name;
  decltype(&::avcodec_find_decoder) avcodec_find_decoder;
  decltype(&::avcodec_alloc_context3) avcodec_alloc_context3;
  decltype(&::avcodec_open2) avcodec_open2;
  decltype(&::avcodec_free_context) avcodec_free_context;
  decltype(&::avcodec_send_packet) avcodec_send_packet;
  decltype(&::avcodec_receive_frame) avcodec_receive_frame;
  decltype(&::av_packet_alloc) av_packet_alloc;
  decltype(&::av_packet_free) av_packet_free;
  decltype(&::av_frame_alloc) av_frame_alloc;
  decltype(&::av_frame_free) av_frame_free;
  decltype(&::av_frame_unref) av_frame_unref;
  decltype(&::av_tx_init) av_tx_init;
  decltype(&::av_tx_uninit) av_tx_uninit;
};

// The library the program was built against (its major version), loaded
// once and kept for the process; null where it cannot be loaded.
const AvLibrary* Av();

// The decoder named `name`, else the first for `id` (null if none), from
// Av(), which must be loaded. Where the library lists the named decoder
// first for its id it is found by the id: a lookup by name reads the names
// of all its codecs, some 2 MB of the library that nothing else touches.
const AVCodec* DecoderNamed(const char* name, AVCodecID id);

// For tests: loads the library of file name `soname` and makes Av() give
// it from then on (null for a missing one: the checks then run without
// their decoder). Not for use while a check runs on another thread.
void LoadAvFromForTesting(const char* soname);

}  // namespace quelvara::mp3

#endif  // QUELVARA_REPAIR_FORMATS_MP3_AVCODEC_LIBRARY_H_
