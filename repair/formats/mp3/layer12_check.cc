// Layer I and II frames: the allocation, scale-factor selection, scale
// factors and samples read out of the frame, and must fit in it without a
// forbidden code.
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "repair/formats/mp3/audio_check.h"
#include "repair/formats/mp3/audio_check_internal.h"
#include "repair/formats/mp3/layer2_check_tables.h"
#include "repair/formats/mp3/mpeg_header.h"

namespace quelvara {
namespace {

using mp3::ChannelMode;
using mp3::FrameHeader;

// Reads bits most significant first from a buffer of known size; a read past
// the end yields zeros and is remembered.
class FrameBits {
 public:
  FrameBits(const std::uint8_t* bytes, std::size_t size)
      : bytes_(bytes), limit_(size * 8) {}

  unsigned Take(int count) {
    unsigned value = 0;
    if (position_ + static_cast<std::size_t>(count) > limit_) {
      position_ = limit_ + 1;
      overrun_ = true;
      return 0;
    }
    while (count > 0) {
      const std::size_t byte = position_ >> 3;
      const int offset = static_cast<int>(position_ & 7);
      const int take = count < 8 - offset ? count : 8 - offset;
      const unsigned bits = (bytes_[byte] >> (8 - offset - take)) & ((1u << take) - 1);
      value = (value << take) | bits;
      position_ += static_cast<std::size_t>(take);
      count -= take;
    }
    return value;
  }
  bool overrun() const { return overrun_; }

