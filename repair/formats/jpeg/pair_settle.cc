#include "repair/formats/jpeg/pair_settle.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdlib>

#include "repair/formats/jpeg/block_model.h"
#include "repair/formats/jpeg/progressive_rank.h"
#include "repair/restoration/restore_control.h"

namespace quelvara::jpeg {
namespace {

// A kept CR must make the picture smoother by this many blocks of its mean
// roughness (edge steps and AC size per block), and by ln(pairs /
// kThresholdPairs) more in scans of more pairs than that; within kMargin
// either side the choice is a guess. Where a CR only moves a few AC values
// of one MCU, the two ways' costs differ by a few units either way, noise
// more than evidence, and the largest such gain among the added CRs grows
// with their number (about as the log of it, for a tail that falls off
// exponentially): on noisy pictures of 0.3 to 3 MB several added CRs won by
// 2 to 3.6 at the flat threshold and were kept, while in small pictures
// genuine ones win by as little.
constexpr double kKeepThreshold = 1;
constexpr double kThresholdPairs = 100;
constexpr double kMargin = 4;
// Where the kept way met the plain one out of step, this much more per
// block compared.
constexpr double kOutOfStepPerBlock = 0.5;
// Times the search may come back to such a pair.
constexpr int kMaxBacktracks = 4;
// Times a scan's settling may go back to the choices a kept CR's MCU lay
// within the comparisons of (see Run).
constexpr int kMaxRevisits = 32;
// MCUs past a full row within which the kept way must meet the plain one.
constexpr std::int64_t kMeetSlack = 64;
// The most one edge step may cost (each element costs 1 at its mean size),
// and one block's values, in means of the plain decode's blocks.
constexpr double kEdgeCap = 40;
constexpr double kCoefCap = 5;


// A block's record and the shift of its DC, as the edges see it.
struct View {
  const BlockRecord* rec = nullptr;
  float shift = 0;
};

// Where in the input a decode stands, growing as it reads.
std::uint64_t Reached(const DecoderState& s) { return std::uint64_t{s.pos} * 8 + static_cast<unsigned>(8 - s.bitCount); }

// The same bit of the input, the same reading of it from there; at the
// same MCU unless `anyMcu`.
bool SameStand(const DecoderState& a, const DecoderState& b, bool anyMcu = false) {
  if (a.pos != b.pos || a.pair != b.pair || a.bitCount != b.bitCount || a.eobRun != b.eobRun ||
      (!anyMcu && a.mcu != b.mcu) || a.nextRestart != b.nextRestart) {
    return false;
  }
  const std::uint32_t mask = (1u << a.bitCount) - 1;
  return (a.bits & mask) == (b.bits & mask);
}

class Settler {
 public:
  Settler(const JpegTables& tables, PictureBlocks& blocks, const ScanBytes& bytes, std::int64_t& work)
      : dec_(tables, blocks, bytes), rank_(tables, blocks), n_(bytes.pairs.size()), keep_(n_, 0),
        mcuOf_(n_, 0), reach_(n_, 0), revisited_(n_, 0), work_(work) {
    bpm_ = dec_.blocksPerMcu();
    mcus_ = dec_.mcus();
    interval_ = tables.restartInterval();
    const ScanHeader& scan = tables.scan();
    const Frame& f = tables.frame();
    layout_ = BlockLayouts(tables, wide_);
    for (std::size_t c = 0; c < scan.components.size() && c < shift_.size(); ++c) {
      const FrameComponent& fc = f.components[scan.components[c]];
      shift_[c] = static_cast<float>(tables.quant(fc.quant)[0] * (1 << scan.al) / std::sqrt(2.0));
    }
    wide_ = std::max(wide_, 1);
    bandFirst_ = std::max(1, scan.ss);
    hasDc_ = scan.ss == 0 && scan.ah == 0;
    refinement_ = scan.ah > 0;
    bandLast_ = scan.se;
    states_.push_back(dec_.Start());
    keepThreshold_ = kKeepThreshold + std::max(0.0, std::log(static_cast<double>(n_) / kThresholdPairs));
  }

  bool Run(std::int64_t wanted, ScanChoices& out, PairDoubts* doubts);
  // The CRs kept so far.
  const std::vector<std::uint8_t>& keep() const { return keep_; }

