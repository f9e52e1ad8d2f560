/*
 * Scores how likely a block's coefficients and its edges against its neighbours are, judged by
 * blocks decoded earlier. BlockLayouts says where each block's neighbours lie, Learn adds up sums
 * in stats_, Build turns them into costs in model_, and ValueCost and EdgeCost read only those.
 * Build must therefore run again after Learn for new blocks to count; lower costs mean likelier
 * blocks.
 */
#include "repair/formats/jpeg/block_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quelvara::jpeg {
namespace {

// The most one edge step may cost, and one block's values, in means.
constexpr double kEdgeCap = 40;
constexpr double kValueCap = 5;

}  // namespace

// Sets `wide` to the MCUs in a row, which for a single component are its blocks. A neighbour is
// either in the same MCU or, where that index is -1, the given block of the MCU to the left or one
// row up.
std::vector<BlockLayout> BlockLayouts(const JpegTables& tables, int& wide) {
  const ScanHeader& scan = tables.scan();
  const Frame& f = tables.frame();
  int bpm = 0;
  if (scan.components.size() == 1) {
    bpm = 1;
  } else {
    for (int c : scan.components) bpm += f.components[c].h * f.components[c].v;
  }
  std::vector<BlockLayout> layout;
  layout.resize(static_cast<std::size_t>(bpm));
  if (scan.components.size() == 1) {
    wide = f.components[scan.components[0]].blocksWide;
    layout[0] = BlockLayout{0, -1, 0, -1, 0};
  } else {
    wide = f.mcusWide;
    int b = 0;
    for (std::size_t c = 0; c < scan.components.size(); ++c) {
      const FrameComponent& fc = f.components[scan.components[c]];
      const int first = b;
      // With 2x2 sampling and first = 0, block 0 has block 2 of the MCU above and block 1 of the
      // MCU to the left; block 3 has blocks 1 and 2 of its own MCU.
      for (int j = 0; j < fc.v; ++j) {
        for (int i = 0; i < fc.h; ++i, ++b) {
          BlockLayout& l = layout[static_cast<std::size_t>(b)];
          l.comp = static_cast<int>(c);
          if (j > 0) l.aboveInMcu = b - fc.h;
          else l.aboveRowUp = first + (fc.v - 1) * fc.h + i;
          if (i > 0) l.leftInMcu = b - 1;
          else l.leftPrevMcu = first + j * fc.h + fc.h - 1;
        }
      }
    }
  }
  return layout;
}

bool BlockModel::Empty() const {
  for (const Stats& st : stats_) {
    if (st.blocks > 0) return false;
  }
  return true;
}

// `recs` must start at block 0 of firstMcu and hold every block of each MCU in order. Sums are
// added to what is there, so several stretches can be learnt in turn.
void BlockModel::Learn(const std::vector<BlockRecord>& recs, std::int64_t firstMcu, std::int64_t endMcu,
                       const std::vector<BlockLayout>& layout, int wide) {
  const int bpm = static_cast<int>(layout.size());
  auto rec = [&](std::int64_t m, int b) -> const BlockRecord& {
    return recs[static_cast<std::size_t>((m - firstMcu) * bpm + b)];
  };
  for (std::int64_t m = firstMcu; m < endMcu; ++m) {
    for (int b = 0; b < bpm; ++b) {
      const BlockRecord& r = rec(m, b);
      const BlockLayout& l = layout[static_cast<std::size_t>(b)];
      Stats& st = stats_[static_cast<std::size_t>(l.comp)];
      ++st.blocks;
      for (int k = bandFirst_; k <= bandLast_; ++k) {
        const int v = std::abs(static_cast<int>(r.ac[static_cast<std::size_t>(k)]));
        if (v == 0) continue;
        ++st.nonZero[static_cast<std::size_t>(k)];
        st.size[static_cast<std::size_t>(k)] += v;
      }
      // An edge step needs a DC on both sides; without one, a block still counts for its
      // coefficients.
      if (!r.hasDc) continue;
      auto step = [&](const std::array<float, 8>& x, const std::array<float, 8>& y, const BlockRecord& o) {
        if (!o.hasDc) return;
        for (std::size_t e = 0; e < 8; ++e) st.absSum[e] += std::abs(static_cast<double>(x[e]) - y[e]);
        ++st.edges;
      };
      // The test on m % wide keeps the first block of a row from being compared with the end of
      // the row before; neighbours before firstMcu have no record and are passed over.
      if (l.leftInMcu >= 0) step(r.left, rec(m, l.leftInMcu).right, rec(m, l.leftInMcu));
      else if (m % wide > 0 && m - 1 >= firstMcu) step(r.left, rec(m - 1, l.leftPrevMcu).right, rec(m - 1, l.leftPrevMcu));
      if (l.aboveInMcu >= 0) step(r.top, rec(m, l.aboveInMcu).bottom, rec(m, l.aboveInMcu));
      else if (m - wide >= firstMcu) step(r.top, rec(m - wide, l.aboveRowUp).bottom, rec(m - wide, l.aboveRowUp));
    }
  }
}

