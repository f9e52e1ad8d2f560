// Writes MPEG audio layer I frames of a 16-bit PCM WAV file, with the small
// encoder of repair/testing/layer1_writer.h (for bench/layer12_exact.sh).
//
//   quelvara_layer1_writer [-b KBPS] [-m s|j|m] [-p] [-e 0|1|3] IN.wav OUT
//
// -m m downmixes a stereo input; a mono input is always written mono.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "repair/testing/layer1_writer.h"

namespace {

// Builds the number from its last byte down to its first, so 44 AC 00 00 read with count 4 gives
// 0xAC44, which is 44100. There is no bounds check here: the caller must make sure that at + count
// stays within b.
std::uint32_t Little(const std::vector<std::uint8_t>& b, std::size_t at, int count) {
  std::uint32_t v = 0;
  for (int i = count - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  quelvara::mp3::Layer1Options o;
  char mode = 's';
  int arg = 1;
  // Going on only while another argument follows guarantees that the value taken by argv[++arg]
  // exists.
  for (; arg + 1 < argc && argv[arg][0] == '-'; ++arg) {
    const std::string flag = argv[arg];
    if (flag == "-p") o.crc = true;
    else if (flag == "-b") o.bitrateKbps = std::atoi(argv[++arg]);
    else if (flag == "-m") mode = argv[++arg][0];
    else if (flag == "-e") o.emphasis = std::atoi(argv[++arg]);
    else break;
  }
  if (argc - arg != 2) {
    std::fprintf(stderr, "usage: %s [-b KBPS] [-m s|j|m] [-p] [-e 0|1|3] IN.wav OUT\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[arg], std::ios::binary);
  const std::vector<std::uint8_t> wav{std::istreambuf_iterator<char>(in), {}};
  // RIFF chunks: "fmt " for the format, "data" for the samples.
  int channels = 0, rate = 0, bits = 0;
  std::size_t data = 0, dataSize = 0;
  // The first chunk starts at 12, after "RIFF", the size and the form type. A file too short for
  // that skips the loop and is turned down by the check below.
  for (std::size_t at = 12; at + 8 <= wav.size();) {
    const std::uint32_t size = Little(wav, at + 4, 4);
    // The last field read ends 24 bytes into the chunk: 8 of header and 16 of format.
    if (std::memcmp(&wav[at], "fmt ", 4) == 0 && at + 24 <= wav.size()) {
      channels = static_cast<int>(Little(wav, at + 10, 2));
      rate = static_cast<int>(Little(wav, at + 12, 4));
      bits = static_cast<int>(Little(wav, at + 22, 2));
    } else if (std::memcmp(&wav[at], "data", 4) == 0) {
      data = at + 8;
      // A size that runs past the end of the file is cut to the bytes present.
      dataSize = std::min<std::size_t>(size, wav.size() - data);
      // The search ends here, so "fmt " has to come before "data"; otherwise bits is still 0 and
      // the file is refused.
      break;
    }
    // Chunks are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  if (wav.size() < 12 || std::memcmp(wav.data(), "RIFF", 4) != 0 || bits != 16 || data == 0 ||
      (channels != 1 && channels != 2)) {
    std::fprintf(stderr, "%s: not a 16-bit PCM WAV file of one or two channels\n", argv[arg]);
    return 1;
  }
  // An odd last byte is dropped.
  std::vector<std::int16_t> pcm(dataSize / 2);
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    pcm[i] = static_cast<std::int16_t>(Little(wav, data + 2 * i, 2));
  }
  if (mode == 'm' && channels == 2) {
    std::vector<std::int16_t> mono(pcm.size() / 2);
    for (std::size_t i = 0; i < mono.size(); ++i) {
      // The sum is taken as int, so 32767 + 32767 does not overflow before it is halved; the
      // division rounds toward zero.
      mono[i] = static_cast<std::int16_t>((pcm[2 * i] + pcm[2 * i + 1]) / 2);
    }
    pcm.swap(mono);
    // The options below must describe the downmixed samples, no longer the input.
    channels = 1;
  }
  o.channels = channels;
  o.sampleRate = rate;
  o.jointStereo = mode == 'j' && channels == 2;
  const std::vector<std::uint8_t> frames = quelvara::mp3::EncodeLayer1(pcm, o);
  if (frames.empty()) {
    std::fprintf(stderr, "no layer I stream for these options\n");
    return 1;
  }
  std::ofstream(argv[arg + 1], std::ios::binary)
      .write(reinterpret_cast<const char*>(frames.data()), static_cast<std::streamsize>(frames.size()));
  return 0;
}
