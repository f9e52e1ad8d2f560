#include "repair/formats/mp3/avcodec_library.h"

#include <dlfcn.h>

#include <cstring>

#include <type_traits>

extern "C" {
#include <libavutil/macros.h>
}

namespace quelvara::mp3 {

namespace {

const AvLibrary* Load(const char* soname) {
  // Lazy binding: the functions of libavcodec and of the ninety libraries
  // it needs are bound at their first call instead of all at once, which
  // takes some 3 ms (of some 35) off the load. The functions used here are
  // looked up below all the same.
  void* library = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  static AvLibrary av;
  bool found = true;
  // Looked up in libavcodec and the libraries it loaded (libavutil).
  const auto take = [&](auto& function, const char* name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
    found = found && function != nullptr;
  };
#define QUELVARA_TAKE(name) take(av.name, #name)
  QUELVARA_TAKE(av_log_default_callback);
  QUELVARA_TAKE(av_log_set_callback);
  QUELVARA_TAKE(avcodec_find_decoder_by_name);
  QUELVARA_TAKE(avcodec_find_decoder);
  QUELVARA_TAKE(avcodec_alloc_context3);
  QUELVARA_TAKE(avcodec_open2);
  QUELVARA_TAKE(avcodec_free_context);
  QUELVARA_TAKE(avcodec_send_packet);
  QUELVARA_TAKE(avcodec_receive_frame);
  QUELVARA_TAKE(av_packet_alloc);
  QUELVARA_TAKE(av_packet_free);
  QUELVARA_TAKE(av_frame_alloc);
  QUELVARA_TAKE(av_frame_free);
  QUELVARA_TAKE(av_frame_unref);
  QUELVARA_TAKE(av_tx_init);
  QUELVARA_TAKE(av_tx_uninit);
#undef QUELVARA_TAKE
  return found ? &av : nullptr;
}

bool overridden = false;
const AvLibrary* override = nullptr;

}  // namespace

void LoadAvFromForTesting(const char* soname) {
  override = Load(soname);
  overridden = true;
}

const AVCodec* DecoderNamed(const char* name, AVCodecID id) {
  const AVCodec* first = Av()->avcodec_find_decoder(id);
  if (first != nullptr && first->name != nullptr && std::strcmp(first->name, name) == 0) {
    return first;
  }
  const AVCodec* named = Av()->avcodec_find_decoder_by_name(name);
  return named != nullptr ? named : first;
}

const AvLibrary* Av() {
  if (overridden) return override;
  static const AvLibrary* const loaded =
      Load("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR));
  return loaded;
}

}  // namespace quelvara::mp3
