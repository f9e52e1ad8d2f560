/*
 * Decodes the entropy-coded bytes of one JPEG scan, MCU by MCU, while it may still be open whether
 * a CR standing before an LF belongs to the data. Mcu checks restart markers and calls Block,
 * whose Bit, Bits and Decode draw bytes from Fetch; a negative result climbs back up and becomes
 * either a refusal or a request for a decision. The position lives in the caller's DecoderState,
 * so a caller can branch by copying it. What a decode learns about coefficients goes to the scan's
 * arrays in PictureBlocks and becomes the base for later scans only through CommitScan. Finish
 * tells whether the last MCU ended where the bytes do.
 */
#include "repair/formats/jpeg/scan_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quelvara::jpeg {
namespace {

// The three failures are negative so that they cannot be mistaken for a byte, a bit, a Huffman
// value or a run of extra bits, which are zero or more.
constexpr int kEnd = -1;   // a marker, or the end of the scan's bytes
constexpr int kNeed = -2;  // a pair not yet decided
constexpr int kNoCode = -3;

// Maps t extra bits to a signed value whose top bit tells the sign: with t = 3, 5 stays 5, while 2
// is below 4 and gives 2 - 8 + 1 = -5. t must be at least 1, or the shift by t - 1 is undefined;
// callers deal with size 0 beforehand.
int Extend(int v, int t) { return v < (1 << (t - 1)) ? v - (1 << t) + 1 : v; }

// Natural (row-major) position of each coefficient in zigzag order.
constexpr std::array<std::uint8_t, 64> kNatural = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// A block's first and last column (or row) of samples, as their 1-D
// transform down the column (along the row), from the coefficients of each
// row (column): C(u) cos((2x + 1) u pi / 16) for x = 0 and x = 7.
struct EdgeWeights {
  std::array<float, 8> first{}, last{};
  EdgeWeights() {
    for (int u = 0; u < 8; ++u) {
      const double c = u == 0 ? 1 / std::sqrt(2.0) : 1.0;
      first[u] = static_cast<float>(c * std::cos(u * M_PI / 16));
      // At x = 7 the factor 2x + 1 is 15, so last[u] equals first[u] with its sign turned for odd
      // u.
      last[u] = static_cast<float>(c * std::cos(15 * u * M_PI / 16));
    }
  }
};
const EdgeWeights kEdge;

// How much the size of the AC values counts beside the edges (garbage
// decoded from a shifted stream is rich in them).
constexpr double kEnergyWeight = 0.5;

}  // namespace

std::int64_t PictureBlocks::CountBlocks(const Frame& frame) {
  if (!frame.decodable) return 0;
  std::int64_t n = 0;
  for (const FrameComponent& c : frame.components) n += static_cast<std::int64_t>(c.gridWide) * c.gridHigh;
  return n;
}

// The outer vectors are indexed by the frame's component number, not by its place in a scan. A
// sequential frame still gets one empty entry per component, whereas coef_ stays empty altogether
// unless coefficients are kept, which is what Block tests.
PictureBlocks::PictureBlocks(const Frame& frame, bool keepCoefficients) {
  if (!frame.decodable) return;
  keepCoefficients = keepCoefficients && frame.progressive;
  for (const FrameComponent& c : frame.components) {
    const std::size_t n = static_cast<std::size_t>(c.gridWide) * c.gridHigh;
    nonZero_.emplace_back(frame.progressive ? n : 0, 0);
    scanNonZero_.emplace_back(frame.progressive ? n : 0, 0);
    if (keepCoefficients) {
      coef_.emplace_back(n, Coefficients{});
      scanCoef_.emplace_back(n, Coefficients{});
    }
  }
}

