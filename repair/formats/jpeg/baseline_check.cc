/*
 * Steps through a JPEG's segments, keeping Huffman tables, frame components and the restart
 * interval as they come, and decodes each scan against them without rebuilding coefficients. A
 * scan relies on state left by earlier segments, so its frame and tables must precede it. The
 * first misfit ends the walk with an offset, while a kind of file not handled here returns the
 * result untouched, which reads kUnsupported.
 */
#include "repair/formats/jpeg/baseline_check.h"

#include <array>
#include <vector>

#include "repair/plain/crlf_pairs.h"

namespace quelvara::jpeg {
namespace {

// One table from a DHT segment. Codes are 1 to 16 bits long, so index 0 of the per-length arrays
// stays unused, and a maxCode of -1 marks a length without codes.
struct Huffman {
  bool defined = false;
  // Canonical decoding: for each length, the largest code and where its
  // symbols start.
  std::array<std::int32_t, 17> maxCode{};
  std::array<std::int32_t, 17> valPtr{};
  std::array<std::int32_t, 17> minCode{};
  std::array<std::uint8_t, 256> values{};
};

// The sampling factors h and v come from the frame; the table numbers dc and ac are set again by
// each scan that names the component.
struct Component {
  int id = 0, h = 1, v = 1;
  int dc = 0, ac = 0;
};

// Hands out bits from the highest down, dropping the zero stuffed after a data byte FF. at_ is
// already past the byte being used up, so at() is where a marker must stand once a scan's last bit
// is read.
class BitReader {
 public:
  BitReader(std::span<const std::uint8_t> d, std::size_t at) : d_(d), at_(at) {}
  // -1 when a marker (or the end) stands where the next bit should be.
  int Bit() {
    if (left_ == 0) {
      if (at_ >= d_.size()) return -1;
      const std::uint8_t b = d_[at_];
      if (b == 0xFF) {
        if (at_ + 1 >= d_.size() || d_[at_ + 1] != 0x00) return -1;
        at_ += 2;
      } else {
        ++at_;
      }
      byte_ = b;
      left_ = 8;
    }
    --left_;
    return (byte_ >> left_) & 1;
  }
  // Zero bits give 0 without reading. The callers ask for at most 11, so a value is never negative
  // and -1 can only mean that the data ran out.
  int Bits(int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
      const int b = Bit();
      if (b < 0) return -1;
      v = (v << 1) | b;
    }
    return v;
  }
  // The spare bits of the current byte are ones.
  bool PaddingIsOnes() const { return left_ == 0 || (byte_ & ((1u << left_) - 1)) == ((1u << left_) - 1); }
  void Align() { left_ = 0; }
  std::size_t at() const { return at_; }
  void set(std::size_t at) { at_ = at; left_ = 0; }

 private:
  std::span<const std::uint8_t> d_;
  std::size_t at_;
  std::uint8_t byte_ = 0;
  int left_ = 0;
};

// Lengthens the code bit by bit until it falls within the range of its length. Callers treat both
// negative results as faults.
int Decode(BitReader& r, const Huffman& h) {
  std::int32_t code = 0;
  for (int len = 1; len <= 16; ++len) {
    const int b = r.Bit();
    if (b < 0) return -1;
    code = (code << 1) | b;
    if (h.maxCode[len] >= 0 && code <= h.maxCode[len] && code >= h.minCode[len]) {
      return h.values[h.valPtr[len] + code - h.minCode[len]];
    }
  }
  return -2;  // no such code
}

}  // namespace