 private:
  const std::uint8_t* bytes_;
  std::size_t limit_;
  std::size_t position_ = 0;
  bool overrun_ = false;
};

// What the samples of a frame that passed its check look like: per subband
// and channel, how many samples were read and the sum of their squares, each
// in units of its scale factor (from -1 to 1).
struct SampleStats {
  double squares[32][2] = {};
  int count[32][2] = {};
  void Add(int sb, int ch, unsigned code, unsigned levels) {
    const double x = (2.0 * code - (levels - 1.0)) / levels;
    squares[sb][ch] += x * x;
    ++count[sb][ch];
  }
};

int JointBound(const FrameHeader& header, int subbands) {
  if (header.mode == ChannelMode::kMono) return 0;
  if (header.mode != ChannelMode::kJointStereo) return subbands;
  const int bound = 4 * (header.modeExtension + 1);
  return bound < subbands ? bound : subbands;
}

FrameCheck CheckLayer1(const FrameHeader& header, FrameBits& in, SampleStats* stats) {
  const int channels = header.channels();
  const int bound = JointBound(header, 32);
  int allocation[32][2] = {};
  for (int sb = 0; sb < 32; ++sb) {
    const int shared = sb >= bound;
    for (int ch = 0; ch < (shared ? 1 : channels); ++ch) {
      const int code = static_cast<int>(in.Take(4));
      if (code == 15) return FrameCheck::kFails;
      allocation[sb][ch] = code;
    }
    if (shared) allocation[sb][1] = allocation[sb][0];
  }
  for (int sb = 0; sb < 32; ++sb) {
    for (int ch = 0; ch < channels; ++ch) {
      if (allocation[sb][ch] != 0 && in.Take(6) == 63) return FrameCheck::kFails;
    }
  }
  if (in.overrun()) return FrameCheck::kFails;
  for (int s = 0; s < 12; ++s) {
    for (int sb = 0; sb < 32; ++sb) {
      const int shared = sb >= bound;
      for (int ch = 0; ch < (shared ? 1 : channels); ++ch) {
        const int alloc = allocation[sb][ch];
        if (alloc == 0) continue;
        const int bits = alloc + 1;
        // Codes run from 0 to 2^bits - 2: all ones is never written.
        const unsigned code = in.Take(bits);
        if (code == (1u << bits) - 1) return FrameCheck::kFails;
        if (stats) stats->Add(sb, ch, code, (1u << bits) - 1);
      }
    }
  }
  return in.overrun() ? FrameCheck::kFails : FrameCheck::kPasses;
}

FrameCheck CheckLayer2(const FrameHeader& header, FrameBits& in, SampleStats* stats) {
  const mp3::Layer2Table& table = mp3::SelectLayer2Table(header);
  const int channels = header.channels();
  const int bound = JointBound(header, table.subbands);
  // Index of the quantisation class per subband and channel, -1 for none.
  int quant[32][2];
  for (int sb = 0; sb < table.subbands; ++sb) {
    const mp3::Layer2Row& row = table.rows[table.rowOf[sb]];
    const int shared = sb >= bound;
    for (int ch = 0; ch < (shared ? 1 : channels); ++ch) {
      const int code = static_cast<int>(in.Take(row.allocationBits));
      quant[sb][ch] = code == 0 ? -1 : row.classes[code - 1];
    }
    if (shared) quant[sb][1] = quant[sb][0];
  }
  int selection[32][2] = {};
  for (int sb = 0; sb < table.subbands; ++sb) {
    for (int ch = 0; ch < channels; ++ch) {
      if (quant[sb][ch] >= 0) selection[sb][ch] = static_cast<int>(in.Take(2));
    }
  }
  static constexpr int kScaleFactorCount[4] = {3, 2, 1, 2};
  for (int sb = 0; sb < table.subbands; ++sb) {
    for (int ch = 0; ch < channels; ++ch) {
      if (quant[sb][ch] < 0) continue;
      // twolame writes index 63 for silent subbands (the last frame of a
      // stream), so it is not refused here; the samples' codes still are.
      for (int i = 0; i < kScaleFactorCount[selection[sb][ch]]; ++i) in.Take(6);
    }
  }
  if (in.overrun()) return FrameCheck::kFails;
  for (int granule = 0; granule < 12; ++granule) {
    for (int sb = 0; sb < table.subbands; ++sb) {
      const int shared = sb >= bound;
      for (int ch = 0; ch < (shared ? 1 : channels); ++ch) {
        if (quant[sb][ch] < 0) continue;
        const mp3::Layer2Class& q = mp3::kLayer2Classes[quant[sb][ch]];
        const unsigned levels = static_cast<unsigned>(q.levels);
        if (q.grouped) {
          unsigned word = in.Take(q.bits);
          if (word >= q.groupLimit) return FrameCheck::kFails;
          for (int s = 0; s < 3 && stats; ++s, word /= levels)
            stats->Add(sb, ch, word % levels, levels);
        } else {
          const unsigned allOnes = (1u << q.bits) - 1;
          for (int s = 0; s < 3; ++s) {
            const unsigned code = in.Take(q.bits);
            if (code == allOnes) return FrameCheck::kFails;
            if (stats) stats->Add(sb, ch, code, levels);
          }
        }
      }
    }
  }
  return in.overrun() ? FrameCheck::kFails : FrameCheck::kPasses;
}

FrameCheck CheckFrame(const std::uint8_t* frame, std::size_t size, SampleStats* stats) {
  const std::optional<FrameHeader> h = audio_check_internal::HeaderOfFrame(frame, size);
  if (!h || h->layer == 3) return FrameCheck::kFails;
  if (static_cast<std::size_t>(h->dataOffset()) > size) return FrameCheck::kFails;
  if (h->protectedByCrc) {
    const std::optional<bool> crc = mp3::FrameCrcMatches(*h, frame, size);
    if (crc && !*crc) return FrameCheck::kFails;
  }
  FrameBits in(frame + h->dataOffset(), size - static_cast<std::size_t>(h->dataOffset()));
  return h->layer == 1 ? CheckLayer1(*h, in, stats) : CheckLayer2(*h, in, stats);
}

}  // namespace

FrameCheck CheckLayer12Frame(const std::uint8_t* frame, std::size_t size) {
  return CheckFrame(frame, size, nullptr);
}

double Layer12SampleSpread(const std::uint8_t* frame, std::size_t size) {
  SampleStats stats;
  if (CheckFrame(frame, size, &stats) != FrameCheck::kPasses) {
    return std::numeric_limits<double>::infinity();
  }
  // Real subband samples crowd near zero, most of all where a subband is
  // quiet; bits read out of step look evenly spread over the codes. The
  // total of the squares ranks first; where a wrong placement only moves
  // whole codes (a byte shift over 4- or 8-bit codes) that total is the
  // same, and the subbands' own spread decides: codes moved into a quiet
  // subband raise its mean square, by concavity of the logarithm more
  // than they lower the loud one's.
  double squares = 0, spread = 0;
  for (int sb = 0; sb < 32; ++sb) {
    for (int ch = 0; ch < 2; ++ch) {
      const int n = stats.count[sb][ch];
      if (n == 0) continue;
      squares += stats.squares[sb][ch];
      spread += n * std::log(stats.squares[sb][ch] / n + 1e-4);
    }
  }
  return squares + 1e-3 * spread;
}

}  // namespace quelvara
