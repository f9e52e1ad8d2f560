// The frames are decoded by libavcodec's own decoder for their layer, one
// packet per frame, with a fresh decoder per run so that nothing of an
// earlier run carries over.

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "repair/mp3/audio_rank.h"
#include "repair/mp3/audio_check_internal.h"
#include "repair/mp3/avcodec_library.h"
#include "repair/mp3/mpeg_header.h"

namespace quelvara {
namespace {

// The first frames of a run decode without their reservoir and without
// the overlap of the frame before: they are never a reference.
constexpr std::size_t kWarmUpFrames = 2;

// A penalty, in units of the score, for a frame from the candidate on that
// the decoder refuses, and for each granule it complains of.
constexpr double kRefusedFrame = 1e6;

// The spectrum of each granule: a Hann-windowed transform of kSpectrumSize
// of its samples, in kBands bands of equal width.
constexpr int kSpectrumSize = 512;
constexpr int kBands = 16;
constexpr int kGranule = 576;

class Spectrum {
 public:
  Spectrum() {
    float scale = 1.0f;
    if (mp3::Av() == nullptr ||
        mp3::Av()->av_tx_init(&tx_, &fn_, AV_TX_FLOAT_FFT, 0, kSpectrumSize, &scale, 0) < 0) {
      tx_ = nullptr;
    }
    for (int n = 0; n < kSpectrumSize; ++n) {
      window_[n] = static_cast<float>(0.5 - 0.5 * std::cos(2 * M_PI * n / kSpectrumSize));
    }
  }
  ~Spectrum() {
    if (tx_ != nullptr) mp3::Av()->av_tx_uninit(&tx_);
  }
  bool ready() const { return tx_ != nullptr; }
  // Adds the band energies of `x` (kSpectrumSize samples) to `bands`.
  void AddBands(const float* x, double* bands) {
    for (int n = 0; n < kSpectrumSize; ++n) in_[n] = {x[n] * window_[n], 0.0f};
    fn_(tx_, out_, in_, sizeof(AVComplexFloat));
    const int perBand = kSpectrumSize / 2 / kBands;
    for (int b = 0; b < kBands; ++b) {
      for (int k = b * perBand; k < (b + 1) * perBand; ++k) {
        bands[b] += double(out_[k].re) * out_[k].re + double(out_[k].im) * out_[k].im;
      }
    }
  }

