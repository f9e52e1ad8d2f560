// A bit-exact Huffman decoder of one scan's entropy-coded data, taken
// straight from the damaged bytes: each CR LF pair in the data is read with
// its CR kept or dropped as a list of decisions says, and the decoder stops
// and asks when it reaches a pair not yet decided. Its state is a few
// numbers, so a search saves it at an MCU boundary and tries each decision
// from there; libjpeg-turbo cannot be resumed mid-scan like that, which is
// why this walk is written here (libjpeg still validates the whole result).
//
// It refuses what a sound encoder never writes: a code not in its table,
// more than 64 coefficients in a block (or a band overrun in a progressive
// scan), a DC or AC value outside what 8-bit (or 12-bit) samples can give,
// padding that is not 1-bits, a restart marker out of sequence or a restart
// interval that does not hold exactly its MCUs, an EOB run past the end of
// its interval, and a scan that does not end exactly at its marker.
//
// Sequential and progressive scans (spectral selection, successive
// approximation, EOB runs) are decoded; coefficients are not kept, only
// the samples along the edges of the last row of blocks (DcHistory, one
// per placement tried, for the ranking of placements by how the picture
// steps between neighbouring blocks) and, in progressive pictures, which
// coefficients are non-zero (refinement scans depend on it) and, where the
// restorer asks for them, the coefficients themselves (for the ranking of
// a scan of AC values by the picture it gives).
#ifndef QUELVARA_REPAIR_FORMATS_JPEG_SCAN_DECODER_H_
#define QUELVARA_REPAIR_FORMATS_JPEG_SCAN_DECODER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "repair/formats/jpeg/jpeg_tables.h"

namespace quelvara::jpeg {

// Where a decode stands; copied to save and resume it.
struct DecoderState {
  std::size_t pos = 0;   // next byte of the damaged input
  std::size_t pair = 0;  // index of the first pair at or after pos
  std::uint32_t bits = 0;
  int bitCount = 0;
  std::array<int, 4> prediction{};
  std::uint32_t eobRun = 0;
  std::int64_t mcu = 0;  // MCUs decoded
  int nextRestart = 0;
};

enum class Outcome { kOk, kRefused, kNeedDecision };

// The bytes of one scan: damaged[start, end), `end` at the marker after it,
// and the CR positions of its CR LF pairs.
struct ScanBytes {
  std::span<const std::uint8_t> damaged;
  std::size_t start = 0;
  std::size_t end = 0;
  std::span<const std::size_t> pairs;
};

// Which CR LF pairs keep their CR: keep[i - first] for pair i; pairs from
// first + keep.size() on are not decided yet.
struct PairDecisions {
  std::span<const std::uint8_t> keep;
  std::size_t first = 0;
};

// The samples along the right and the bottom edge of each block of the
// last row decoded, per slot, as the 1-D transform of the edge (the
// block's coefficients weighted by the basis at the edge's column or row;
// an orthogonal transform, so differences between edges measure as the
// samples' would): what the next blocks' edges are compared with.
struct BlockEdges {
  std::array<float, 8> right{}, bottom{};
};
struct DcHistory {
  std::vector<BlockEdges> slots;
};

// One block as decoded, for comparisons made after the decode: the 1-D
// transforms of its four edges (as in BlockEdges), the size of its AC
// values, and the AC values themselves in zigzag order (in a refinement
// scan, 1 where it gave a new coefficient); hasDc when the scan gave it a
// DC value (edges are zero without).
struct BlockRecord {
  std::array<float, 8> left{}, top{}, right{}, bottom{};
  std::array<std::int16_t, 64> ac{};
  // Where the picture holds its coefficients: the block's, in zigzag
  // order and in steps of its table, as this scan leaves them (what the
  // scans before it gave, with this one's values, bits and signs).
  std::array<std::int16_t, 64> coef{};
  float energy = 0;
  bool hasDc = false;
  // What a comparison made of the values, under which model of them.
  mutable float valueCost = 0;
  mutable std::uint32_t valueModel = 0;
};

// What the scans of one picture leave for the next: in a progressive
// picture, the coefficients already non-zero and, when asked for, the
// coefficients themselves (for ranking a scan's placements by the picture
// they give, progressive_rank.h).
class PictureBlocks {
 public:
  using Coefficients = std::array<std::int16_t, 64>;
  // Blocks of every component's grid; 0 when the frame is not decodable.
  static std::int64_t CountBlocks(const Frame& frame);
  explicit PictureBlocks(const Frame& frame, bool keepCoefficients = false);
  // Makes the scan's non-zero coefficients (and values) part of the picture's.
  void CommitScan(const ScanHeader& scan);
  bool holdsCoefficients() const { return !coef_.empty(); }
  // The coefficients the scans committed so far gave block `at` of the grid
  // of frame component `comp` (zigzag order, in steps of its table).
  const Coefficients& Committed(int comp, std::size_t at) const { return coef_[comp][at]; }

 private:
  friend class ScanDecoder;
  std::vector<std::vector<std::uint64_t>> nonZero_, scanNonZero_;
  std::vector<std::vector<Coefficients>> coef_, scanCoef_;
};

class ScanDecoder {
 public:
  // `tables` holds the scan's header; blocks are the picture's.
  ScanDecoder(const JpegTables& tables, PictureBlocks& blocks, const ScanBytes& bytes);

  DecoderState Start() const;
  DcHistory NewHistory() const;
  std::int64_t mcus() const { return mcus_; }
  int blocksPerMcu() const { return blocksPerMcu_; }
  // Decodes the next MCU (after the restart marker before it, if one is
  // due). Adds to `*cost` how much the blocks decoded jump from their
  // neighbours (edge steps, or in scans without DC the size of the values);
  // `dc` and `cost` may be null. When the MCU is not decoded whole, `s`
  // is left partway and `dc` as it was.
  Outcome Mcu(DecoderState& s, const PairDecisions& decisions, DcHistory* dc, double* cost);
  // After the last MCU: the padding and the marker, exactly.
  bool Finish(const DecoderState& s) const;
  // While set, each MCU decoded whole appends its blocks' records to
  // `sink`, in the order the MCU holds them.
  void SetSink(std::vector<BlockRecord>* sink) { sink_ = sink; }

 private:
  int Fetch(DecoderState& s, const PairDecisions& decisions) const;
  int Bit(DecoderState& s, const PairDecisions& decisions) const;
  int Bits(DecoderState& s, const PairDecisions& decisions, int n) const;
  int Decode(DecoderState& s, const PairDecisions& decisions, const HuffmanTable& h) const;
  bool PaddingIsOnes(const DecoderState& s) const;
  // One block of the scan's component `c`, at grid (bx, by); its DC goes
  // to slot `slot`, and is compared with the slots `above` and `left`
  // (-1 when there is none).
  Outcome Block(DecoderState& s, const PairDecisions& decisions, int c, int bx, int by, DcHistory* dc,
                int slot, int above, int left, double* cost);

  const JpegTables& tables_;
  PictureBlocks& blocks_;
  ScanBytes bytes_;
  std::int64_t mcus_ = 0;
  int blocksPerMcu_ = 1;
  int limit_ = 1024;  // largest |coefficient| times its step
  std::vector<BlockRecord>* sink_ = nullptr;
};

}  // namespace quelvara::jpeg

#endif  // QUELVARA_REPAIR_FORMATS_JPEG_SCAN_DECODER_H_
