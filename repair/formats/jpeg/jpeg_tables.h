// What a JPEG's header segments set up for the decoding of its scans: the
// frame (size, components, sampling, progressive or sequential), the
// quantisation and Huffman tables, the restart interval, and the current
// scan's header. The restorer feeds it each segment as it restores it.
#ifndef QUELVARA_REPAIR_FORMATS_JPEG_JPEG_TABLES_H_
#define QUELVARA_REPAIR_FORMATS_JPEG_JPEG_TABLES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quelvara::jpeg {

// A canonical Huffman table, decoded a bit at a time.
struct HuffmanTable {
  bool defined = false;
  std::array<std::int32_t, 17> maxCode{};    // largest code of each length, -1 when none
  std::array<std::int32_t, 17> valOffset{};  // values[code + valOffset[length]]
  std::array<std::uint8_t, 256> values{};
};

struct FrameComponent {
  int id = 0, h = 1, v = 1, quant = 0;
  // Blocks the component covers, and the grid padded to whole MCUs.
  int blocksWide = 0, blocksHigh = 0;
  int gridWide = 0, gridHigh = 0;
};

struct Frame {
  bool present = false;
  // A kind whose scans the walk decodes: Huffman-coded, sequential or
  // progressive, 8 or 12 bits.
  bool decodable = false;
  bool progressive = false;
  int precision = 8;
  int width = 0, height = 0;
  int hmax = 1, vmax = 1;
  int mcusWide = 0, mcusHigh = 0;
  std::vector<FrameComponent> components;
};

struct ScanHeader {
  std::vector<int> components;  // indices into Frame::components
  std::vector<int> dcTable, acTable;
  int ss = 0, se = 63, ah = 0, al = 0;
};

class JpegTables {
 public:
  // Takes the segment of `marker` whose payload (the bytes after its
  // length) is `payload`. False when it is malformed for its kind.
  bool Apply(std::uint8_t marker, std::span<const std::uint8_t> payload);

  const Frame& frame() const { return frame_; }
  const ScanHeader& scan() const { return scan_; }
  const HuffmanTable& dc(int i) const { return dc_[i]; }
  const HuffmanTable& ac(int i) const { return ac_[i]; }
  // Quantisation steps in zigzag order (1 where no table was given).
  const std::array<std::uint16_t, 64>& quant(int i) const { return quant_[i]; }
  int restartInterval() const { return restartInterval_; }
  // The current scan can be decoded by the walk (its frame is decodable,
  // its tables are defined and its parameters are legal).
  bool ScanDecodable() const { return scanDecodable_; }
  // MCUs in the current scan (blocks, for a scan of one component).
  std::int64_t ScanMcus() const;

 private:
  bool ReadFrame(std::uint8_t marker, std::span<const std::uint8_t> p);
  bool ReadScan(std::span<const std::uint8_t> p);

  Frame frame_;
  ScanHeader scan_;
  bool scanDecodable_ = false;
  std::array<HuffmanTable, 4> dc_{}, ac_{};
  std::array<std::array<std::uint16_t, 64>, 4> quant_{};
  int restartInterval_ = 0;
};

}  // namespace quelvara::jpeg

#endif  // QUELVARA_REPAIR_FORMATS_JPEG_JPEG_TABLES_H_
