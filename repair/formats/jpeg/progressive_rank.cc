/*
 * Costs two decodes of the same stretch of blocks by the samples each gives, and returns how much
 * smoother the kept one is. Gain turns each way's blocks into samples with SamplesOf, sums Break
 * over the edges and Bends over the insides, and divides the difference by a roughness unit.
 * Blocks outside the stretch are the same for both ways. The constructor must have found the scan
 * usable for the result to mean anything.
 */
#include "repair/formats/jpeg/progressive_rank.h"

#include <algorithm>
#include <cmath>

namespace quelvara::jpeg {
namespace {

// Natural (row-major) position of each coefficient in zigzag order.
constexpr std::array<std::uint8_t, 64> kNatural = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The 1-D inverse transform's weights: sample x of frequency u.
struct Basis {
  std::array<std::array<float, 8>, 8> at{};
  Basis() {
    for (int x = 0; x < 8; ++x) {
      for (int u = 0; u < 8; ++u) {
        // The two passes each weigh frequency 0 by 1/(2√2), so together by 1/8: a lone DC value of
        // 80 gives 10 in every sample.
        const double c = u == 0 ? 1 / std::sqrt(2.0) : 1.0;
        at[x][u] = static_cast<float>(c / 2 * std::cos((2 * x + 1) * u * M_PI / 16));
      }
    }
  }
};
const Basis kBasis;

// The least a mean edge is taken to cost (in samples' levels summed along
// the edge), so that a flat picture does not make every difference count.
constexpr double kUnitFloor = 2;

}  // namespace

// An early return leaves usable_ false and the steps at zero. The sizes are held to at least 1
// because SamplesOf and Gain divide by wide_.
ProgressiveRank::ProgressiveRank(const JpegTables& tables, const PictureBlocks& blocks) : blocks_(blocks) {
  const ScanHeader& scan = tables.scan();
  const Frame& f = tables.frame();
  if (!f.progressive || !blocks.holdsCoefficients() || scan.components.size() != 1 || scan.ss == 0) return;
  comp_ = scan.components[0];
  const FrameComponent& fc = f.components[comp_];
  wide_ = std::max(fc.blocksWide, 1);
  high_ = std::max(fc.blocksHigh, 1);
  gridWide_ = fc.gridWide;
  const auto& q = tables.quant(fc.quant);
  for (std::size_t k = 0; k < 64; ++k) step_[k] = q[k];
  usable_ = true;
}

ProgressiveRank::Samples ProgressiveRank::SamplesOf(std::int64_t m, const WayOf& way) const {
  const BlockRecord* rec = way(m);
  // The scan counts blocks by the component's own width, the store by its grid's: with 5 wide in a
  // grid of 6, MCU 7 is row 1, column 2, at 8.
  const std::size_t at = static_cast<std::size_t>(m / wide_) * gridWide_ + static_cast<std::size_t>(m % wide_);
  const PictureBlocks::Coefficients& c = rec ? rec->coef : blocks_.Committed(comp_, at);
  std::array<float, 64> f{};
  for (std::size_t k = 0; k < 64; ++k) {
    // Value and step are both in zigzag order; only the target is moved to row-major, so k = 2
    // lands at 8.
    if (c[k] != 0) f[kNatural[k]] = static_cast<float>(c[k]) * step_[k];
  }
  // Rows first (each row's frequencies to samples), then columns.
  std::array<float, 64> rows{};
  for (int v = 0; v < 8; ++v) {
    for (int x = 0; x < 8; ++x) {
      float sum = 0;
      for (int u = 0; u < 8; ++u) sum += kBasis.at[x][u] * f[v * 8 + u];
      rows[v * 8 + x] = sum;
    }
  }
  Samples s{};
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      float sum = 0;
      for (int v = 0; v < 8; ++v) sum += kBasis.at[y][v] * rows[v * 8 + x];
      s[y * 8 + x] = sum;
    }
  }
  return s;
}