 private:
  // Decodes the plain way on to MCU `m` (or as far as it goes).
  void Extend(std::int64_t m);
  // Forgets the plain way past MCU `m`, keeping (or decoding again) the
  // blocks of the row before it.
  void Truncate(std::int64_t m);
  // The plain way's block `b` of MCU `m` (held from recFirst_ on).
  const BlockRecord& Rec(std::int64_t m, int b) const {
    return recs_[static_cast<std::size_t>((m - recFirst_) * bpm_ + b)];
  }
  std::int64_t decoded() const { return static_cast<std::int64_t>(states_.size()) - 1; }
  // The cost of the blocks of MCUs [from, to): each block's steps to the
  // blocks left of and above it and, in MCUs [coefFrom, coefTo), the cost
  // of its values, all as `view` gives them.
  template <typename ViewOf>
  double Cost(std::int64_t from, std::int64_t to, const ViewOf& view, std::int64_t coefFrom,
              std::int64_t coefTo) const;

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
  // The kept way's gain by the picture (progressive_rank.h), where it
  // decoded `own` over MCUs [from, to) and the plain way the rest.
  double PictureGain(std::int64_t from, std::int64_t to, const std::vector<BlockRecord>& own) const {
    const auto plain = [&](std::int64_t m) -> const BlockRecord* {
      return m >= recFirst_ && m < decoded() ? &Rec(m, 0) : nullptr;
    };
    const auto kept = [&](std::int64_t m) -> const BlockRecord* {
      return m >= from && m < to ? &own[static_cast<std::size_t>(m - from)] : plain(m);
    };
    return rank_.Gain(from, to, plain, kept);
  }