// A Laplacian for each edge element, and for each position a chance of
// being non-zero and a geometric law of the size, with a little weight on
// what the plain decode has not shown.
void BlockModel::Build() {
  for (std::size_t c = 0; c < 4; ++c) {
    const Stats& st = stats_[c];
    Model& md = model_[c];
    // The weight is the inverse of the mean step: 99 edges summing to 399 give 100 / 400 = 0.25
    // per unit.
    for (std::size_t e = 0; e < 8; ++e) md.edge[e] = (st.edges + 1) / (st.absSum[e] + 1);
    double mean = 0;
    for (std::size_t k = 0; k < 64; ++k) {
      // The added constants keep every logarithm finite. With nothing learnt, p is 0.5 and the
      // mean size 2, so a zero costs 0.69 and a 3 costs 2.08 + 2 * 0.69 = 3.47, sign included.
      const double p = (st.nonZero[k] + 0.5) / (st.blocks + 1);
      const double size = (st.size[k] + 2) / (st.nonZero[k] + 1);
      const double r = 1 - 1 / std::max(size, 1.0001);
      md.zero[k] = -std::log1p(-std::min(p, 0.999));
      md.nonZero[k] = -std::log(p) - std::log1p(-r) + std::log(2.0);
      md.unit[k] = -std::log(r);
      if (static_cast<int>(k) >= bandFirst_ && static_cast<int>(k) <= bandLast_) {
        // Adds up the expected cost of a block over the band, from which the cap is set.
        mean += (1 - p) * md.zero[k] + p * (md.nonZero[k] + (size - 1) * md.unit[k]);
      }
    }
    md.valueCap = kValueCap * mean + 10;
  }
}

double BlockModel::ValueCost(const BlockRecord& r, int c) const {
  const Model& md = model_[static_cast<std::size_t>(c)];
  double cost = 0;
  for (int k = bandFirst_; k <= bandLast_; ++k) {
    const std::size_t kk = static_cast<std::size_t>(k);
    const int v = std::abs(static_cast<int>(r.ac[kk]));
    cost += v == 0 ? md.zero[kk] : md.nonZero[kk] + (v - 1) * md.unit[kk];
  }
  return std::min(cost, md.valueCap);
}

// An average step costs about 1 per element, 8 in all, so the cap is reached at around five times
// that.
double BlockModel::EdgeCost(const std::array<float, 8>& a, const std::array<float, 8>& b, int c) const {
  const Model& md = model_[static_cast<std::size_t>(c)];
  double sum = 0;
  for (std::size_t e = 0; e < 8; ++e) sum += std::abs(static_cast<double>(a[e]) - b[e]) * md.edge[e];
  return std::min(sum, kEdgeCap);
}

}  // namespace quelvara::jpeg