 private:
  AVTXContext* tx_ = nullptr;
  av_tx_fn fn_ = nullptr;
  float window_[kSpectrumSize];
  alignas(64) AVComplexFloat in_[kSpectrumSize];
  alignas(64) AVComplexFloat out_[kSpectrumSize];
};

struct Decoder {
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  ~Decoder() {
    if (mp3::Av() == nullptr) return;
    mp3::Av()->av_frame_free(&frame);
    mp3::Av()->av_packet_free(&packet);
    mp3::Av()->avcodec_free_context(&context);
  }
};

AVCodecID CodecFor(int layer) {
  if (layer == 1) return AV_CODEC_ID_MP1;
  if (layer == 2) return AV_CODEC_ID_MP2;
  return AV_CODEC_ID_MP3;
}

}  // namespace

double FrameRoughnessWith(RoughnessScore score, const std::span<const std::uint8_t>* frames,
                          std::size_t count, std::size_t candidate) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  if (candidate >= count) return kInf;
  const auto& c = frames[candidate];
  const auto h = mp3::ParseFrameHeader(c.data(), c.size());
  if (!h || mp3::Av() == nullptr) return kInf;
  const AVCodec* codec = mp3::Av()->avcodec_find_decoder(CodecFor(h->layer));
  if (!codec) return kInf;
  Decoder d;
  d.context = mp3::Av()->avcodec_alloc_context3(codec);
  d.packet = mp3::Av()->av_packet_alloc();
  d.frame = mp3::Av()->av_frame_alloc();
  if (!d.context || !d.packet || !d.frame) return kInf;
  d.context->request_sample_fmt = AV_SAMPLE_FMT_FLTP;
  // Granules that do not come out even are logged, not refused.
  d.context->err_recognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_AGGRESSIVE;
  if (mp3::Av()->avcodec_open2(d.context, codec, nullptr) < 0) return kInf;
  // Also keeps the complaints about wrong placements out of the log.
  audio_check_internal::DecoderComplaints complaints;
  int complaintsBefore = 0;
  // Per decoded frame: the energy of the samples, of their first and of
  // their second differences (a crude low, middle and high band), summed
  // over the channels; refused frames have none.
  struct Features {
    bool decoded = false;
    double e[3] = {0, 0, 0};
    std::vector<std::array<double, kBands>> granules;
  };
  const bool spectral = score == RoughnessScore::kSpectrumJump ||
                        score == RoughnessScore::kSpectrumJumpComplaints;
  thread_local Spectrum spectrum;
  if (spectral && !spectrum.ready()) return kInf;
  std::vector<Features> features(count);
  double refused = 0;
  float last[8] = {0}, lastDiff[8] = {0};
  std::vector<std::uint8_t> padded;
  for (std::size_t i = 0; i < count; ++i) {
    if (i == candidate) complaintsBefore = complaints.count();
    padded.assign(frames[i].begin(), frames[i].end());
    padded.resize(frames[i].size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    d.packet->data = padded.data();
    d.packet->size = static_cast<int>(frames[i].size());
    int got = mp3::Av()->avcodec_send_packet(d.context, d.packet);
    if (got >= 0) got = mp3::Av()->avcodec_receive_frame(d.context, d.frame);
    if (got < 0) {
      if (i >= candidate) refused += 1;
      continue;
    }
    if (d.frame->format != AV_SAMPLE_FMT_FLTP) {
      mp3::Av()->av_frame_unref(d.frame);
      return kInf;
    }
    const int channels = std::min(d.frame->ch_layout.nb_channels, 8);
    Features& f = features[i];
    f.decoded = true;
    for (int ch = 0; ch < channels; ++ch) {
      const float* x = reinterpret_cast<const float*>(d.frame->extended_data[ch]);
      float prev = last[ch], prevDiff = lastDiff[ch];
      for (int n = 0; n < d.frame->nb_samples; ++n) {
        const double diff = double(x[n]) - prev;
        const double second = diff - prevDiff;
        f.e[0] += double(x[n]) * x[n];
        f.e[1] += diff * diff;
        f.e[2] += second * second;
        prevDiff = static_cast<float>(diff);
        prev = x[n];
      }
      last[ch] = prev;
      lastDiff[ch] = prevDiff;
    }
    if (spectral) {
      for (int g = 0; g + kGranule <= d.frame->nb_samples; g += kGranule) {
        std::array<double, kBands> bands{};
        for (int ch = 0; ch < channels; ++ch) {
          const float* x = reinterpret_cast<const float*>(d.frame->extended_data[ch]);
          spectrum.AddBands(x + g + (kGranule - kSpectrumSize) / 2, bands.data());
        }
        f.granules.push_back(bands);
      }
    }
    mp3::Av()->av_frame_unref(d.frame);
  }
  const bool countComplaints = score != RoughnessScore::kSoundOnly &&
                               score != RoughnessScore::kSpectrumJump;
  const double penalty =
      kRefusedFrame * (refused + (countComplaints ? complaints.count() - complaintsBefore : 0));
  double sum = 0;
  if (score == RoughnessScore::kFirstDifferences) {
    for (std::size_t i = candidate; i < count; ++i) sum += features[i].e[1];
    return sum + penalty;
  }
  // The reference: the decoded frames just before the candidate, past the
  // warm-up.
  constexpr double kFloor = 1e-9;
  if (spectral) {
    std::array<double, kBands> reference{};
    int granules = 0;
    int frames = 0;
    for (std::size_t i = candidate; i-- > kWarmUpFrames && frames < 2;) {
      if (!features[i].decoded) continue;
      ++frames;
      for (const auto& g : features[i].granules) {
        for (int b = 0; b < kBands; ++b) reference[b] += std::log(g[b] + kFloor);
        ++granules;
      }
    }
    if (granules == 0) return penalty;
    for (double& r : reference) r /= granules;
    for (std::size_t i = candidate; i < count; ++i) {
      for (const auto& g : features[i].granules) {
        for (int b = 0; b < kBands; ++b) sum += std::fabs(std::log(g[b] + kFloor) - reference[b]);
      }
    }
    if (!std::isfinite(sum)) return kInf;
    return sum + penalty;
  }
  double reference[3] = {0, 0, 0};
  int referenceFrames = 0;
  for (std::size_t i = candidate; i-- > kWarmUpFrames && referenceFrames < 2;) {
    if (!features[i].decoded) continue;
    for (int k = 0; k < 3; ++k) reference[k] += std::log(features[i].e[k] + kFloor);
    ++referenceFrames;
  }
  if (referenceFrames == 0) {
    for (std::size_t i = candidate; i < count; ++i) sum += features[i].e[1];
    return sum + penalty;
  }
  for (double& r : reference) r /= referenceFrames;
  int first = 0, last3 = 3;
  if (score == RoughnessScore::kDifferenceJump) first = 1, last3 = 2;
  if (score == RoughnessScore::kEnergyJump) first = 0, last3 = 1;
  for (std::size_t i = candidate; i < count; ++i) {
    if (!features[i].decoded) continue;
    for (int k = first; k < last3; ++k) {
      sum += std::fabs(std::log(features[i].e[k] + kFloor) - reference[k]);
    }
  }
  if (!std::isfinite(sum)) return kInf;
  return sum + penalty;
}

double FrameRoughness(const std::span<const std::uint8_t>* frames, std::size_t count,
                      std::size_t candidate) {
  return FrameRoughnessWith(RoughnessScore::kSpectrumJumpComplaints, frames, count, candidate);
}

}  // namespace quelvara
