/*
 * Encodes PCM in steps of 384 instants, each giving one frame. The filter bank yields 12 samples
 * per subband, their peaks choose the scale factors and steer the bit allocation, and a BitWriter
 * appends the result to the output vector. The allocation must be settled before the body is
 * written, because it decides which scale factors are present and how wide the samples are. Filter
 * history, input position and the padding remainder carry over from one frame to the next, so
 * frames have to be made in order.
 */
#include "repair/testing/layer1_writer.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "repair/formats/mp3/crc16.h"

namespace quelvara::mp3 {
namespace {

constexpr int kSubbands = 32;
constexpr int kTaps = 512;
constexpr int kSamplesPerSubband = 12;  // per frame
constexpr int kMaxAllocation = 14;      // code 15 is forbidden

// Writes bits most significant first.
class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  // A byte is appended only when its first bit is due, so bit_ is the next free position in the
  // last byte, and 0 means that a new byte is needed. Putting 0xFFF in 12 bits gives FF F0 and
  // leaves bit_ at 4.
  void Put(unsigned value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      if (bit_ == 0) out_.push_back(0);
      if ((value >> i) & 1) out_.back() |= static_cast<std::uint8_t>(0x80 >> bit_);
      bit_ = (bit_ + 1) & 7;
    }
  }

 private:
  std::vector<std::uint8_t>& out_;
  int bit_ = 0;
};

// The analysis filter bank: a windowed-sinc low-pass prototype, cosine
// modulated into the 32 bands.
class FilterBank {
 public:
  // The sinc is centred at 255.5, between two taps, and the division by 64 puts its cutoff at
  // pi/64, half the width of a band. The cosine moves it to the centre of band k, (2k + 1) *
  // pi/64, so band 0 covers 0 to pi/32.
  FilterBank() {
    for (int n = 0; n < kTaps; ++n) {
      const double t = (n - (kTaps - 1) / 2.0) / 64.0;
      const double sinc = t == 0 ? 1.0 : std::sin(M_PI * t) / (M_PI * t);
      const double window = 0.5 - 0.5 * std::cos(2 * M_PI * (n + 0.5) / kTaps);
      const double h = sinc * window / 32.0;
      for (int k = 0; k < kSubbands; ++k) {
        matrix_[k][n] = static_cast<float>(1.16 * h * std::cos((2 * k + 1) * (n - 16) * M_PI / 64));
      }
    }
  }
  // Subband samples at the instant whose newest input sample is
  // history[kTaps - 1].
  void Analyse(const float* history, float* subbands) const {
    for (int k = 0; k < kSubbands; ++k) {
      double sum = 0;
      // This is a convolution, so tap 0 meets the newest sample at the end of the history.
      for (int n = 0; n < kTaps; ++n) sum += matrix_[k][n] * history[kTaps - 1 - n];
      subbands[k] = static_cast<float>(sum);
    }
  }

 private:
  std::array<std::array<float, kTaps>, kSubbands> matrix_;
};

int BitrateIndex(bool mpeg1, int kbps) {
  static constexpr int kMpeg1[15] = {0,   32,  64,  96,  128, 160, 192, 224,
                                     256, 288, 320, 352, 384, 416, 448};
  static constexpr int kMpeg2[15] = {0,   32,  48,  56,  64,  80,  96,  112,
                                     128, 144, 160, 176, 192, 224, 256};
  const int* table = mpeg1 ? kMpeg1 : kMpeg2;
  // Entry 0 is no bitrate, so the search starts at 1 and a request for 0 kbps gives -1. The
  // position found is the header's code: 384 kbps gives 12 in the first table and -1 in the
  // second.
  for (int i = 1; i < 15; ++i) {
    if (table[i] == kbps) return i;
  }
  return -1;
}

// The row tells the version and the column is the header's code: 24000 gives 1 and sets *mpeg1 to
// false. Without a match *mpeg1 keeps its old value.
int RateIndex(int rate, bool* mpeg1) {
  static constexpr int kRates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};
  for (int v = 0; v < 2; ++v) {
    for (int i = 0; i < 3; ++i) {
      if (kRates[v][i] == rate) {
        *mpeg1 = v == 0;
        return i;
      }
    }
  }
  return -1;
}

// The scale factor table: 2^(1 - i/3) for i in 0..62.
double ScaleFactor(int index) { return std::pow(2.0, 1.0 - index / 3.0); }

// Factors shrink as the index grows, so the walk goes on while the next one still covers the peak.
// A peak of 0.6 stops at 5 (about 0.63), since 6 stands for 0.5. Silence runs to 62.
int ScaleFactorIndex(double peak) {
  int index = 0;
  while (index < 62 && ScaleFactor(index + 1) >= peak) ++index;
  return index;
}

// The code of a sample `x` (in units of its scale factor) in `bits` bits:
// 2^bits - 1 levels, symmetric about zero.
unsigned Quantise(double x, int bits) {
  const int levels = (1 << bits) - 1;
  // With 2 bits there are 3 levels: x = -1, 0 and 1 give -0.5, 1 and 2.5 here, and after rounding
  // and clamping the codes 0, 1 and 2. The clamp also keeps the all-ones code, here 3, out of the
  // stream.
  const double code = std::round((x * levels + (levels - 1)) / 2.0);
  return static_cast<unsigned>(std::clamp(code, 0.0, static_cast<double>(levels - 1)));
}

}  // namespace

