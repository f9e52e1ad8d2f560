// The frames are decoded by libavcodec's own decoder for their layer, one
// packet per frame, with a fresh decoder per run so that nothing of an
// earlier run carries over. A run is decoded once, straight into one run of
// samples per channel that the thread keeps for the next run; every score
// is worked out from those samples and the decoder's complaints.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "repair/formats/mp3/audio_rank.h"
#include "repair/formats/mp3/audio_check_internal.h"
#include "repair/formats/mp3/avcodec_library.h"
#include "repair/formats/mp3/mpeg_header.h"

namespace quelvara {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The first frames of a run decode without their reservoir and without
// the overlap of the frame before: they are never a reference.
constexpr std::size_t kWarmUpFrames = 2;

// A penalty, in units of the score, for a frame from the candidate on that
// the decoder refuses, and for each granule it complains of.
constexpr double kRefusedFrame = 1e6;

// The spectrum of each granule: a Hann-windowed transform of kSpectrumSize
// of its samples, centred in the granule.
constexpr int kSpectrumSize = 512;
constexpr int kBins = kSpectrumSize / 2;
constexpr int kGranule = 576;
constexpr int kMaxChannels = 2;

class Spectrum {
 public:
  Spectrum() {
    float scale = 1.0f;
    if (mp3::Av() == nullptr ||
        mp3::Av()->av_tx_init(&transform_, &transformFunction_, AV_TX_FLOAT_FFT, 0, kSpectrumSize,
                              &scale, 0) < 0) {
      transform_ = nullptr;
    }
    for (int n = 0; n < kSpectrumSize; ++n) {
      window_[n] = static_cast<float>(0.5 - 0.5 * std::cos(2 * M_PI * n / kSpectrumSize));
    }
  }
  ~Spectrum() {
    if (transform_ != nullptr && mp3::Av() != nullptr) mp3::Av()->av_tx_uninit(&transform_);
  }
  bool ready() const { return transform_ != nullptr; }
  // The power of each of the kBins bins of `x` (kSpectrumSize samples).
  void Power(const float* x, float* power) {
    for (int n = 0; n < kSpectrumSize; ++n) in_[n] = {x[n] * window_[n], 0.0f};
    transformFunction_(transform_, out_, in_, sizeof(AVComplexFloat));
    for (int k = 0; k < kBins; ++k) power[k] = out_[k].re * out_[k].re + out_[k].im * out_[k].im;
  }

