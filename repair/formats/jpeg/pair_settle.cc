#include "repair/formats/jpeg/pair_settle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "repair/restoration/restore_control.h"

namespace quelvara::jpeg {
namespace {

// A kept CR must make the picture smoother by this many blocks of its mean
// roughness (edge steps and AC size per block); within kMargin either side
// the choice is a guess.
constexpr double kKeepThreshold = 1;
constexpr double kMargin = 4;
// MCUs past a full row within which the kept way must meet the plain one.
constexpr std::int64_t kMeetSlack = 64;

struct Layout {
  int comp = 0;          // the scan's component index
  int aboveInMcu = -1;   // the block above in the same MCU, or -1
  int aboveBelowRow = -1;  // else the block of the MCU a row up
  int leftInMcu = -1;    // the block to the left in the same MCU, or -1
  int leftPrevMcu = -1;  // else the block of the MCU before
};

// A block's record and the shift of its DC, as the edges see it.
struct View {
  const BlockRecord* rec = nullptr;
  float shift = 0;
};

bool SameStand(const DecoderState& a, const DecoderState& b) {
  if (a.pos != b.pos || a.pair != b.pair || a.bitCount != b.bitCount || a.eobRun != b.eobRun ||
      a.mcu != b.mcu || a.nextRestart != b.nextRestart) {
    return false;
  }
  const std::uint32_t mask = (1u << a.bitCount) - 1;
  return (a.bits & mask) == (b.bits & mask);
}

class Settler {
 public:
  Settler(const JpegTables& tables, PictureBlocks& blocks, const ScanBytes& bytes, std::int64_t& work)
      : dec_(tables, blocks, bytes), n_(bytes.pairs.size()), keep_(n_, 0), work_(work) {
    bpm_ = dec_.blocksPerMcu();
    mcus_ = dec_.mcus();
    interval_ = tables.restartInterval();
    const ScanHeader& scan = tables.scan();
    const Frame& f = tables.frame();
    layout_.resize(static_cast<std::size_t>(bpm_));
    if (scan.components.size() == 1) {
      wide_ = f.components[scan.components[0]].blocksWide;
      layout_[0] = Layout{0, -1, 0, -1, 0};
    } else {
      wide_ = f.mcusWide;
      int b = 0;
      for (std::size_t c = 0; c < scan.components.size(); ++c) {
        const FrameComponent& fc = f.components[scan.components[c]];
        const int first = b;
        for (int j = 0; j < fc.v; ++j) {
          for (int i = 0; i < fc.h; ++i, ++b) {
            Layout& l = layout_[static_cast<std::size_t>(b)];
            l.comp = static_cast<int>(c);
            if (j > 0) l.aboveInMcu = b - fc.h;
            else l.aboveBelowRow = first + (fc.v - 1) * fc.h + i;
            if (i > 0) l.leftInMcu = b - 1;
            else l.leftPrevMcu = first + j * fc.h + fc.h - 1;
          }
        }
      }
    }
    for (std::size_t c = 0; c < scan.components.size() && c < shift_.size(); ++c) {
      const FrameComponent& fc = f.components[scan.components[c]];
      shift_[c] = static_cast<float>(tables.quant(fc.quant)[0] * (1 << scan.al) / std::sqrt(2.0));
    }
    wide_ = std::max(wide_, 1);
    bandFirst_ = std::max(1, scan.ss);
    bandLast_ = scan.se;
    states_.push_back(dec_.Start());
  }

  bool Run(std::int64_t wanted, ScanChoices& out);

 private:
  // Decodes the plain way on to MCU `m` (or as far as it goes).
  void Extend(std::int64_t m);
  void Truncate(std::int64_t m) {
    states_.resize(static_cast<std::size_t>(m + 1));
    recs_.resize(static_cast<std::size_t>(m * bpm_));
    dead_ = false;
  }
  std::int64_t decoded() const { return static_cast<std::int64_t>(states_.size()) - 1; }
  // The cost of the blocks of MCUs [from, to): each block's AC size and its
  // steps to the blocks left of and above it, all as `view` gives them.
  template <typename ViewOf>
  double Cost(std::int64_t from, std::int64_t to, const ViewOf& view) const;

  // How far two edges lie apart, each element in units of its mean size
  // between neighbours in the plain decode so far (a Laplacian's
  // log-likelihood, so that a DC step counts on every edge it shows on).
  double Step(const std::array<float, 8>& a, float sa, const std::array<float, 8>& b, float sb, int c) const {
    const Model& md = model_[static_cast<std::size_t>(c)];
    double sum = 0;
    for (int i = 0; i < 8; ++i) {
      const double d = static_cast<double>(a[i]) - b[i] + (i == 0 ? sa - sb : 0);
      sum += std::abs(d) * md.edge[static_cast<std::size_t>(i)];
    }
    return sum;
  }
  // Takes in the plain decode's blocks of MCU `m`.
  void Learn(std::int64_t m);