  ScanDecoder dec_;
  ProgressiveRank rank_;
  std::size_t n_;
  std::vector<std::uint8_t> keep_;
  // Per pair: the MCU that reads it, the end of the MCUs its choice was
  // costed on (0 where not costed), and whether keeping it sent the
  // settling back once already. A pair not yet settled whose CR is in
  // keep_ (one kept later, whose earlier choices are settled again) is read
  // with it by the plain way.
  std::vector<std::int64_t> mcuOf_, reach_;
  std::vector<std::uint8_t> revisited_;
  int revisits_ = 0;
  std::int64_t& work_;
  // kKeepThreshold, raised for the scan's number of pairs.
  double keepThreshold_ = kKeepThreshold;
  int bpm_ = 1, wide_ = 1, interval_ = 0;
  std::int64_t mcus_ = 0;
  std::vector<BlockLayout> layout_;
  std::array<float, 4> shift_{};
  // The plain way: the stand at the start of each MCU, its blocks, and the
  // running sum of their costs.
  std::vector<DecoderState> states_;
  std::vector<BlockRecord> recs_;
  std::int64_t recFirst_ = 0;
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
  // The model is built anew when the blocks learnt have grown by a
  // sixteenth, so that the cost of a block's values is reused meanwhile.
  std::uint32_t modelVersion_ = 0;
  double modelBlocks_ = -1;
  // The most one block's values may cost: garbage decoded past a later
  // pair costs about as much either way, and is not what tells the two
  // ways apart.
  double coefCap_ = 1e300;
  // kCoefCap times the mean cost of the values of the plain decode's
  // blocks in a sample of the MCUs of the row before MCU `m` (or from the
  // start), under the model as it stands.
  double CoefCap(std::int64_t m) const {
    const std::int64_t from = std::max<std::int64_t>(0, m - wide_), to = std::max(m, std::min(decoded(), from + 1));
    const std::int64_t step = std::max<std::int64_t>(1, (to - from) / 32);
    double sum = 0, n = 0;
    for (std::int64_t mm = from; mm < to && mm < decoded(); mm += step) {
      for (int b = 0; b < bpm_; ++b) {
        sum += CoefCost(Rec(mm, b), layout_[static_cast<std::size_t>(b)].comp);
        ++n;
      }
    }
    return n > 0 ? kCoefCap * sum / n + 10 : 1e300;
  }
  int bandFirst_ = 1, bandLast_ = 63;
  // The scan gives DC values, whose edges show a decode out of step (in
  // scans of AC values alone, EOB runs read no bits, so that many MCUs
  // stand at the same bit).
  bool hasDc_ = true;
  bool refinement_ = false;
  void BuildModel();
  double CoefCost(const BlockRecord& r, int c) const {
    if (r.valueModel == modelVersion_) return r.valueCost;
    const Model& md = model_[static_cast<std::size_t>(c)];
    double cost = 0;
    for (int k = bandFirst_; k <= bandLast_; ++k) {
      const int v = std::abs(static_cast<int>(r.ac[static_cast<std::size_t>(k)]));
      cost += v == 0 ? md.zero[static_cast<std::size_t>(k)]
                     : md.nonZero[static_cast<std::size_t>(k)] + (v - 1) * md.unit[static_cast<std::size_t>(k)];
    }
    r.valueCost = static_cast<float>(cost);
    r.valueModel = modelVersion_;
    return cost;
  }
  bool dead_ = false;          // refused at decoded() (or not ending exactly)
  std::size_t deadPair_ = 0;   // pairs read when it was refused
};

template <typename ViewOf>
double Settler::Cost(std::int64_t from, std::int64_t to, const ViewOf& view, std::int64_t coefFrom,
                     std::int64_t coefTo) const {
  double cost = 0;
  for (std::int64_t m = from; m < to; ++m) {
    const bool coefs = m >= coefFrom && m < coefTo;
    const bool hasLeft = m % wide_ > 0;
    const bool hasAbove = m >= wide_;
    for (int b = 0; b < bpm_; ++b) {
      const View v = view(m, b);
      const BlockLayout& l = layout_[static_cast<std::size_t>(b)];
      if (coefs) cost += std::min(CoefCost(*v.rec, l.comp), coefCap_);
      if (!v.rec->hasDc) continue;
      View left, above;
      if (l.leftInMcu >= 0) left = view(m, l.leftInMcu);
      else if (hasLeft) left = view(m - 1, l.leftPrevMcu);
      if (l.aboveInMcu >= 0) above = view(m, l.aboveInMcu);
      else if (hasAbove) above = view(m - wide_, l.aboveRowUp);
      if (left.rec && left.rec->hasDc) {
        cost += std::min(Step(v.rec->left, v.shift, left.rec->right, left.shift, l.comp), kEdgeCap);
      }
      if (above.rec && above.rec->hasDc) {
        cost += std::min(Step(v.rec->top, v.shift, above.rec->bottom, above.shift, l.comp), kEdgeCap);
      }
    }
  }
  return cost;
}

void Settler::Learn(std::int64_t m) {
  auto rec = [&](std::int64_t mm, int b) -> const BlockRecord& { return Rec(mm, b); };
  for (int b = 0; b < bpm_; ++b) {
    const BlockRecord& r = rec(m, b);
    const BlockLayout& l = layout_[static_cast<std::size_t>(b)];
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
    else if (m >= wide_) add(r.top, rec(m - wide_, l.aboveRowUp).bottom);
  }
  modelStale_ = true;
}

// A Laplacian for each edge element (its cost per unit, the inverse of its
// mean size), and for each position a chance of being non-zero and a
// geometric law of the size, all with a little weight on what the plain
// decode has not shown.
void Settler::BuildModel() {
  if (!modelStale_) return;
  double blocks = 0;
  for (const Stats& st : stats_) blocks += st.blocks;
  if (modelBlocks_ >= 0 && blocks < modelBlocks_ * 17 / 16 + 64) return;
  modelStale_ = false;
  modelBlocks_ = blocks;
  ++modelVersion_;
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

void Settler::Truncate(std::int64_t m) {
  states_.resize(static_cast<std::size_t>(m + 1));
  dead_ = false;
  if (m >= recFirst_) {
    recs_.resize(static_cast<std::size_t>((m - recFirst_) * bpm_));
  } else {
    recs_.clear();
    recFirst_ = m;
  }
  // The row before it, decoded again where it was no longer held (the
  // choices before MCU m stand).
  const std::int64_t need = std::max<std::int64_t>(0, m - wide_ - 1);
  if (need >= recFirst_) return;
  std::vector<BlockRecord> again;
  dec_.SetSink(&again);
  const PairDecisions d{keep_, 0};
  for (std::int64_t mm = need; mm < recFirst_; ++mm) {
    DecoderState s = states_[static_cast<std::size_t>(mm)];
    dec_.Mcu(s, d, nullptr, nullptr);
    work_ -= bpm_;
  }
  dec_.SetSink(nullptr);
  recs_.insert(recs_.begin(), again.begin(), again.end());
  recFirst_ = need;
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
    // Only the last few rows are compared.
    const std::int64_t held = 4 * static_cast<std::int64_t>(wide_) + 4 * kMeetSlack;
    if (decoded() - recFirst_ > 2 * held) {
      const std::int64_t drop = decoded() - held - recFirst_;
      recs_.erase(recs_.begin(), recs_.begin() + static_cast<std::ptrdiff_t>(drop * bpm_));
      recFirst_ += drop;
    }
    if (decoded() % 4096 == 0) RestoreCheckpoint();
  }
  dec_.SetSink(nullptr);
  if (!dead_ && decoded() == mcus_ && !dec_.Finish(states_.back())) {
    dead_ = true;
    deadPair_ = states_.back().pair;
  }
}

bool Settler::Run(std::int64_t wanted, ScanChoices& out, PairDoubts* doubts) {
  enum How : std::uint8_t { kChecks = PairDoubts::kChecks, kRanking = PairDoubts::kRanking, kGuess = PairDoubts::kGuess };
  std::vector<std::uint8_t> hows(n_, kRanking);
  std::vector<float> margins(n_, 0);
  // Pairs whose kept way met the plain one out of step and lost: a plain
  // way out of step is refused only at the end of the scan, so when it is
  // the search comes back to the likeliest of them and keeps its CR.
  // Near the end of the scan, which way the plain decode stands out of
  // step tells which of them may have put it there: one that ends its MCUs
  // with data left counts MCUs ahead of the data, as a plain way does where
  // the kept one met it behind (lag < 0); one refused within a row of its
  // last MCU runs behind. Those come first.
  struct Candidate {
    std::size_t j;
    std::int64_t mj;
    double score;
    std::int64_t lag;
  };
  std::vector<Candidate> candidates;
  int backtracks = 0;
  auto retreat = [&](std::size_t& j) {
    const int sign = decoded() == mcus_ ? -1 : mcus_ - decoded() <= wide_ ? 1 : 0;
    std::size_t best = candidates.size();
    auto rank = [&](const Candidate& c) {
      return std::pair<bool, double>{sign != 0 && (c.lag < 0) == (sign < 0), c.score};
    };
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (candidates[i].j < j && (best == candidates.size() || rank(candidates[i]) > rank(candidates[best]))) best = i;
    }
    if (best == candidates.size() || backtracks >= kMaxBacktracks || work_ <= 0) return false;
    ++backtracks;
    const Candidate c = candidates[best];
    std::fill(keep_.begin() + static_cast<std::ptrdiff_t>(c.j), keep_.end(), 0);
    keep_[c.j] = 1;
    hows[c.j] = kRanking;
    margins[c.j] = static_cast<float>(c.score);
    Truncate(c.mj);
    std::erase_if(candidates, [&](const Candidate& x) { return x.j >= c.j; });
    j = c.j + 1;
    return true;
  };
  for (std::size_t j = 0;; ++j) {
    if (j >= n_) {
      Extend(mcus_);
      if (!dead_ && decoded() == mcus_) break;
      if (!retreat(j)) return false;
      --j;
      continue;
    }
    if (work_ <= 0) {
      return false;
    }
    if (j % 64 == 0) RestoreCheckpoint();
    // The MCU in which the plain way reads pair j.
    std::int64_t mj = -1;
    for (;;) {
      while (!dead_ && states_.back().pair <= j && decoded() < mcus_) Extend(decoded() + 1);
      if (states_.back().pair > j) {
        const auto it = std::partition_point(states_.begin(), states_.end(),
                                             [&](const DecoderState& s) { return s.pair <= j; });
        mj = (it - states_.begin()) - 1;
      } else if (dead_ && deadPair_ > j) {
        mj = decoded();
      } else {
        mj = -1;
      }
      // The plain way read this pair with its CR (kept when the settling
      // last came to it): decoded again without, from the MCU that reads it.
      if (mj < 0 || !keep_[j]) break;
      keep_[j] = 0;
      Truncate(mj);
    }
    if (mj < 0) {
      // Refused, or ended, before the pair: an earlier choice was wrong.
      if (!retreat(j)) return false;
      --j;
      continue;
    }
    mcuOf_[j] = mj;
    const bool dropRefused = dead_ && deadPair_ == j + 1;

    // The kept way, from that MCU until it meets the plain one.
    enum class Kept { kMet, kRefused, kEnded, kLost } kept_way = Kept::kLost;
    std::size_t refusedPair = 0;
    keep_[j] = 1;
    std::vector<BlockRecord> own;
    DecoderState s = states_[static_cast<std::size_t>(mj)];
    std::int64_t m = mj;
    std::int64_t lag = 0;  // MCUs the kept way stands ahead of the plain one where they met
    const std::int64_t limit = mj + wide_ + kMeetSlack;
    for (;;) {
      if (m >= mcus_) {
        kept_way = dec_.Finish(s) ? Kept::kEnded : Kept::kRefused;
        refusedPair = s.pair;
        break;
      }
      dec_.SetSink(&own);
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
      if (decoded() >= m && SameStand(s, states_[static_cast<std::size_t>(m)])) {
        kept_way = Kept::kMet;
        break;
      }
      if (interval_ == 0 && hasDc_) {
        // Met out of step: the plain way read this bit at another MCU.
        const auto at = std::partition_point(states_.begin(), states_.end(),
                                             [&](const DecoderState& x) { return Reached(x) < Reached(s); });
        if (at != states_.end() && SameStand(s, *at, true) && std::abs(m - (at - states_.begin())) <= wide_) {
          lag = m - (at - states_.begin());
          kept_way = Kept::kMet;
          break;
        }
      }
      // The plain way was refused, and the kept one has read past where.
      if (dead_ && s.pair > deadPair_) break;
      if (m > limit || work_ <= 0) break;
    }
    keep_[j] = 0;
    const bool keepRefused = kept_way == Kept::kRefused && refusedPair <= j + 1;

    bool keepIt = false;
    bool byPicture = false;  // ranked by progressive_rank.h
    How how = kRanking;
    std::int64_t reach = 0;
    double score = 0, threshold = keepThreshold_;
    // Keeps the CR where the score passes the threshold, a guess within the
    // margin; in a progressive picture's scans of AC values, once the gain
    // in the picture over MCUs [mj, to) is added.
    const auto Decide = [&](std::int64_t to) {
      if (rank_.usable()) {
        score += kPictureWeight * PictureGain(mj, to, own);
        byPicture = true;
      }
      keepIt = score > threshold;
      how = std::abs(score - threshold) < kMargin ? kGuess : kRanking;
    };
    if (dropRefused && keepRefused) {
      if (!retreat(j)) return false;
      --j;
      continue;
    }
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
        delta[c] = static_cast<float>(s.prediction[c] - states_[static_cast<std::size_t>(met - lag)].prediction[c]) *
                   shift_[c];
      }
      Extend(std::max(met, met - lag) + wide_ + 1);
      const std::int64_t end = std::min({decoded(), decoded() + lag, met + wide_ + 1, mcus_});
      auto plain = [&](std::int64_t mm, int b) {
        return View{&Rec(mm, b), 0};
      };
      auto kept_view = [&](std::int64_t mm, int b) {
        if (mm >= mj && mm < met) return View{&own[static_cast<std::size_t>((mm - mj) * bpm_ + b)], 0};
        if (mm < mj) return View{&Rec(mm, b), 0};
        const View v{&Rec(mm - lag, b), 0};
        if (mm < intervalEnd) return View{v.rec, delta[static_cast<std::size_t>(layout_[b].comp)]};
        return v;
      };
      BuildModel();
      coefCap_ = CoefCap(mj);
      double plainCost = 0, keptCost = 0;
      if (lag == 0 && delta == std::array<float, 4>{}) {
        // Only the blocks before they met differ: their values, their
        // edges, and the edges of the blocks right of and below them.
        const std::int64_t first = std::min(end, met + 1), below = std::max(first, mj + wide_),
                           last = std::min(end, met + wide_);
        plainCost = Cost(mj, first, plain, mj, met) + Cost(below, last, plain, 0, 0);
        keptCost = Cost(mj, first, kept_view, mj, met) + Cost(below, last, kept_view, 0, 0);
        reach = std::max(first, last);
      } else {
        // Out of step, the two read the same bits into different numbers
        // of MCUs, and the values are costed over those bits alone: the
        // kept way's MCUs up to where they met, the plain way's up to where
        // it read the same bit. Past there each shows the same blocks, a
        // place apart, and the MCUs one of them shows past the other's last
        // are bits the other decodes next: counting them for one way alone
        // would weigh a stretch of the picture a row or more away (where a
        // dark, noisy corner of a CMYK picture costs several times what
        // the rest does) instead of the pair.
        reach = end;
        plainCost = Cost(mj, end, plain, mj, met - lag);
        keptCost = Cost(mj, end, kept_view, mj, met);
      }
      score = plainCost - keptCost;
      // Out of step, the kept way must show it far more clearly: the two
      // then cost over unlike stretches of the rest of the scan.
      threshold = keepThreshold_ + (lag != 0 ? kOutOfStepPerBlock * static_cast<double>((end - mj) * bpm_) : 0);
      // Out of step, only a whole row past the meeting tells: where the
      // plain way was refused sooner, the kept one is not kept for it.
      if (lag != 0 && end < std::min(mcus_, met + wide_)) threshold = std::numeric_limits<double>::infinity();
      Decide(met);
    } else if (kept_way == Kept::kLost && !dead_ && m > limit) {
      // Neither met the other nor was refused: one of them stands out of
      // step (a block or more off), which shows where its rows meet the
      // rows above. Each is costed as it decoded.
      BuildModel();
      const std::int64_t end = std::min(m, decoded());
      auto plain = [&](std::int64_t mm, int b) {
        return View{&Rec(mm, b), 0};
      };
      auto kept_view = [&](std::int64_t mm, int b) {
        if (mm >= mj) return View{&own[static_cast<std::size_t>((mm - mj) * bpm_ + b)], 0};
        return View{&Rec(mm, b), 0};
      };
      coefCap_ = CoefCap(mj);
      score = Cost(mj, end, plain, mj, end) - Cost(mj, end, kept_view, mj, end);
      reach = end;
      Decide(end);
    } else {
      // Neither met the other: the one that reads further before it is
      // refused (with the pairs after this one read without their CRs).
      const std::size_t reached = kept_way == Kept::kRefused ? refusedPair : s.pair;
      keepIt = dead_ && (kept_way == Kept::kEnded || reached > deadPair_);
    }
    // A refinement scan's values alone show too little of the picture (a
    // bit per coefficient already non-zero, new ones of size 1) for their
    // ranking to count for more than a guess; with the picture it does.
    if (refinement_ && how == kRanking && !byPicture) how = kGuess;
    hows[j] = how;
    const bool costed = kept_way == Kept::kMet || (kept_way == Kept::kLost && !dead_ && m > limit);
    margins[j] = how == kChecks                           ? 0.0f
                 : !costed || !std::isfinite(threshold) ? (keepIt ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity()
                                                        : static_cast<float>(score - threshold);
    reach_[j] = costed ? reach : 0;
    if (keepIt) {
      keep_[j] = 1;
      // The plain way read this CR dropped where the choices before it were
      // costed: a genuine CR that moves the DC values or the MCUs after it
      // shows there as a step the plain way took, which an added CR kept
      // before it can smooth over, and which a genuine CR's own step can be
      // lost in. The settling goes back to the first pair whose comparison
      // reached this MCU, and settles the pairs from there again with this
      // one's CR read kept.
      std::size_t from = j;
      if (!revisited_[j] && revisits_ < kMaxRevisits) {
        for (std::size_t i = j; i-- > 0;) {
          if (mcuOf_[i] + 2 * wide_ + kMeetSlack + 1 < mj) break;
          if (reach_[i] > mj) from = i;
        }
      }
      if (from < j) {
        revisited_[j] = 1;
        ++revisits_;
        // The CRs from this one on that are read kept stay so.
        std::fill(keep_.begin() + static_cast<std::ptrdiff_t>(from), keep_.begin() + static_cast<std::ptrdiff_t>(j), 0);
        Truncate(mcuOf_[from]);
        std::erase_if(candidates, [&](const Candidate& x) { return x.j >= from; });
        j = from - 1;
        continue;
      }
      Truncate(mj);
    } else if (kept_way == Kept::kMet && lag != 0 && score > 0 && !keepRefused && std::isfinite(threshold)) {
      candidates.push_back(Candidate{j, mj, score - threshold, lag});
    }
  }
  std::int64_t kept = 0;
  for (std::size_t j = 0; j < n_; ++j) {
    kept += keep_[j];
    (hows[j] == kChecks ? out.byChecks : hows[j] == kRanking ? out.byRanking : out.guessed) += 1;
  }
  if (wanted >= 0 && kept != wanted) return false;
  out.decoded = true;
  if (doubts) {
    doubts->how = std::move(hows);
    doubts->margin = std::move(margins);
  }
  return true;
}

}  // namespace

bool SettlePairs(const JpegTables& tables, PictureBlocks& blocks, const ScanBytes& bytes, std::int64_t wanted,
                 std::int64_t& work, ScanChoices& out, PairDoubts* doubts) {
  out = ScanChoices{};
  Settler settler(tables, blocks, bytes, work);
  const bool settled = settler.Run(wanted, out, doubts);
  out.keep = settler.keep();
  return settled;
}

}  // namespace quelvara::jpeg