 private:
  AVTXContext* transform_ = nullptr;
  av_tx_fn transformFunction_ = nullptr;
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

// The floating-point decoder of the layer where there is one: for layers
// I and II the codec's first decoder gives 16-bit samples. Looked up once
// per thread and library (a lookup by name compares the names of every
// codec the library has).
const AVCodec* DecoderFor(int layer) {
  static const char* const kNames[] = {"mp1float", "mp2float", "mp3float"};
  static const AVCodecID kIds[] = {AV_CODEC_ID_MP1, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3};
  struct Found {
    const void* library = nullptr;  // the lookup function the codecs came from
    const AVCodec* codecs[3] = {nullptr, nullptr, nullptr};
  };
  thread_local Found found;
  const void* library = reinterpret_cast<const void*>(mp3::Av()->avcodec_find_decoder_by_name);
  if (found.library != library) {
    found = Found{};
    found.library = library;
  }
  const int k = std::clamp(layer, 1, 3) - 1;
  if (found.codecs[k] == nullptr) {
    found.codecs[k] = mp3::DecoderNamed(kNames[k], kIds[k]);
  }
  return found.codecs[k];
}

// A run as the decoder gave it back: the samples of the frames decoded,
// one after another, per channel.
struct DecodedRun {
  struct Frame {
    bool decoded = false;
    std::size_t offset = 0;  // of its first sample in `signal`
    std::size_t length = 0;  // its samples per channel
  };
  std::vector<Frame> frames;
  // The samples of each channel (at most kMaxChannels; a third and
  // further channels are left out). Only the first `channels` are
  // complete: a frame with fewer channels leaves the others short.
  std::vector<float> signal[kMaxChannels];
  std::size_t length = 0;  // samples per channel
  std::size_t candidateStart = 0;  // samples before the candidate's first
  int channels = 0;  // the fewest of any decoded frame
  double refused = 0;     // frames from the candidate on that were refused
  double complaints = 0;  // granules complained of from the candidate on
  const float* SamplesOf(std::size_t frame, int channel) const {
    return signal[channel].data() + frames[frame].offset;
  }
};

// False when the run cannot be decoded at all. `run` is reused from run to
// run (its buffers keep their capacity).
bool Decode(const std::span<const std::uint8_t>* frames, std::size_t count,
            std::size_t candidate, DecodedRun& run) {
  run.frames.assign(count, {});
  for (auto& samples : run.signal) samples.clear();
  run.length = run.candidateStart = 0;
  run.channels = 0;
  run.refused = run.complaints = 0;
  const auto& c = frames[candidate];
  const auto h = mp3::ParseFrameHeader(c.data(), c.size());
  if (!h || mp3::Av() == nullptr) return false;
  const AVCodec* codec = DecoderFor(h->layer);
  if (!codec) return false;
  // A fresh decoder per run: nothing of an earlier run may carry over, and
  // a flushed one keeps some (the scale factors of a granule it skipped,
  // bytes past its reservoir).
  Decoder d;
  d.context = mp3::Av()->avcodec_alloc_context3(codec);
  d.packet = mp3::Av()->av_packet_alloc();
  d.frame = mp3::Av()->av_frame_alloc();
  if (!d.context || !d.packet || !d.frame) return false;
  d.context->request_sample_fmt = AV_SAMPLE_FMT_FLTP;
  // Granules that do not come out even are logged, not refused.
  d.context->err_recognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_AGGRESSIVE;
  if (mp3::Av()->avcodec_open2(d.context, codec, nullptr) < 0) return false;
  // Also keeps the complaints about wrong placements out of the log.
  audio_check_internal::DecoderComplaints complaints;
  int complaintsBefore = 0;
  thread_local std::vector<std::uint8_t> padded;
  for (std::size_t i = 0; i < count; ++i) {
    if (i == candidate) {
      complaintsBefore = complaints.count();
      run.candidateStart = run.length;
    }
    const std::size_t size = frames[i].size();
    if (padded.size() < size + AV_INPUT_BUFFER_PADDING_SIZE) {
      padded.resize(size + AV_INPUT_BUFFER_PADDING_SIZE);
    }
    if (size > 0) std::memcpy(padded.data(), frames[i].data(), size);
    std::memset(padded.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    d.packet->data = padded.data();
    d.packet->size = static_cast<int>(size);
    int got = mp3::Av()->avcodec_send_packet(d.context, d.packet);
    if (got >= 0) got = mp3::Av()->avcodec_receive_frame(d.context, d.frame);
    if (got < 0) {
      if (i >= candidate) run.refused += 1;
      continue;
    }
    const int format = d.frame->format;
    if (format != AV_SAMPLE_FMT_FLTP && format != AV_SAMPLE_FMT_S16P) {
      mp3::Av()->av_frame_unref(d.frame);
      return false;
    }
    const int channels = std::min(d.frame->ch_layout.nb_channels, kMaxChannels);
    if (channels < 1) {
      mp3::Av()->av_frame_unref(d.frame);
      return false;
    }
    // Frames of a damaged stream need not agree: the channels all have.
    run.channels = run.channels == 0 ? channels : std::min(run.channels, channels);
    DecodedRun::Frame& f = run.frames[i];
    f.decoded = true;
    const int n = std::max(d.frame->nb_samples, 0);
    f.offset = run.length;
    f.length = static_cast<std::size_t>(n);
    for (int ch = 0; ch < channels; ++ch) {
      std::vector<float>& to = run.signal[ch];
      to.resize(f.offset + f.length);
      float* out = to.data() + f.offset;
      if (format == AV_SAMPLE_FMT_FLTP) {
        const float* x = reinterpret_cast<const float*>(d.frame->extended_data[ch]);
        if (n > 0) std::memcpy(out, x, f.length * sizeof(float));
      } else {
        const std::int16_t* x = reinterpret_cast<const std::int16_t*>(d.frame->extended_data[ch]);
        for (int k = 0; k < n; ++k) out[k] = x[k] * (1.0f / 32768);
      }
    }
    run.length += f.length;
    mp3::Av()->av_frame_unref(d.frame);
  }
  run.complaints = complaints.count() - complaintsBefore;
  return true;
}

// The scores on the energies of the samples and of their first and second
// differences (a crude low, middle and high band) per frame.
double EnergyScore(RoughnessScore score, const DecodedRun& run, std::size_t candidate,
                   double penalty) {
  const std::size_t count = run.frames.size();
  std::vector<std::array<double, 3>> e(count, {0, 0, 0});
  float last[kMaxChannels] = {0}, lastDiff[kMaxChannels] = {0};
  for (std::size_t i = 0; i < count; ++i) {
    if (!run.frames[i].decoded) continue;
    for (int ch = 0; ch < run.channels; ++ch) {
      float prev = last[ch], prevDiff = lastDiff[ch];
      const float* samples = run.SamplesOf(i, ch);
      for (std::size_t k = 0; k < run.frames[i].length; ++k) {
        const float x = samples[k];
        const double diff = double(x) - prev;
        const double second = diff - prevDiff;
        e[i][0] += double(x) * x;
        e[i][1] += diff * diff;
        e[i][2] += second * second;
        prevDiff = static_cast<float>(diff);
        prev = x;
      }
      last[ch] = prev;
      lastDiff[ch] = prevDiff;
    }
  }
  double sum = 0;
  if (score == RoughnessScore::kFirstDifferences) {
    for (std::size_t i = candidate; i < count; ++i) sum += e[i][1];
    return sum + penalty;
  }
  constexpr double kFloor = 1e-9;
  double reference[3] = {0, 0, 0};
  int referenceFrames = 0;
  for (std::size_t i = candidate; i-- > kWarmUpFrames && referenceFrames < 2;) {
    if (!run.frames[i].decoded) continue;
    for (int k = 0; k < 3; ++k) reference[k] += std::log(e[i][k] + kFloor);
    ++referenceFrames;
  }
  if (referenceFrames == 0) {
    for (std::size_t i = candidate; i < count; ++i) sum += e[i][1];
    return sum + penalty;
  }
  for (double& r : reference) r /= referenceFrames;
  int first = 0, end = 3;
  if (score == RoughnessScore::kDifferenceJump) first = 1, end = 2;
  if (score == RoughnessScore::kEnergyJump) first = 0, end = 1;
  for (std::size_t i = candidate; i < count; ++i) {
    if (!run.frames[i].decoded) continue;
    for (int k = first; k < end; ++k) sum += std::fabs(std::log(e[i][k] + kFloor) - reference[k]);
  }
  if (!std::isfinite(sum)) return kInf;
  return sum + penalty;
}

// How a spectral score is worked out from the granules' band energies.
struct SpectralScore {
  int bands = 16;           // bands of equal width
  bool perChannel = false;  // each channel apart, or their energies summed
  bool midSide = false;     // two channels taken as their sum and their difference
  bool alsoChannels = false;  // with midSide: the channels as well
  // Each granule against the one before it (the steps of the spectrum in
  // time: a wrong placement makes a step into its granules and one out),
  // or against the mean of the granules of (at most) two decoded frames
  // before the candidate.
  bool steps = false;
};

SpectralScore SpectralFor(RoughnessScore score) {
  SpectralScore s;
  switch (score) {
    case RoughnessScore::kChannelSpectrumJump:
      s.perChannel = true;
      s.bands = 32;
      break;
    case RoughnessScore::kSpectrumSteps:
      s.steps = true;
      break;
    case RoughnessScore::kChannelSteps16:
      s.perChannel = s.steps = true;
      break;
    case RoughnessScore::kChannelSteps:
    case RoughnessScore::kChannelStepsSoundOnly:
      s.perChannel = s.steps = true;
      s.bands = 32;
      break;
    case RoughnessScore::kChannelMidSideSteps:
      s.perChannel = s.steps = s.midSide = s.alsoChannels = true;
      s.bands = 32;
      break;
    case RoughnessScore::kMidSideSteps:
      s.perChannel = s.steps = s.midSide = true;
      s.bands = 32;
      break;
    default:
      break;
  }
  return s;
}

// The log band energies of a granule: a run of `bands` values per
// channel, or one run for the channels summed.
struct LogBands {
  std::array<double, 4 * 32> values;
  std::size_t size = 0;
};

// The log band energies of kSpectrumSize samples of each channel at `at`
// of `signal` (one run of samples per channel).
void BandsAt(const SpectralScore& score, Spectrum& spectrum, const float* const* signal,
             int channels, std::size_t at, LogBands& bands) {
  constexpr double kFloor = 1e-9;
  // The planes: the channels, their sum and their difference, or both.
  const bool stereo = channels == 2;
  const int first = stereo && score.midSide && !score.alsoChannels ? 2 : 0;
  const int last = stereo && score.midSide ? 4 : channels;
  const int planes = score.perChannel ? last - first : 1;
  const int perBand = kBins / score.bands;
  bands.size = static_cast<std::size_t>(planes * score.bands);
  std::fill_n(bands.values.begin(), bands.size, 0.0);
  float power[kBins];
  float x[kSpectrumSize];
  for (int p = first; p < last; ++p) {
    if (p >= 2) {
      const float* left = signal[0] + at;
      const float* right = signal[1] + at;
      for (int n = 0; n < kSpectrumSize; ++n) {
        const float l = left[n], r = right[n];
        x[n] = p == 2 ? l + r : l - r;
      }
      spectrum.Power(x, power);
    } else {
      spectrum.Power(signal[p] + at, power);
    }
    double* out = bands.values.data() + (score.perChannel ? (p - first) * score.bands : 0);
    for (int b = 0; b < score.bands; ++b) {
      for (int k = b * perBand; k < (b + 1) * perBand; ++k) out[b] += power[k];
    }
  }
  for (std::size_t k = 0; k < bands.size; ++k) bands.values[k] = std::log(bands.values[k] + kFloor);
}

double Distance(const LogBands& a, const LogBands& b) {
  double d = 0;
  for (std::size_t k = 0; k < a.size; ++k) d += std::fabs(a.values[k] - b.values[k]);
  return d;
}

// The log band energies of the last block that began a sum of steps. The
// placements of one frame are weighed in runs that share the frames
// before it, so the block just before the candidate mostly comes out the
// same from run to run; it is reused only where its samples are bit for
// bit those cached, weighed by the same score with the same channels.
class FirstBlockCache {
 public:
  // Whether `bands` could be taken from the cache.
  bool Take(const SpectralScore& score, const float* const* signal, int channels, std::size_t at,
            LogBands& bands) const {
    if (!valid_ || !Same(score, channels)) return false;
    for (int ch = 0; ch < channels; ++ch) {
      if (std::memcmp(samples_[ch], signal[ch] + at, sizeof samples_[ch]) != 0) return false;
    }
    bands = bands_;
    return true;
  }
  void Keep(const SpectralScore& score, const float* const* signal, int channels, std::size_t at,
            const LogBands& bands) {
    score_ = score;
    channels_ = channels;
    for (int ch = 0; ch < channels; ++ch) {
      std::memcpy(samples_[ch], signal[ch] + at, sizeof samples_[ch]);
    }
    bands_ = bands;
    valid_ = true;
  }

 private:
  bool Same(const SpectralScore& score, int channels) const {
    return channels == channels_ && score.bands == score_.bands &&
           score.perChannel == score_.perChannel && score.midSide == score_.midSide &&
           score.alsoChannels == score_.alsoChannels && score.steps == score_.steps;
  }

  bool valid_ = false;
  SpectralScore score_;
  int channels_ = 0;
  float samples_[kMaxChannels][kSpectrumSize];
  LogBands bands_;
};

// The sum of the steps from block to block of kGranule samples of the
// decoded sound, from the block just before the candidate's first sample
// to the end of the run. For layers II and III the blocks are the
// granules; layer I's frames of 384 samples are spanned by them.
double Steps(const SpectralScore& score, Spectrum& spectrum, const DecodedRun& run) {
  thread_local FirstBlockCache first;
  const float* signal[kMaxChannels] = {run.signal[0].data(), run.signal[1].data()};
  const std::size_t start = run.candidateStart;
  constexpr std::size_t kOffset = (kGranule - kSpectrumSize) / 2;
  std::size_t at = start >= kGranule ? start - kGranule : start;
  double sum = 0;
  LogBands bands[2];
  bool any = false;
  for (int now = 0; at + kGranule <= run.length; at += kGranule, now ^= 1) {
    if (any) {
      BandsAt(score, spectrum, signal, run.channels, at + kOffset, bands[now]);
      sum += Distance(bands[now], bands[now ^ 1]);
    } else if (!first.Take(score, signal, run.channels, at + kOffset, bands[now])) {
      BandsAt(score, spectrum, signal, run.channels, at + kOffset, bands[now]);
      first.Keep(score, signal, run.channels, at + kOffset, bands[now]);
    }
    any = true;
  }
  return sum;
}

double SpectralDistance(const SpectralScore& score, const DecodedRun& run, std::size_t candidate,
                        double penalty) {
  thread_local Spectrum spectrum;
  if (!spectrum.ready()) return kInf;
  if (run.channels == 0) return penalty;
  double sum = 0;
  if (score.steps) {
    sum = Steps(score, spectrum, run);
  } else {
    // Per decoded frame, per granule.
    std::vector<std::vector<LogBands>> granules(run.frames.size());
    for (std::size_t i = 0; i < run.frames.size(); ++i) {
      const auto& f = run.frames[i];
      if (!f.decoded) continue;
      const float* samples[kMaxChannels] = {run.SamplesOf(i, 0),
                                            run.channels > 1 ? run.SamplesOf(i, 1) : nullptr};
      for (std::size_t g = 0; g + kGranule <= f.length; g += kGranule) {
        BandsAt(score, spectrum, samples, run.channels, g + (kGranule - kSpectrumSize) / 2,
                granules[i].emplace_back());
      }
    }
    // The reference: the mean of the granules of at most two decoded
    // frames before the candidate, past the warm-up.
    LogBands reference;
    int count = 0, frames = 0;
    for (std::size_t i = candidate; i-- > kWarmUpFrames && frames < 2;) {
      if (!run.frames[i].decoded) continue;
      ++frames;
      for (const auto& g : granules[i]) {
        if (reference.size == 0) {
          reference.size = g.size;
          std::fill_n(reference.values.begin(), g.size, 0.0);
        }
        for (std::size_t k = 0; k < g.size; ++k) reference.values[k] += g.values[k];
        ++count;
      }
    }
    if (count == 0) return penalty;
    for (std::size_t k = 0; k < reference.size; ++k) reference.values[k] /= count;
    for (std::size_t i = candidate; i < run.frames.size(); ++i) {
      for (const auto& g : granules[i]) sum += Distance(g, reference);
    }
  }
  if (!std::isfinite(sum)) return kInf;
  return sum + penalty;
}

}  // namespace

double FrameRoughnessWith(RoughnessScore score, const std::span<const std::uint8_t>* frames,
                          std::size_t count, std::size_t candidate) {
  if (candidate >= count) return kInf;
  thread_local DecodedRun run;
  if (!Decode(frames, count, candidate, run)) return kInf;
  const bool countComplaints = score != RoughnessScore::kSoundOnly &&
                               score != RoughnessScore::kSpectrumJump &&
                               score != RoughnessScore::kChannelStepsSoundOnly;
  const double penalty = kRefusedFrame * (run.refused + (countComplaints ? run.complaints : 0));
  switch (score) {
    case RoughnessScore::kFirstDifferences:
    case RoughnessScore::kFeatureJump:
    case RoughnessScore::kDifferenceJump:
    case RoughnessScore::kEnergyJump:
      return EnergyScore(score, run, candidate, penalty);
    case RoughnessScore::kSoundOnly:
      return EnergyScore(RoughnessScore::kFeatureJump, run, candidate, penalty);
    default:
      return SpectralDistance(SpectralFor(score), run, candidate, penalty);
  }
}

double FrameRoughness(const std::span<const std::uint8_t>* frames, std::size_t count,
                      std::size_t candidate) {
  return FrameRoughnessWith(RoughnessScore::kChannelMidSideSteps, frames, count, candidate);
}

}  // namespace quelvara