  ScanDecoder dec_;
  std::size_t n_;
  std::vector<std::uint8_t> keep_;
  std::int64_t& work_;
  int bpm_ = 1, wide_ = 1, interval_ = 0;
  std::int64_t mcus_ = 0;
  std::vector<Layout> layout_;
  std::array<float, 4> shift_{};
  // The plain way: the stand at the start of each MCU, its blocks, and the
  // running sum of their costs.
  std::vector<DecoderState> states_;
  std::vector<BlockRecord> recs_;
  // Per component of the scan, sums over the plain decode's blocks: each
  // edge element's size of step between neighbours and the edges measured;
  // per zigzag position, how many blocks hold a non-zero value there and
  // the sum of their sizes; the blocks.
  struct Stats {
    std::array<double, 8> absSum{};
    double edges = 0;
    std::array<double, 64> nonZero{}, size{};
    double blocks = 0;
  };
  std::array<Stats, 4> stats_{};
  // From them, as costs: per element of an edge step, per unit of its size;
  // per position, a zero, a non-zero value and each unit of size past 1.
  struct Model {
    std::array<double, 8> edge{};
    std::array<double, 64> zero{}, nonZero{}, unit{};
  };
  std::array<Model, 4> model_{};
  bool modelStale_ = true;
  int bandFirst_ = 1, bandLast_ = 63;
  void BuildModel();
  double CoefCost(const BlockRecord& r, int c) const {
    const Model& md = model_[static_cast<std::size_t>(c)];
    double cost = 0;
    for (int k = bandFirst_; k <= bandLast_; ++k) {
      const int v = std::abs(static_cast<int>(r.ac[static_cast<std::size_t>(k)]));
      cost += v == 0 ? md.zero[static_cast<std::size_t>(k)]
                     : md.nonZero[static_cast<std::size_t>(k)] + (v - 1) * md.unit[static_cast<std::size_t>(k)];
    }
    return cost;
  }
  bool dead_ = false;          // refused at decoded() (or not ending exactly)
  std::size_t deadPair_ = 0;   // pairs read when it was refused
};

template <typename ViewOf>
double Settler::Cost(std::int64_t from, std::int64_t to, const ViewOf& view) const {
  double cost = 0;
  for (std::int64_t m = from; m < to; ++m) {
    const bool hasLeft = m % wide_ > 0;
    const bool hasAbove = m >= wide_;
    for (int b = 0; b < bpm_; ++b) {
      const View v = view(m, b);
      const Layout& l = layout_[static_cast<std::size_t>(b)];
      cost += CoefCost(*v.rec, l.comp);
      if (!v.rec->hasDc) continue;
      View left, above;
      if (l.leftInMcu >= 0) left = view(m, l.leftInMcu);
      else if (hasLeft) left = view(m - 1, l.leftPrevMcu);
      if (l.aboveInMcu >= 0) above = view(m, l.aboveInMcu);
      else if (hasAbove) above = view(m - wide_, l.aboveBelowRow);
      if (left.rec && left.rec->hasDc) cost += Step(v.rec->left, v.shift, left.rec->right, left.shift, l.comp);
      if (above.rec && above.rec->hasDc) {
        cost += Step(v.rec->top, v.shift, above.rec->bottom, above.shift, l.comp);
      }
    }
  }
  return cost;
}

void Settler::Learn(std::int64_t m) {
  auto rec = [&](std::int64_t mm, int b) -> const BlockRecord& {
    return recs_[static_cast<std::size_t>(mm * bpm_ + b)];
  };
  for (int b = 0; b < bpm_; ++b) {
    const BlockRecord& r = rec(m, b);
    const Layout& l = layout_[static_cast<std::size_t>(b)];
    Stats& st = stats_[static_cast<std::size_t>(l.comp)];
    auto add = [&](const std::array<float, 8>& x, const std::array<float, 8>& y) {
      for (std::size_t i = 0; i < 8; ++i) st.absSum[i] += std::abs(static_cast<double>(x[i]) - y[i]);
      ++st.edges;
    };
    ++st.blocks;
    for (int k = bandFirst_; k <= bandLast_; ++k) {
      const int v = std::abs(static_cast<int>(r.ac[static_cast<std::size_t>(k)]));
      if (v == 0) continue;
      ++st.nonZero[static_cast<std::size_t>(k)];
      st.size[static_cast<std::size_t>(k)] += v;
    }
    if (!r.hasDc) continue;
    if (l.leftInMcu >= 0) add(r.left, rec(m, l.leftInMcu).right);
    else if (m % wide_ > 0) add(r.left, rec(m - 1, l.leftPrevMcu).right);
    if (l.aboveInMcu >= 0) add(r.top, rec(m, l.aboveInMcu).bottom);
    else if (m >= wide_) add(r.top, rec(m - wide_, l.aboveBelowRow).bottom);
  }
  modelStale_ = true;
}

// A Laplacian for each edge element (its cost per unit, the inverse of its
// mean size), and for each position a chance of being non-zero and a
// geometric law of the size, all with a little weight on what the plain
// decode has not shown.
void Settler::BuildModel() {
  if (!modelStale_) return;
  modelStale_ = false;
  for (std::size_t c = 0; c < 4; ++c) {
    const Stats& st = stats_[c];
    Model& md = model_[c];
    for (std::size_t i = 0; i < 8; ++i) md.edge[i] = (st.edges + 1) / (st.absSum[i] + 1);
    for (std::size_t k = 0; k < 64; ++k) {
      const double p = (st.nonZero[k] + 0.5) / (st.blocks + 1);
      const double mean = (st.size[k] + 2) / (st.nonZero[k] + 1);  // at least 1 past the smallest size
      const double r = 1 - 1 / std::max(mean, 1.0001);
      md.zero[k] = -std::log1p(-std::min(p, 0.999));
      md.nonZero[k] = -std::log(p) - std::log1p(-r) + std::log(2.0);
      md.unit[k] = -std::log(r);
    }
  }
}

void Settler::Extend(std::int64_t m) {
  m = std::min(m, mcus_);
  const PairDecisions d{keep_, 0};
  dec_.SetSink(&recs_);
  while (!dead_ && decoded() < m) {
    DecoderState s = states_.back();
    const Outcome o = dec_.Mcu(s, d, nullptr, nullptr);
    work_ -= bpm_;
    if (o != Outcome::kOk) {
      dead_ = true;
      deadPair_ = s.pair;
      break;
    }
    states_.push_back(s);
    Learn(decoded() - 1);
    if (decoded() % 4096 == 0) RestoreCheckpoint();
  }
  dec_.SetSink(nullptr);
  if (!dead_ && decoded() == mcus_ && !dec_.Finish(states_.back())) {
    dead_ = true;
    deadPair_ = states_.back().pair;
  }
}

bool Settler::Run(std::int64_t wanted, ScanChoices& out) {
  const bool debug = std::getenv("QUELVARA_JPEG_DEBUG") != nullptr;
  std::int64_t kept = 0;
  for (std::size_t j = 0; j < n_; ++j) {
    if (work_ <= 0) return false;
    if (j % 64 == 0) RestoreCheckpoint();
    // The MCU in which the plain way reads pair j.
    while (!dead_ && states_.back().pair <= j && decoded() < mcus_) Extend(decoded() + 1);
    std::int64_t mj;
    if (states_.back().pair > j) {
      const auto it = std::partition_point(states_.begin(), states_.end(),
                                           [&](const DecoderState& s) { return s.pair <= j; });
      mj = (it - states_.begin()) - 1;
    } else if (dead_ && deadPair_ > j) {
      mj = decoded();
    } else {
      return false;  // refused, or ended, before the pair: an earlier choice was wrong
    }
    const bool dropRefused = dead_ && deadPair_ == j + 1;

    // The kept way, from that MCU until it meets the plain one.
    enum class Kept { kMet, kRefused, kEnded, kLost } kept_way = Kept::kLost;
    std::size_t refusedPair = 0;
    keep_[j] = 1;
    std::vector<BlockRecord> own;
    DecoderState s = states_[static_cast<std::size_t>(mj)];
    std::int64_t m = mj;
    std::int64_t limit = mj + wide_ + kMeetSlack;
    // Past the limit the two stand out of step: both are followed through
    // the next restart marker (or to the end), where the one out of step is
    // refused unless some later choice makes up for it.
    bool outOfStep = false;
    for (;;) {
      if (m >= mcus_) {
        kept_way = dec_.Finish(s) ? Kept::kEnded : Kept::kRefused;
        refusedPair = s.pair;
        break;
      }
      dec_.SetSink(outOfStep ? nullptr : &own);
      const Outcome o = dec_.Mcu(s, PairDecisions{keep_, 0}, nullptr, nullptr);
      dec_.SetSink(nullptr);
      work_ -= bpm_;
      if (o != Outcome::kOk) {
        kept_way = Kept::kRefused;
        refusedPair = s.pair;
        break;
      }
      ++m;
      Extend(m);
      if (outOfStep) {
        if (m >= limit || work_ <= 0) break;
        continue;
      }
      if (decoded() >= m && SameStand(s, states_[static_cast<std::size_t>(m)])) {
        kept_way = Kept::kMet;
        break;
      }
      if (m > limit) {
        outOfStep = true;
        limit = interval_ > 0 ? std::min(mcus_, (m / interval_ + 1) * interval_ + 1) : mcus_;
        if (m >= limit) break;
      }
    }
    keep_[j] = 0;
    const bool keepRefused = kept_way == Kept::kRefused && refusedPair <= j + 1;

    bool keepIt = false;
    enum { kChecks, kRanking, kGuess } how = kRanking;
    double score = 0;
    if (dropRefused && keepRefused) return false;
    if (dropRefused) {
      keepIt = true;
      how = kChecks;
    } else if (keepRefused) {
      how = kChecks;
    } else if (kept_way == Kept::kMet) {
      const std::int64_t met = m;
      std::int64_t intervalEnd = mcus_;
      if (interval_ > 0) intervalEnd = std::min(mcus_, (met + interval_ - 1) / interval_ * interval_);
      std::array<float, 4> delta{};
      for (std::size_t c = 0; c < delta.size(); ++c) {
        delta[c] = static_cast<float>(s.prediction[c] - states_[static_cast<std::size_t>(met)].prediction[c]) *
                   shift_[c];
      }
      Extend(met + wide_ + 1);
      const std::int64_t end = std::min(decoded(), met + wide_ + 1);
      auto plain = [&](std::int64_t mm, int b) {
        return View{&recs_[static_cast<std::size_t>(mm * bpm_ + b)], 0};
      };
      auto kept_view = [&](std::int64_t mm, int b) {
        if (mm >= mj && mm < met) return View{&own[static_cast<std::size_t>((mm - mj) * bpm_ + b)], 0};
        const View v{&recs_[static_cast<std::size_t>(mm * bpm_ + b)], 0};
        if (mm >= met && mm < intervalEnd) return View{v.rec, delta[static_cast<std::size_t>(layout_[b].comp)]};
        return v;
      };
      BuildModel();
      const double plainCost = Cost(mj, end, plain), keptCost = Cost(mj, end, kept_view);
      score = plainCost - keptCost;
      if (debug) {
        std::fprintf(stderr, "  plain %.2f kept %.2f window %lld delta", plainCost, keptCost,
                     static_cast<long long>(end - mj));
        for (std::size_t c = 0; c < 4; ++c) {
          std::fprintf(stderr, " %d", s.prediction[c] - states_[static_cast<std::size_t>(met)].prediction[c]);
        }
        std::fprintf(stderr, "\n");
      }
      keepIt = score > kKeepThreshold;
      how = std::abs(score - kKeepThreshold) < kMargin ? kGuess : kRanking;
    } else if ((kept_way == Kept::kEnded || (outOfStep && kept_way == Kept::kLost && m >= limit)) && dead_) {
      keepIt = true;  // the kept way ends exactly, the plain one does not
    }
    if (debug) {
      std::fprintf(stderr, "pair %zu mcu %lld met %lld: way %d dropRefused %d keepRefused %d score %.2f -> %s (%d)\n", j,
                   static_cast<long long>(mj), static_cast<long long>(m - mj), static_cast<int>(kept_way), dropRefused, keepRefused, score,
                   keepIt ? "keep" : "drop", static_cast<int>(how));
    }
    (how == kChecks ? out.byChecks : how == kRanking ? out.byRanking : out.guessed) += 1;
    if (keepIt) {
      keep_[j] = 1;
      ++kept;
      Truncate(mj);
    }
  }
  Extend(mcus_);
  if (dead_ || decoded() != mcus_) return false;
  if (wanted >= 0 && kept != wanted) return false;
  out.keep = keep_;
  out.decoded = true;
  return true;
}

}  // namespace

bool SettlePairs(const JpegTables& tables, PictureBlocks& blocks, const ScanBytes& bytes, std::int64_t wanted,
                 std::int64_t& work, ScanChoices& out) {
  out = ScanChoices{};
  return Settler(tables, blocks, bytes, work).Run(wanted, out);
}

}  // namespace quelvara::jpeg
