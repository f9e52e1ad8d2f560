// A small MPEG audio layer I encoder, for tests and benchmarks of the
// layer I check (Debian ships no layer I encoder). It splits the signal into
// 32 subbands with a cosine-modulated filter bank, picks each subband's
// scale factor as the smallest one at least as large as its peak over the
// frame, hands out the frame's bits greedily to the subbands with the most
// signal above a simple threshold, and quantises the samples symmetrically,
// as the layer's syntax defines. The frames decode (mpg123, libavcodec) to a
// likeness of the input; what matters here is that their bits are laid out
// exactly as a real encoder's would be.
#ifndef QUELVARA_REPAIR_TESTING_LAYER1_WRITER_H_
#define QUELVARA_REPAIR_TESTING_LAYER1_WRITER_H_

#include <cstdint>
#include <vector>

namespace quelvara::mp3 {

struct Layer1Options {
  int sampleRate = 44100;  // 32000, 44100, 48000 or half of one of them
  int channels = 2;
  int bitrateKbps = 384;
  bool jointStereo = false;  // intensity stereo above subband 16
  bool crc = false;
  int emphasis = 0;          // 0, 1 or 3
};

// Layer I frames of `pcm` (interleaved 16-bit samples, `options.channels`
// per instant), padded with silence to whole frames. Empty when the options
// name no valid stream.
std::vector<std::uint8_t> EncodeLayer1(const std::vector<std::int16_t>& pcm,
                                       const Layer1Options& options);

}  // namespace quelvara::mp3

#endif  // QUELVARA_REPAIR_TESTING_LAYER1_WRITER_H_
