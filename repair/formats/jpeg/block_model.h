// What the blocks of a scan decoded the plain way show of its picture, as
// costs for weighing other decodes of the same stretch: a Laplacian for
// each element of the step between neighbouring blocks' edges (as
// scan_decoder.h measures them), and for each zigzag position a chance of
// being non-zero and a geometric law of the size, all with a little weight
// on what the blocks learnt have not shown. Each cost is the negative log
// of how likely the model makes it, capped so that one wild block does not
// outweigh the rest.
#ifndef QUELVARA_REPAIR_FORMATS_JPEG_BLOCK_MODEL_H_
#define QUELVARA_REPAIR_FORMATS_JPEG_BLOCK_MODEL_H_

#include <array>
#include <cstdint>
#include <vector>

#include "repair/formats/jpeg/jpeg_tables.h"
#include "repair/formats/jpeg/scan_decoder.h"

namespace quelvara::jpeg {

// Where each block of an MCU of the current scan finds its neighbours: in
// its own MCU, or in the MCU to the left (leftPrevMcu) or a row of MCUs up
// (aboveRowUp); -1 where not there.
struct BlockLayout {
  int comp = 0;  // the scan's component index
  int aboveInMcu = -1, aboveRowUp = -1;
  int leftInMcu = -1, leftPrevMcu = -1;
};

// The layout of the current scan's MCU, and `wide` its MCUs per row.
std::vector<BlockLayout> BlockLayouts(const JpegTables& tables, int& wide);

class BlockModel {
 public:
  BlockModel() = default;
  // AC values are weighed at zigzag positions [bandFirst, bandLast].
  BlockModel(int bandFirst, int bandLast) : bandFirst_(bandFirst), bandLast_(bandLast) {}

  // Takes in the blocks of MCUs [firstMcu, endMcu) (`recs` in MCU order)
  // and the steps between those that neighbour each other.
  void Learn(const std::vector<BlockRecord>& recs, std::int64_t firstMcu, std::int64_t endMcu,
             const std::vector<BlockLayout>& layout, int wide);
  bool Empty() const;
  // Makes the costs from what was learnt.
  void Build();
  double ValueCost(const BlockRecord& r, int comp) const;
  double EdgeCost(const std::array<float, 8>& a, const std::array<float, 8>& b, int comp) const;

 private:
  int bandFirst_ = 1, bandLast_ = 63;
  struct Stats {
    std::array<double, 8> absSum{};
    double edges = 0;
    std::array<double, 64> nonZero{}, size{};
    double blocks = 0;
  };
  std::array<Stats, 4> stats_{};
  struct Model {
    std::array<double, 8> edge{};
    std::array<double, 64> zero{}, nonZero{}, unit{};
    double valueCap = 1e300;
  };
  std::array<Model, 4> model_{};
};

}  // namespace quelvara::jpeg

#endif  // QUELVARA_REPAIR_FORMATS_JPEG_BLOCK_MODEL_H_