// To be called once a decode of the scan has been settled on: until then Block takes its starting
// values from nonZero_ and coef_, so placements can be tried repeatedly against the same base. The
// size checks cover frames for which the arrays were not made.
void PictureBlocks::CommitScan(const ScanHeader& scan) {
  for (int c : scan.components) {
    if (static_cast<std::size_t>(c) < nonZero_.size()) nonZero_[c] = scanNonZero_[c];
    if (static_cast<std::size_t>(c) < coef_.size()) coef_[c] = scanCoef_[c];
  }
}

ScanDecoder::ScanDecoder(const JpegTables& tables, PictureBlocks& blocks, const ScanBytes& bytes)
    : tables_(tables), blocks_(blocks), bytes_(bytes), mcus_(tables.ScanMcus()) {
  const ScanHeader& scan = tables.scan();
  // An interleaved MCU holds h * v blocks of each component, for 4:2:0 4 + 1 + 1 = 6. A scan of
  // one component has one block per MCU whatever its sampling factors, so the sum is not taken
  // there.
  if (scan.components.size() > 1) {
    blocksPerMcu_ = 0;
    for (int c : scan.components) blocksPerMcu_ += tables.frame().components[c].h * tables.frame().components[c].v;
  }
  // The largest dequantized magnitude to expect: a DC coefficient is 8 times the mean sample after
  // the level shift, so 8 * 128 = 1024 at 8 bits and 8 * 2048 = 16384 at 12.
  limit_ = tables.frame().precision == 12 ? 16384 : 1024;
  // Refinement scans start from the picture's non-zero coefficients.
  for (int c : tables.scan().components) {
    // Copying the committed state also means that blocks a decode never reaches keep their earlier
    // values when the scan is committed. A new decoder on the same PictureBlocks overwrites what
    // an uncommitted one left for these components.
    if (static_cast<std::size_t>(c) < blocks_.nonZero_.size()) blocks_.scanNonZero_[c] = blocks_.nonZero_[c];
    if (static_cast<std::size_t>(c) < blocks_.coef_.size()) blocks_.scanCoef_[c] = blocks_.coef_[c];
  }
}

// One MCU row of slots is enough, because a block's edges replace those of the block a row higher
// once they have been compared. For 4:2:0 at 30 MCUs across that is 30 * 6 = 180 slots.
DcHistory ScanDecoder::NewHistory() const {
  const ScanHeader& scan = tables_.scan();
  const Frame& f = tables_.frame();
  const int wide = scan.components.size() == 1 ? f.components[scan.components[0]].blocksWide : f.mcusWide;
  return DcHistory{std::vector<BlockEdges>(static_cast<std::size_t>(wide) * blocksPerMcu_)};
}

DecoderState ScanDecoder::Start() const {
  DecoderState s;
  s.pos = bytes_.start;
  s.pair = 0;
  return s;
}

int ScanDecoder::Fetch(DecoderState& s, const PairDecisions& decisions) const {
  const auto d = bytes_.damaged;
  for (;;) {
    if (s.pos >= bytes_.end) return kEnd;
    if (s.pair < bytes_.pairs.size() && bytes_.pairs[s.pair] == s.pos) {
      // Decisions cover a window of pairs: with first = 5 and two entries, pairs 5 and 6 are
      // decided and pair 7 returns kNeed. Nothing in `s` has been changed by this call at that
      // point.
      if (s.pair < decisions.first || s.pair - decisions.first >= decisions.keep.size()) return kNeed;
      const bool keep = decisions.keep[s.pair - decisions.first] != 0;
      ++s.pair;
      ++s.pos;
      if (keep) return 0x0D;
      continue;  // the LF is the byte
    }
    const std::uint8_t b = d[s.pos];
    if (b == 0xFF) {
      if (s.pos + 1 < d.size() && d[s.pos + 1] == 0x00) {
        s.pos += 2;
        return 0xFF;
      }
      // The position stays on the 0xFF, since Mcu looks for the restart marker exactly there and
      // Finish measures from there.
      return kEnd;
    }
    ++s.pos;
    return b;
  }
}

