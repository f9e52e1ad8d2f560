/*
 * Reads the payloads of restored marker segments into the state that scan decoding needs: Huffman
 * and quantisation tables, the restart interval, the frame's geometry and the current scan's
 * header. Apply picks the reader by marker, and what it stores stays until a later segment
 * replaces it, so segments must arrive in file order: a scan header is checked against the frame
 * and tables read before it. A false return means a malformed segment; a well-formed scan of a
 * kind not decoded here returns true with scanDecodable_ left false.
 */
#include "repair/formats/jpeg/jpeg_tables.h"

#include <algorithm>

namespace quelvara::jpeg {
namespace {

int Be16(const std::uint8_t* b) { return (b[0] << 8) | b[1]; }

}  // namespace

// `p` starts after the two length bytes. On false, tables read earlier from the same segment stay
// replaced.
bool JpegTables::Apply(std::uint8_t marker, std::span<const std::uint8_t> p) {
  const std::size_t n = p.size();
  if (marker == 0xC4) {  // DHT
    std::size_t i = 0;
    while (i < n) {
      if (i + 17 > n) return false;
      const int tc = p[i] >> 4, th = p[i] & 15;
      if (tc > 1 || th > 3) return false;
      HuffmanTable h;
      int total = 0;
      std::int32_t code = 0;
      for (int l = 1; l <= 16; ++l) {
        const int count = p[i + l];
        // Codes of one length are consecutive, so code + valOffset[l] indexes values. With two
        // codes of length 2 and one of length 3, the latter is code 4 with offset 2 - 4 = -2,
        // giving index 2; a maxCode of -1 marks a length without codes.
        h.valOffset[l] = total - code;
        h.maxCode[l] = count ? code + count - 1 : -1;
        total += count;
        code = (code + count) << 1;
        // More codes of a length than its bits can hold.
        if (code > (std::int32_t{1} << (l + 1))) return false;
      }
      // Must precede the copy: it bounds both the read from p and the write to values.
      if (total > 256 || i + 17 + total > n) return false;
      std::copy(p.begin() + i + 17, p.begin() + i + 17 + total, h.values.begin());
      h.defined = true;
      (tc ? ac_ : dc_)[th] = h;
      i += 17 + total;
    }
    return true;
  }
  if (marker == 0xDB) {  // DQT
    std::size_t i = 0;
    while (i < n) {
      const int pq = p[i] >> 4, tq = p[i] & 15;
      if (pq > 1 || tq > 3) return false;
      const std::size_t size = pq ? 128 : 64;
      if (i + 1 + size > n) return false;
      for (int k = 0; k < 64; ++k) {
        const int q = pq ? Be16(&p[i + 1 + 2 * k]) : p[i + 1 + k];
        // A zero step is raised to 1; entries keep the segment's order.
        quant_[tq][k] = static_cast<std::uint16_t>(std::max(q, 1));
      }
      i += 1 + size;
    }
    return true;
  }
  if (marker == 0xDD) {  // DRI
    if (n < 2) return false;
    restartInterval_ = Be16(p.data());
    return true;
  }
  if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
    return ReadFrame(marker, p);
  }
  if (marker == 0xDA) return ReadScan(p);
  // Other segments hold nothing for decoding and must not count as failures.
  return true;
}

bool JpegTables::ReadFrame(std::uint8_t marker, std::span<const std::uint8_t> p) {
  frame_ = Frame{};
  scanDecodable_ = false;
  if (p.size() < 6) return false;
  frame_.present = true;
  frame_.precision = p[0];
  frame_.height = Be16(&p[1]);
  frame_.width = Be16(&p[3]);
  const int nf = p[5];
  if (nf < 1 || nf > 4 || p.size() < 6 + 3u * nf) return false;
  for (int c = 0; c < nf; ++c) {
    FrameComponent comp;
    comp.id = p[6 + 3 * c];
    comp.h = p[7 + 3 * c] >> 4;
    comp.v = p[7 + 3 * c] & 15;
    comp.quant = p[8 + 3 * c];
    if (comp.h < 1 || comp.h > 4 || comp.v < 1 || comp.v > 4 || comp.quant > 3) return false;
    frame_.hmax = std::max(frame_.hmax, comp.h);
    frame_.vmax = std::max(frame_.vmax, comp.v);
    frame_.components.push_back(comp);
  }
  // Baseline, extended and progressive, Huffman-coded; a height of 0 (set
  // later by a DNL marker) is not walked.
  frame_.progressive = marker == 0xC2;
  frame_.decodable = (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) &&
                     (frame_.precision == 8 || frame_.precision == 12) && frame_.width > 0 &&
                     frame_.height > 0;
  // Needs the final hmax and vmax, hence a second loop over the components. Width 100 with hmax 2
  // gives 7 MCUs; a component with h = 2 has 13 blocks across its samples but a grid of 14, padded
  // to whole MCUs.
  frame_.mcusWide = (frame_.width + 8 * frame_.hmax - 1) / (8 * frame_.hmax);
  frame_.mcusHigh = (frame_.height + 8 * frame_.vmax - 1) / (8 * frame_.vmax);
  for (FrameComponent& comp : frame_.components) {
    const int cw = (frame_.width * comp.h + frame_.hmax - 1) / frame_.hmax;
    const int ch = (frame_.height * comp.v + frame_.vmax - 1) / frame_.vmax;
    comp.blocksWide = (cw + 7) / 8;
    comp.blocksHigh = (ch + 7) / 8;
    comp.gridWide = frame_.mcusWide * comp.h;
    comp.gridHigh = frame_.mcusHigh * comp.v;
  }
  return true;
}