std::vector<std::uint8_t> EncodeLayer1(const std::vector<std::int16_t>& pcm,
                                       const Layer1Options& o) {
  std::vector<std::uint8_t> out;
  bool mpeg1 = true;
  // The rate has to be looked up first, because it sets mpeg1, which selects the bitrate table.
  const int rateIndex = RateIndex(o.sampleRate, &mpeg1);
  const int bitrateIndex = BitrateIndex(mpeg1, o.bitrateKbps);
  if (rateIndex < 0 || bitrateIndex < 0 || (o.channels != 1 && o.channels != 2) ||
      o.emphasis == 2 || o.emphasis < 0 || o.emphasis > 3 || (o.jointStereo && o.channels != 2)) {
    return out;
  }
  const int channels = o.channels;
  const int bound = o.jointStereo ? 16 : kSubbands;  // subbands coded per channel
  const int mode = channels == 1 ? 3 : o.jointStereo ? 1 : 0;
  const int modeExtension = o.jointStereo ? 3 : 0;  // bound 16
  // The division drops an incomplete last instant, while the frame count is rounded up: 385
  // instants make 2 frames, and empty input makes none.
  const std::size_t instants = pcm.size() / static_cast<std::size_t>(channels);
  const std::size_t frames = (instants + 383) / 384;

  static const FilterBank bank;
  std::vector<std::vector<float>> history(channels, std::vector<float>(kTaps, 0.0f));
  // A slot is 4 bytes. At 384 kbps and 44100 Hz, 4608000 / 44100 gives 104 slots and a remainder
  // of 21600.
  const int slotsPerFrame = 12 * o.bitrateKbps * 1000 / o.sampleRate;
  const int slotRemainder = 12 * o.bitrateKbps * 1000 % o.sampleRate;
  int rest = 0;
  std::size_t instant = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    // Subband samples [channel][subband][sample]; for a shared subband the
    // mean of both channels is coded, scaled for each channel by its own
    // scale factor.
    float sample[2][kSubbands][kSamplesPerSubband];
    for (int s = 0; s < kSamplesPerSubband; ++s) {
      for (int ch = 0; ch < channels; ++ch) {
        auto& h = history[ch];
        // Moves the 32 oldest samples to the end, where the loop below overwrites them with new
        // input.
        std::rotate(h.begin(), h.begin() + kSubbands, h.end());
        for (int i = 0; i < kSubbands; ++i) {
          const std::size_t at = instant + static_cast<std::size_t>(i);
          const std::int16_t v = at < instants ? pcm[at * channels + ch] : 0;
          h[kTaps - kSubbands + i] = static_cast<float>(v) / 32768.0f;
        }
        float bands[kSubbands];
        bank.Analyse(h.data(), bands);
        for (int k = 0; k < kSubbands; ++k) sample[ch][k][s] = bands[k];
      }
      instant += kSubbands;
    }
    int scale[2][kSubbands] = {};
    double peak[2][kSubbands] = {};
    for (int ch = 0; ch < channels; ++ch) {
      for (int k = 0; k < kSubbands; ++k) {
        for (int s = 0; s < kSamplesPerSubband; ++s) {
          peak[ch][k] = std::max(peak[ch][k], std::fabs(static_cast<double>(sample[ch][k][s])));
        }
        scale[ch][k] = ScaleFactorIndex(peak[ch][k]);
      }
    }
    // The coded values of shared subbands: the mean, in units of its own
    // peak's scale factor.
    float shared[kSubbands][kSamplesPerSubband] = {};
    int sharedScale[kSubbands] = {};
    // The mean needs a scale factor of its own, since channels of opposite sign can cancel and
    // leave it far below either peak.
    for (int k = bound; k < kSubbands && channels == 2; ++k) {
      double p = 0;
      for (int s = 0; s < kSamplesPerSubband; ++s) {
        shared[k][s] = (sample[0][k][s] + sample[1][k][s]) / 2;
        p = std::max(p, std::fabs(static_cast<double>(shared[k][s])));
      }
      sharedScale[k] = ScaleFactorIndex(p);
    }

    // The frame's length and its bit budget.
    bool padding = false;
    if (slotRemainder != 0) {
      // With a remainder of 21600, rest grows to 21600, 43200 and then 64800, so the third frame
      // is padded and 20700 is carried on. This keeps the average bitrate exact.
      rest += slotRemainder;
      if (rest >= o.sampleRate) {
        rest -= o.sampleRate;
        padding = true;
      }
    }
    const int frameBytes = (slotsPerFrame + (padding ? 1 : 0)) * 4;
    const int allocationBits = 4 * (bound * channels + (kSubbands - bound));
    // In plain stereo without a CRC, a frame of 416 bytes leaves 3328 - 32 - 256 = 3040 bits for
    // scale factors and samples.
    int budget = frameBytes * 8 - 32 - (o.crc ? 16 : 0) - allocationBits;

    // Greedy allocation: the (subband, channel) with the least margin of
    // quantisation noise below its signal gets the next bits that fit.
    int allocation[2][kSubbands] = {};
    // A shared subband has one allocation and one set of samples, both held under channel 0.
    auto units = [&](int k) { return k >= bound ? 1 : channels; };
    auto level = [&](int k, int ch) {
      const double p = k >= bound ? std::max(peak[0][k], peak[1][k]) : peak[ch][k];
      return p > 0 ? 20 * std::log10(p) : -1000.0;
    };
    for (;;) {
      int bestK = -1, bestCh = 0;
      double bestMargin = 0;
      for (int k = 0; k < kSubbands; ++k) {
        for (int ch = 0; ch < units(k); ++ch) {
          const int a = allocation[ch][k];
          if (a >= kMaxAllocation) continue;
          // The first step pays for the scale factor and 2 bits per sample, 30 bits in all, or 36
          // in a shared subband, which carries a scale factor for each channel. Later steps add
          // one bit to each of the 12 samples.
          const int cost = a == 0 ? (k >= bound ? 12 : 6) + 2 * kSamplesPerSubband
                                  : kSamplesPerSubband;
          if (cost > budget) continue;
          // The threshold rises by 1.5 dB per subband: a peak of -40 dB gives 15 in subband 10 and
          // competes for bits, but gives -1.5 in subband 21 and gets none.
          const double signal = level(k, ch) + 70 - 1.5 * k;
          if (signal <= 0) continue;
          const double snr = a == 0 ? 0 : 6.02 * (a + 1) - 1.76;
          const double margin = snr - signal;
          if (bestK < 0 || margin < bestMargin) {
            bestK = k, bestCh = ch, bestMargin = margin;
          }
        }
      }
      // Each round spends at least 12 bits, so the loop ends once no remaining candidate fits the
      // budget, is audible and is below the maximum.
      if (bestK < 0) break;
      const int a = allocation[bestCh][bestK];
      budget -= a == 0 ? (bestK >= bound ? 12 : 6) + 2 * kSamplesPerSubband : kSamplesPerSubband;
      allocation[bestCh][bestK] = a + 1;
    }
    // The scale factor loop tests the allocation of each channel, so without this copy channel 1
    // would lose its factors in the shared subbands.
    for (int k = bound; k < kSubbands && channels == 2; ++k) allocation[1][k] = allocation[0][k];

    // The frame.
    const std::size_t start = out.size();
    BitWriter w(out);
    w.Put(0xFFF, 12);
    w.Put(mpeg1 ? 1 : 0, 1);
    w.Put(3, 2);  // layer I
    w.Put(o.crc ? 0 : 1, 1);
    w.Put(static_cast<unsigned>(bitrateIndex), 4);
    w.Put(static_cast<unsigned>(rateIndex), 2);
    w.Put(padding ? 1 : 0, 1);
    w.Put(0, 1);  // private
    w.Put(static_cast<unsigned>(mode), 2);
    w.Put(static_cast<unsigned>(modeExtension), 2);
    w.Put(0, 1);  // copyright
    w.Put(1, 1);  // original
    w.Put(static_cast<unsigned>(o.emphasis), 2);
    if (o.crc) w.Put(0, 16);  // filled in below
    for (int k = 0; k < kSubbands; ++k) {
      for (int ch = 0; ch < units(k); ++ch) w.Put(static_cast<unsigned>(allocation[ch][k]), 4);
    }
    for (int k = 0; k < kSubbands; ++k) {
      for (int ch = 0; ch < channels; ++ch) {
        if (allocation[ch][k] != 0) w.Put(static_cast<unsigned>(scale[ch][k]), 6);
      }
    }
    for (int s = 0; s < kSamplesPerSubband; ++s) {
      for (int k = 0; k < kSubbands; ++k) {
        for (int ch = 0; ch < units(k); ++ch) {
          const int a = allocation[ch][k];
          if (a == 0) continue;
          const double x = k >= bound ? shared[k][s] / ScaleFactor(sharedScale[k])
                                      : sample[ch][k][s] / ScaleFactor(scale[ch][k]);
          w.Put(Quantise(x, a + 1), a + 1);
        }
      }
    }
    // Bits that were not handed out become zero bytes, so the next frame starts where the header's
    // bitrate and padding say it does.
    out.resize(start + static_cast<std::size_t>(frameBytes), 0);
    if (o.crc) {
      // The CRC covers the last two header bytes and then the allocation table, stepping over its
      // own field at bytes 4 and 5.
      std::uint16_t crc = MpegCrcBits(0xFFFF, &out[start + 2], 16);
      crc = MpegCrcBits(crc, &out[start + 6], static_cast<std::size_t>(allocationBits));
      out[start + 4] = static_cast<std::uint8_t>(crc >> 8);
      out[start + 5] = static_cast<std::uint8_t>(crc & 0xFF);
    }
  }
  return out;
}

}  // namespace quelvara::mp3