int ScanDecoder::Bit(DecoderState& s, const PairDecisions& decisions) const {
  if (s.bitCount == 0) {
    const int b = Fetch(s, decisions);
    if (b < 0) return b;
    s.bits = static_cast<std::uint32_t>(b);
    s.bitCount = 8;
  }
  --s.bitCount;
  return (s.bits >> s.bitCount) & 1;
}

// Bits and codes are read as Bit() would read them one at a time, taking
// what is left of the current byte at once: the state is the same at every
// step, a byte is fetched only when its first bit is wanted.
int ScanDecoder::Bits(DecoderState& s, const PairDecisions& decisions, int n) const {
  int v = 0;
  while (n > 0) {
    if (s.bitCount == 0) {
      const int b = Fetch(s, decisions);
      if (b < 0) return b;
      s.bits = static_cast<std::uint32_t>(b);
      s.bitCount = 8;
    }
    // With 3 bits left and n = 5, the first turn takes 3 and the second takes 2 from a new byte,
    // shifting the first three up by 2.
    const int take = std::min(n, s.bitCount);
    s.bitCount -= take;
    v = (v << take) | static_cast<int>((s.bits >> s.bitCount) & ((1u << take) - 1));
    n -= take;
  }
  return v;
}

int ScanDecoder::Decode(DecoderState& s, const PairDecisions& decisions, const HuffmanTable& h) const {
  std::int32_t code = 0;
  int l = 0;
  while (l < 16) {
    if (s.bitCount == 0) {
      const int b = Fetch(s, decisions);
      if (b < 0) return b;
      s.bits = static_cast<std::uint32_t>(b);
      s.bitCount = 8;
    }
    do {
      --s.bitCount;
      code = (code << 1) | static_cast<std::int32_t>((s.bits >> s.bitCount) & 1);
      ++l;
      // In a canonical Huffman code, the l bits read so far are a whole code as soon as they do
      // not exceed the largest code of length l. With codes 00, 01, 10 and 110, reading 110 passes
      // 11 (3 > 2) and stops at length 3. A length without codes needs a maxCode below zero, or a
      // leading 0 bit would match it.
      if (code <= h.maxCode[static_cast<std::size_t>(l)]) return h.values[static_cast<std::size_t>(code + h.valOffset[static_cast<std::size_t>(l)])];
    } while (s.bitCount > 0 && l < 16);
  }
  return kNoCode;
}

// Looks only at the unread low bits of the current byte: with bitCount 3 they must be 111, and
// with none left the mask is 0 and the test holds.
bool ScanDecoder::PaddingIsOnes(const DecoderState& s) const {
  const std::uint32_t mask = (1u << s.bitCount) - 1;
  return (s.bits & mask) == mask;
}