double ProgressiveRank::Break(const Samples& a, const Samples& b, bool vertical) {
  double sum = 0;
  for (int i = 0; i < 8; ++i) {
    // The two samples either side of the edge and the next ones out.
    const auto at = [&](const Samples& s, int across) { return vertical ? s[across * 8 + i] : s[i * 8 + across]; };
    const double a6 = at(a, 6), a7 = at(a, 7), b0 = at(b, 0), b1 = at(b, 1);
    // The step across less the mean of the slopes on either side: 10, 12 | 14, 16 costs 0, while
    // 10, 10 | 14, 14 costs 4.
    sum += std::abs((b0 - a7) - ((a7 - a6) + (b1 - b0)) / 2);
  }
  return sum;
}

double ProgressiveRank::Bends(const Samples& s) {
  double sum = 0;
  for (int i = 0; i < 8; ++i) {
    for (int j = 1; j < 7; ++j) {
      sum += std::abs(s[i * 8 + j - 1] - 2 * s[i * 8 + j] + s[i * 8 + j + 1]);
      sum += std::abs(s[(j - 1) * 8 + i] - 2 * s[j * 8 + i] + s[(j + 1) * 8 + i]);
    }
  }
  // Each line of eight samples has six second differences, so this sums one mean per row and
  // column. An even ramp costs 0.
  return sum / 6;
}

double ProgressiveRank::Gain(std::int64_t from, std::int64_t to, const WayOf& plain, const WayOf& kept) const {
  const std::int64_t total = static_cast<std::int64_t>(wide_) * high_;
  from = std::clamp<std::int64_t>(from, 0, total);
  to = std::clamp<std::int64_t>(to, from, total);
  if (from == to) return 0;
  // Blocks [lo, hi): those compared and their neighbours above and below.
  const std::int64_t lo = std::max<std::int64_t>(0, from - wide_), hi = std::min(total, to + wide_);
  std::vector<Samples> shared(static_cast<std::size_t>(hi - lo));
  std::vector<std::uint8_t> done(shared.size(), 0);
  std::vector<Samples> ways[2];
  ways[0].resize(static_cast<std::size_t>(to - from));
  ways[1].resize(ways[0].size());
  for (std::int64_t m = from; m < to; ++m) {
    ways[0][static_cast<std::size_t>(m - from)] = SamplesOf(m, plain);
    ways[1][static_cast<std::size_t>(m - from)] = SamplesOf(m, kept);
  }
  // Outside the stretch both ways read the plain record, or the committed block where there is
  // none, so they are measured against the same neighbours. Each such block is transformed once,
  // when first needed.
  auto sample = [&](int w, std::int64_t m) -> const Samples& {
    if (m >= from && m < to) return ways[w][static_cast<std::size_t>(m - from)];
    const std::size_t i = static_cast<std::size_t>(m - lo);
    if (!done[i]) {
      shared[i] = SamplesOf(m, plain);
      done[i] = 1;
    }
    return shared[i];
  };
  double cost[2] = {0, 0};
  double edges = 0;
  for (std::int64_t m = from; m < to; ++m) {
    const std::int64_t x = m % wide_;
    // Left and above count only towards blocks before the stretch; an edge between two compared
    // blocks is already taken as the right or below of the earlier one, so none is summed twice.
    const bool left = x > 0 && m - 1 < from, right = x + 1 < wide_;
    const bool above = m - wide_ >= 0 && m - wide_ < from, below = m + wide_ < total;
    for (int w = 0; w < 2; ++w) {
      const Samples& s = sample(w, m);
      if (left) cost[w] += Break(sample(w, m - 1), s, false);
      if (right) cost[w] += Break(s, sample(w, m + 1), false);
      if (above) cost[w] += Break(sample(w, m - wide_), s, true);
      if (below) cost[w] += Break(s, sample(w, m + wide_), true);
    }
    edges += left + right + above + below;
    for (int w = 0; w < 2; ++w) cost[w] += Bends(sample(w, m));
  }
  // Only a picture of a single block has no edge to measure, and the division below needs one.
  if (edges == 0) return 0;
  // Costs of 60 plain and 40 kept over 10 edges give a unit of 4 and a gain of 5; over 40 edges
  // the floor of 2 holds and the gain is 10. Above 0 favours the kept way.
  const double unit = std::max(kUnitFloor, std::min(cost[0], cost[1]) / edges);
  return (cost[0] - cost[1]) / unit;
}

}  // namespace quelvara::jpeg