bool JpegTables::ReadScan(std::span<const std::uint8_t> p) {
  scan_ = ScanHeader{};
  scanDecodable_ = false;
  if (p.empty()) return false;
  const int ns = p[0];
  if (ns < 1 || ns > 4 || p.size() != 4 + 2u * ns) return false;
  for (int c = 0; c < ns; ++c) {
    int index = -1;
    for (std::size_t f = 0; f < frame_.components.size(); ++f) {
      if (frame_.components[f].id == p[1 + 2 * c]) index = static_cast<int>(f);
    }
    // Also the way out for a scan before any frame, when there are no components to match.
    if (index < 0) return false;
    scan_.components.push_back(index);
    scan_.dcTable.push_back(p[2 + 2 * c] >> 4);
    scan_.acTable.push_back(p[2 + 2 * c] & 15);
  }
  scan_.ss = p[1 + 2 * ns];
  scan_.se = p[2 + 2 * ns];
  scan_.ah = p[3 + 2 * ns] >> 4;
  scan_.al = p[3 + 2 * ns] & 15;
  if (!frame_.decodable) return true;
  bool ok = true;
  int blocks = 0;
  for (int c = 0; c < ns; ++c) {
    const FrameComponent& comp = frame_.components[scan_.components[c]];
    blocks += comp.h * comp.v;
    const int dc = scan_.dcTable[c], ac = scan_.acTable[c];
    // Refining DC scans (ah above 0) read no Huffman codes, so they need no table.
    const bool needDc = scan_.ss == 0 && scan_.ah == 0;
    const bool needAc = scan_.se > 0;
    if (needDc && (dc > 3 || !dc_[dc].defined)) ok = false;
    if (needAc && (ac > 3 || !ac_[ac].defined)) ok = false;
  }
  // The limit of 10 blocks per MCU holds only for interleaved scans.
  if (ns > 1 && blocks > 10) ok = false;
  const int maxAl = frame_.precision == 8 ? 10 : 13;
  if (frame_.progressive) {
    // A progressive scan carries either DC alone or a band of AC values of a single component.
    if (scan_.ss == 0 ? scan_.se != 0 : (scan_.se < scan_.ss || scan_.se > 63 || ns != 1)) ok = false;
    // A refinement adds exactly one bit: ah 2 with al 1 passes, ah 3 with al 1 does not.
    if (scan_.ah > maxAl || scan_.al > maxAl || (scan_.ah != 0 && scan_.ah != scan_.al + 1)) ok = false;
  } else if (scan_.ss != 0 || scan_.se != 63 || scan_.ah != 0 || scan_.al != 0) {
    ok = false;
  }
  scanDecodable_ = ok;
  return true;
}

// A scan of one component is not interleaved: its MCU is one block and the padding blocks are
// absent, so the 13-block row above counts 13, not 14. Call only after ReadScan has accepted a
// header.
std::int64_t JpegTables::ScanMcus() const {
  if (scan_.components.size() == 1) {
    const FrameComponent& comp = frame_.components[scan_.components[0]];
    return static_cast<std::int64_t>(comp.blocksWide) * comp.blocksHigh;
  }
  return static_cast<std::int64_t>(frame_.mcusWide) * frame_.mcusHigh;
}

}  // namespace quelvara::jpeg