// Decodes one block of component index `c` of the scan at grid (bx, by).
Outcome ScanDecoder::Block(DecoderState& s, const PairDecisions& decisions, int c, int bx, int by,
                           DcHistory* history, int slot, int above, int left, double* cost) {
  const ScanHeader& scan = tables_.scan();
  const int comp = scan.components[c];
  const FrameComponent& fc = tables_.frame().components[comp];
  const auto& q = tables_.quant(fc.quant);
  const std::size_t at = static_cast<std::size_t>(by) * fc.gridWide + bx;
  const int al = scan.al;
  // The largest size category for a DC difference; AC values may have one bit less, hence the
  // sizeLimit - 1 in the AC branches.
  const int sizeLimit = tables_.frame().precision == 12 ? 15 : 11;
  // Only an undecided pair is worth another try with more decisions; an early end or an unknown
  // code refuses the branch for good.
  auto fail = [](int r) { return r == kNeed ? Outcome::kNeedDecision : Outcome::kRefused; };
  // The block's coefficients, times their steps, in natural order.
  std::array<float, 64> coef{};
  bool hasDc = false;
  float energy = 0;
  std::array<std::int16_t, 64> zz;
  if (sink_) zz.fill(0);
  auto keepAc = [&](int k, int value) {
    if (sink_) zz[k] = static_cast<std::int16_t>(std::clamp(value, -32767, 32767));
  };
  // The block's coefficients as this decode leaves them, from what the
  // scans before it committed (each decode of the block starts there).
  PictureBlocks::Coefficients* values = nullptr;
  if (!blocks_.coef_.empty()) {
    values = &blocks_.scanCoef_[comp][at];
    *values = blocks_.coef_[comp][at];
  }
  auto setValue = [&](int k, int value) {
    if (values) (*values)[k] = static_cast<std::int16_t>(std::clamp(value, -32767, 32767));
  };
  // A refinement's correction bit: one more step of 1 << al away from zero.
  auto correct = [&](int k) {
    if (!values) return;
    std::int16_t& v = (*values)[k];
    // Does nothing if the bit at `al` is already set, so a repeated correction cannot add the step
    // twice. With al = 1, -4 becomes -6.
    if ((std::abs(v) >> al & 1) == 0) v = static_cast<std::int16_t>(v >= 0 ? v + (1 << al) : v - (1 << al));
  };
  auto compare = [&] {
    if (sink_) {
      BlockRecord& rec = sink_->emplace_back();
      rec.ac = zz;
      if (values) rec.coef = *values;
      rec.energy = energy;
      rec.hasDc = hasDc;
    }
    // Edges need a DC level decoded in this very scan, so AC scans and DC refinements leave the
    // history slots alone and can add only energy to the cost.
    if (!hasDc || (!history && !sink_)) return;
    // The samples along each edge, as their 1-D transform.
    std::array<float, 8> l{}, t{};
    BlockEdges e{};
    for (int v = 0; v < 8; ++v) {
      for (int u = 0; u < 8; ++u) {
        const float f = coef[v * 8 + u];
        if (f == 0) continue;
        l[v] += kEdge.first[u] * f;
        e.right[v] += kEdge.last[u] * f;
        t[u] += kEdge.first[v] * f;
        e.bottom[u] += kEdge.last[v] * f;
      }
    }
    if (sink_) {
      BlockRecord& rec = sink_->back();
      rec.left = l;
      rec.top = t;
      rec.right = e.right;
      rec.bottom = e.bottom;
    }
    if (!history) return;
    BlockEdges* slots = history->slots.data();
    // How far the samples step across the edge, as a distance.
    auto step = [](const std::array<float, 8>& near, const std::array<float, 8>& far) {
      double sum = 0;
      for (int i = 0; i < 8; ++i) {
        const double d = near[i] - far[i];
        sum += d * d;
      }
      return std::sqrt(sum);
    };
    if (cost) {
      if (left >= 0) *cost += step(l, slots[left].right);
      if (above >= 0) *cost += step(t, slots[above].bottom);
    }
    // Stored only after the comparisons, because `above` can be this same slot, still holding the
    // block from the row before.
    slots[slot] = e;
  };
  auto inRange = [&](int v, int step) {
    // Quantization can round a value past the nominal range, so one step and 16 more are let
    // through: with step 20 and limit 1024, 53 (1060) passes and 54 (1080) is refused. The product
    // is 64-bit, so it cannot overflow.
    return static_cast<std::int64_t>(std::abs(v)) * step <= limit_ + step + 16;
  };
  const bool progressive = tables_.frame().progressive;
  std::uint64_t* nz = progressive ? &blocks_.scanNonZero_[comp][at] : nullptr;
  // Taken from the committed bits, not the scan's: bits set by another try at this scan would
  // otherwise change how many correction bits are read.
  const std::uint64_t nonZeroBefore = progressive ? blocks_.nonZero_[comp][at] : 0;

  if (scan.ss == 0) {
    if (scan.ah == 0) {
      const int t = Decode(s, decisions, tables_.dc(scan.dcTable[c]));
      if (t < 0) return fail(t);
      if (t > sizeLimit) return Outcome::kRefused;
      int diff = 0;
      if (t > 0) {
        const int v = Bits(s, decisions, t);
        if (v < 0) return fail(v);
        diff = Extend(v, t);
      }
      // Predictions go by the component's place in the scan and carry over from block to block, so
      // one wrong difference shifts the DC levels after it until a restart.
      s.prediction[c] += diff;
      const int value = s.prediction[c] * (1 << al);
      if (!inRange(value, q[0])) return Outcome::kRefused;
      coef[0] = static_cast<float>(value * q[0]);
      setValue(0, value);
      hasDc = true;
    } else {
      const int b = Bit(s, decisions);
      if (b < 0) return fail(b);
      // OR on two's complement also suits negative levels, as DC values are scaled down by an
      // arithmetic shift: with al = 0, -6 becomes -5.
      if (b && values) (*values)[0] = static_cast<std::int16_t>((*values)[0] | (1 << al));
    }
    if (progressive || scan.se == 0) {
      compare();
      return Outcome::kOk;
    }
  }

  const HuffmanTable& ac = tables_.ac(scan.acTable[c]);
  const int first = scan.ss == 0 ? 1 : scan.ss;
  const int last = scan.se;
  if (!progressive) {
    for (int k = first; k <= last; ++k) {
      const int rs = Decode(s, decisions, ac);
      if (rs < 0) return fail(rs);
      const int r = rs >> 4, t = rs & 15;
      if (t == 0) {
        if (r == 0) break;
        if (r != 15 || k + 16 > 64) return Outcome::kRefused;
        // Sixteen zeros: 15 are skipped here and one by the loop's own step, so k = 1 goes on at
        // 17. From k = 48 the run just fills the block; from 49 it would pass its end.
        k += 15;
        continue;
      }
      k += r;
      if (k > 63 || t > sizeLimit - 1) return Outcome::kRefused;
      const int v = Bits(s, decisions, t);
      if (v < 0) return fail(v);
      const int value = Extend(v, t);
      if (!inRange(value, q[k])) return Outcome::kRefused;
      const int natural = kNatural[k];
      // Quantization steps are looked up by zigzag index while `coef` is in row-major order, as
      // the edge sums need it.
      coef[natural] = static_cast<float>(value * q[k]);
      keepAc(k, value);
      energy += static_cast<float>(std::abs(value) * q[k] * kEnergyWeight);
    }
    if (cost) *cost += energy;
    compare();
    return Outcome::kOk;
  }

  if (scan.ah == 0) {  // a first AC scan
    if (s.eobRun > 0) {
      --s.eobRun;
      compare();
      return Outcome::kOk;
    }
    for (int k = first; k <= last; ++k) {
      const int rs = Decode(s, decisions, ac);
      if (rs < 0) return fail(rs);
      const int r = rs >> 4, t = rs & 15;
      if (t == 0) {
        if (r == 15) {
          if (k + 16 > last + 1) return Outcome::kRefused;
          k += 15;
          continue;
        }
        std::uint32_t run = 1u << r;
        if (r > 0) {
          const int extra = Bits(s, decisions, r);
          if (extra < 0) return fail(extra);
          run += static_cast<std::uint32_t>(extra);
        }
        // The run counts this block too: r = 3 with extra bits 5 gives 8 + 5 = 13 blocks, leaving
        // 12 that read no bits in this scan.
        s.eobRun = run - 1;
        break;
      }
      k += r;
      if (k > last || t > sizeLimit - 1) return Outcome::kRefused;
      const int v = Bits(s, decisions, t);
      if (v < 0) return fail(v);
      const int value = Extend(v, t) * (1 << al);
      if (!inRange(value, q[k])) return Outcome::kRefused;
      *nz |= std::uint64_t{1} << k;
      keepAc(k, value >> al);
      setValue(k, value);
      energy += static_cast<float>(std::abs(value) * q[k]) / 8;
    }
    if (cost) *cost += energy;
    compare();
    return Outcome::kOk;
  }

  // A refinement AC scan: one correction bit for each coefficient already
  // non-zero, and new coefficients of magnitude 1 placed among the zeros.
  int k = first;
  if (s.eobRun == 0) {
    for (; k <= last; ++k) {
      const int rs = Decode(s, decisions, ac);
      if (rs < 0) return fail(rs);
      int r = rs >> 4;
      const int t = rs & 15;
      int sign = 0;
      if (t != 0) {
        if (t != 1) return Outcome::kRefused;
        // The sign comes before the correction bits of the coefficients passed on the way to the
        // new value, so it has to be read ahead of the walk below.
        sign = Bit(s, decisions);
        if (sign < 0) return fail(sign);
      } else if (r != 15) {
        std::uint32_t run = 1u << r;
        if (r > 0) {
          const int extra = Bits(s, decisions, r);
          if (extra < 0) return fail(extra);
          run += static_cast<std::uint32_t>(extra);
        }
        // Not reduced by one as in a first scan: this block still has to read its remaining
        // correction bits below, where the run is counted down.
        s.eobRun = run;
        break;
      }
      bool placed = false;
      for (; k <= last; ++k) {
        if (nonZeroBefore >> k & 1) {
          const int b = Bit(s, decisions);
          if (b < 0) return fail(b);
          if (b) correct(k);
        } else {
          // Only coefficients that were zero use up the run. With r = 2 from k = 3 and a non-zero
          // value at 4, positions 3 and 5 are skipped, 4 reads a correction bit, and the new value
          // lands at 6. For a run of 16 zeros the walk stops on the sixteenth, and the outer loop
          // steps past it.
          if (--r < 0) {
            placed = true;
            break;
          }
        }
      }
      if (t != 0) {
        if (!placed) return Outcome::kRefused;  // no zero left for the new value
        *nz |= std::uint64_t{1} << k;
        keepAc(k, 1);
        setValue(k, sign ? 1 << al : -(1 << al));
        energy += static_cast<float>(q[k] * (1 << al)) / 8;
      }
    }
  }
  if (s.eobRun > 0) {
    // Goes on from wherever k stands: after an end-of-band code in mid-band that is the rest of
    // the band, and in a block already inside a run it is the whole band.
    for (; k <= last; ++k) {
      if (nonZeroBefore >> k & 1) {
        const int b = Bit(s, decisions);
        if (b < 0) return fail(b);
        if (b) correct(k);
      }
    }
    --s.eobRun;
  }
  if (cost) *cost += energy;
  compare();
  return Outcome::kOk;
}