CheckResult CheckBaseline(std::span<const std::uint8_t> d, std::size_t from) {
  CheckResult result;
  std::array<Huffman, 4> dcTables, acTables;
  std::vector<Component> comps;
  int width = 0, height = 0, restartInterval = 0;
  bool frame = false;
  // The offset is exclusive and can pass d.size() by up to 2 where the data ran out, so it must
  // not be used as an index unchecked.
  auto complain = [&](std::size_t at) {
    result.check = Check::kComplaint;
    result.at = at;
    return result;
  };
  std::size_t at = 2;
  while (at + 1 < d.size()) {
    if (d[at] != 0xFF) return complain(at + 1);
    const std::uint8_t marker = d[at + 1];
    // Extra FF bytes may fill the space before a marker; moving on by one lets the second FF begin
    // it.
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0x00 || marker == 0xD8) return complain(at + 2);  // no marker here
    if (marker == 0xD9) {
      result.check = Check::kClean;
      return result;
    }
    // TEM and RSTn stand alone, with no length field to read.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    if (at + 3 >= d.size()) return complain(d.size());
    const std::size_t len = ReadBigEndian16(d.data() + at + 2);
    // The length counts its own two bytes, hence the minimum of 2. One that runs past the end is
    // blamed on the length field itself, which ends at at + 4.
    if (len < 2 || at + 2 + len > d.size()) return complain(at + 4);
    const std::uint8_t* s = d.data() + at + 4;
    const std::size_t n = len - 2;
    const std::size_t segEnd = at + 2 + len;
    if (marker == 0xC4) {  // DHT
      std::size_t i = 0;
      // One segment may hold several tables, each a class and number byte, 16 counts and then the
      // symbols.
      while (i < n) {
        if (i + 17 > n) return complain(segEnd);
        const int tc = s[i] >> 4, th = s[i] & 15;
        if (tc > 1 || th > 3) return complain(segEnd);
        Huffman h;
        h.defined = true;
        int total = 0;
        std::int32_t code = 0;
        // Codes count upwards within a length and double on passing to the next. With counts 0, 2,
        // 1, length 2 has codes 0 and 1, and length 3 starts at (0 + 2) << 1 = 4 with valPtr 2, so
        // the bits 100 decode to values[2].
        for (int l = 1; l <= 16; ++l) {
          const int count = s[i + l];
          h.valPtr[l] = total;
          h.minCode[l] = code;
          h.maxCode[l] = count ? code + count - 1 : -1;
          total += count;
          code = (code + count) << 1;
        }
        // Must come before the copy: it keeps the symbols within both the values array and the
        // segment.
        if (total > 256 || i + 17 + total > n) return complain(segEnd);
        for (int v = 0; v < total; ++v) h.values[v] = s[i + 17 + v];
        (tc ? acTables : dcTables)[th] = h;
        i += 17 + total;
      }
    } else if (marker == 0xC0 || marker == 0xC1) {  // baseline or extended, Huffman
      if (n < 6 || s[0] != 8) return result;  // 12-bit: not walked here
      height = ReadBigEndian16(s + 1);
      width = ReadBigEndian16(s + 3);
      const int nf = s[5];
      if (nf < 1 || nf > 4 || n < 6 + 3u * nf || width == 0 || height == 0) return complain(segEnd);
      comps.clear();
      for (int c = 0; c < nf; ++c) {
        Component comp;
        comp.id = s[6 + 3 * c];
        comp.h = s[7 + 3 * c] >> 4;
        comp.v = s[7 + 3 * c] & 15;
        if (comp.h < 1 || comp.h > 4 || comp.v < 1 || comp.v > 4) return complain(segEnd);
        comps.push_back(comp);
      }
      frame = true;
    } else if ((marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) ||
               marker == 0xCC) {
      return result;  // progressive, lossless, arithmetic: not walked here
    } else if (marker == 0xDD) {  // DRI
      if (n < 2) return complain(segEnd);
      restartInterval = ReadBigEndian16(s);
    } else if (marker == 0xDA) {  // SOS
      if (!frame || n < 1) return complain(segEnd);
      const int ns = s[0];
      if (ns < 1 || ns > 4 || n != 4 + 2u * ns) return complain(segEnd);
      // A sequential scan covers coefficients 0 to 63 in one pass; other settings are left as
      // unsupported.
      if (s[1 + 2 * ns] != 0 || s[2 + 2 * ns] != 63 || s[3 + 2 * ns] != 0) return result;
      std::vector<Component*> scan;
      for (int c = 0; c < ns; ++c) {
        Component* found = nullptr;
        for (Component& comp : comps) {
          if (comp.id == s[1 + 2 * c]) found = &comp;
        }
        if (!found) return complain(segEnd);
        found->dc = s[2 + 2 * c] >> 4;
        found->ac = s[2 + 2 * c] & 15;
        if (found->dc > 3 || found->ac > 3 || !dcTables[found->dc].defined || !acTables[found->ac].defined) {
          return complain(segEnd);
        }
        scan.push_back(found);
      }
      // The maxima run over the whole frame, not just this scan, since component sizes are
      // relative to them.
      int hmax = 1, vmax = 1;
      for (const Component& comp : comps) {
        hmax = std::max(hmax, comp.h);
        vmax = std::max(vmax, comp.v);
      }
      std::int64_t mcus;
      std::vector<Component*> blocks;  // one entry per block of an MCU
      // A scan of one component has one block per MCU and no blocks that only pad out an MCU. At
      // width 100 with h = hmax = 2, that is 13 blocks across, where interleaved scans have 7 MCUs
      // holding 14.
      if (ns == 1) {
        const std::int64_t cw = (static_cast<std::int64_t>(width) * scan[0]->h + hmax - 1) / hmax;
        const std::int64_t ch = (static_cast<std::int64_t>(height) * scan[0]->v + vmax - 1) / vmax;
        mcus = ((cw + 7) / 8) * ((ch + 7) / 8);
        blocks.push_back(scan[0]);
      } else {
        mcus = ((width + 8 * hmax - 1) / (8 * hmax)) * static_cast<std::int64_t>((height + 8 * vmax - 1) / (8 * vmax));
        for (Component* comp : scan) {
          for (int b = 0; b < comp->h * comp->v; ++b) blocks.push_back(comp);
        }
      }
      std::size_t data = segEnd;
      // What counts is where the scan's data starts: a scan begun before `from` is skipped whole,
      // including any part beyond it.
      if (data < from) {
        // Skip to the next marker other than RSTn.
        while (data + 1 < d.size() &&
               !(d[data] == 0xFF && d[data + 1] != 0x00 && !(d[data + 1] >= 0xD0 && d[data + 1] <= 0xD7))) {
          ++data;
        }
        at = data;
        continue;
      }
      // More MCUs than the data holds bits for is a fault found at once.
      if (mcus > static_cast<std::int64_t>(d.size() - data) * 8 + 8) return complain(d.size());
      BitReader r(d, data);
      int nextRst = 0;
      for (std::int64_t m = 0; m < mcus; ++m) {
        // Restart markers cycle from RST0 to RST7, starting afresh in each scan. No DC prediction
        // needs resetting, as the values are read only to keep in step.
        if (restartInterval > 0 && m > 0 && m % restartInterval == 0) {
          if (!r.PaddingIsOnes()) return complain(r.at());
          const std::size_t p = r.at();
          if (p + 1 >= d.size() || d[p] != 0xFF || d[p + 1] != 0xD0 + nextRst) return complain(p + 2);
          nextRst = (nextRst + 1) & 7;
          r.set(p + 2);
        }
        for (Component* comp : blocks) {
          const int t = Decode(r, dcTables[comp->dc]);
          // Bit() stops at a marker without moving, so at() still points to its FF; the 2 added
          // takes in both marker bytes.
          if (t < 0 || t > 11) return complain(r.at() + 2);
          if (r.Bits(t) < 0) return complain(r.at() + 2);
          for (int k = 1; k < 64;) {
            const int rs = Decode(r, acTables[comp->ac]);
            if (rs < 0) return complain(r.at() + 2);
            const int run = rs >> 4, size = rs & 15;
            // Size 0 with run 15 stands for 16 zeros, and with another run ends the block. From k
            // = 48 it gives 64, a block exactly full, which is allowed.
            if (size == 0) {
              if (run != 15) break;
              k += 16;
              if (k > 64) return complain(r.at() + 2);
              continue;
            }
            // The run skips zeros and the value takes the next place: from k = 1, run 3 and size 5
            // put it at 4 and leave k at 5.
            k += run;
            if (k > 63 || size > 10) return complain(r.at() + 2);
            if (r.Bits(size) < 0) return complain(r.at() + 2);
            ++k;
          }
        }
      }
      // The scan ends here: spare bits are ones and a marker follows.
      if (!r.PaddingIsOnes()) return complain(r.at());
      std::size_t p = r.at();
      if (p + 1 >= d.size() || d[p] != 0xFF || d[p + 1] == 0x00 || (d[p + 1] >= 0xD0 && d[p + 1] <= 0xD7)) {
        return complain(p + 2);
      }
      // Resume at the marker just found, not at segEnd, where the entropy-coded data begins.
      at = p;
      continue;
    }
    at = segEnd;
  }
  // The data ended without an EOI marker.
  return complain(d.size());
}

}  // namespace quelvara::jpeg