// On any result but kOk the history slots and the sink are put back and s.mcu has not moved, but
// bits, position, pair index and predictions in `s`, and part of `cost`, may have. To try again
// with more decisions, a caller must start from copies taken before the call.
Outcome ScanDecoder::Mcu(DecoderState& s, const PairDecisions& decisions, DcHistory* dc, double* cost) {
  const int interval = tables_.restartInterval();
  if (interval > 0 && s.mcu > 0 && s.mcu % interval == 0) {
    const auto d = bytes_.damaged;
    // The marker is checked when the next MCU is asked for, not when the interval's last one is
    // done; the end of the last interval is left to Finish.
    if (!PaddingIsOnes(s) || s.eobRun != 0) return Outcome::kRefused;
    // A pair right before the marker leaves at least its LF undecoded whether the CR is kept or
    // not, so no decision could help.
    if (s.pair < bytes_.pairs.size() && bytes_.pairs[s.pair] == s.pos) return Outcome::kRefused;
    if (s.pos + 1 >= bytes_.end || d[s.pos] != 0xFF || d[s.pos + 1] != 0xD0 + s.nextRestart) {
      return Outcome::kRefused;
    }
    s.pos += 2;
    s.bitCount = 0;
    s.prediction = {};
    s.nextRestart = (s.nextRestart + 1) & 7;
  }
  const ScanHeader& scan = tables_.scan();
  const Frame& frame = tables_.frame();
  const std::size_t sinkSize = sink_ ? sink_->size() : 0;
  auto undoSink = [&] {
    if (sink_) sink_->resize(sinkSize);
  };
  // The slots this MCU overwrites, kept in case it is not decoded whole.
  std::array<BlockEdges, 10> saved{};
  int base = 0;
  if (scan.components.size() == 1) {
    const FrameComponent& fc = frame.components[scan.components[0]];
    // With a single component, MCUs run over the component's own blocks, without the padding that
    // fills out interleaved MCUs, hence blocksWide and not gridWide.
    const int bx = static_cast<int>(s.mcu % fc.blocksWide), by = static_cast<int>(s.mcu / fc.blocksWide);
    if (dc) saved[0] = dc->slots[bx];
    const Outcome o = Block(s, decisions, 0, bx, by, dc, bx, by > 0 ? bx : -1, bx > 0 ? bx - 1 : -1, cost);
    if (o != Outcome::kOk) {
      if (dc) dc->slots[bx] = saved[0];
      undoSink();
      return o;
    }
  } else {
    const int mx = static_cast<int>(s.mcu % frame.mcusWide), my = static_cast<int>(s.mcu / frame.mcusWide);
    base = mx * blocksPerMcu_;
    // `saved` has 10 places, the most blocks the JPEG standard allows in an interleaved MCU.
    if (dc) std::copy_n(dc->slots.begin() + base, blocksPerMcu_, saved.begin());
    int b = 0;
    for (std::size_t c = 0; c < scan.components.size(); ++c) {
      const FrameComponent& fc = frame.components[scan.components[c]];
      for (int j = 0; j < fc.v; ++j) {
        for (int i = 0; i < fc.h; ++i, ++b) {
          // Neighbours: inside this MCU, or the same place in the MCU above
          // (its slot not yet overwritten) or to the left.
          const int first = b - j * fc.h - i;  // this component's first block in the MCU
          // For 4:2:0 the slots of an MCU are luma 0 to 3, then 4 and 5. Block 3 has 1 above and 2
          // to its left; block 1 looks up to slot 3 of the MCU above, and block 2 looks left to
          // slot 3 of the MCU before.
          int above = -1, left = -1;
          if (j > 0) above = base + b - fc.h;
          else if (my > 0) above = base + first + (fc.v - 1) * fc.h + i;
          if (i > 0) left = base + b - 1;
          else if (mx > 0) left = base - blocksPerMcu_ + first + j * fc.h + fc.h - 1;
          const Outcome o = Block(s, decisions, static_cast<int>(c), mx * fc.h + i, my * fc.v + j, dc, base + b,
                                  above, left, cost);
          if (o != Outcome::kOk) {
            if (dc) std::copy_n(saved.begin(), blocksPerMcu_, dc->slots.begin() + base);
            undoSink();
            return o;
          }
        }
      }
    }
  }
  ++s.mcu;
  return Outcome::kOk;
}

bool ScanDecoder::Finish(const DecoderState& s) const {
  if (s.mcu != mcus_ || !PaddingIsOnes(s) || s.eobRun != 0) return false;
  // As at a restart marker, an LF would be left over either way.
  if (s.pair < bytes_.pairs.size() && bytes_.pairs[s.pair] == s.pos) return false;
  std::size_t p = s.pos;
  // Fill bytes may stand before the marker.
  while (p < bytes_.end && bytes_.damaged[p] == 0xFF && p + 1 < bytes_.damaged.size() &&
         bytes_.damaged[p + 1] == 0xFF) {
    ++p;
  }
  // The last fill byte is passed only if the byte at `end` is itself 0xFF, which is why the loop
  // looks beyond the range. Data bytes left undecoded stop it short and make the decode fail.
  return p == bytes_.end;
}

}  // namespace quelvara::jpeg
