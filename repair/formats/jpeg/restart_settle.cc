#include "repair/formats/jpeg/restart_settle.h"

#include "repair/formats/jpeg/block_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "repair/restoration/restore_control.h"

namespace quelvara::jpeg {
namespace {

// The price of each kept CR, in the units of the cost (the negative log of
// how likely the blocks are under what the plain decode shows): about the
// log of how much rarer a genuine CR LF is than an LF given a CR.
constexpr double kKeepPrice = 3;
// How much more than the best every placement that differs on a pair must
// cost for the ranking to count as deciding it.
constexpr double kMargin = 6;
// Levels enumerated past the first with a placement that decodes exactly,
// and the most CRs kept in one interval that are looked for.
constexpr int kLevelsPast = 1;
constexpr int kMaxLevel = 6;
// Work per interval: so many decodes of the whole interval, plus a base in
// blocks; branches waiting for the next level, placements kept.
constexpr std::int64_t kWorkPerInterval = 64;
constexpr std::int64_t kWorkBase = 8192;
constexpr std::size_t kMaxFrontier = 4096;
constexpr std::size_t kMaxLeaves = 256;
// Placements ranked per interval (the fewest kept first).
constexpr std::size_t kMaxRanked = 256;
// Intervals of more blocks than this are left to the other searches.
constexpr std::int64_t kMaxIntervalBlocks = std::int64_t{1} << 16;
// Counts given above this are not combined across intervals.
constexpr std::int64_t kMaxWanted = 1024;
constexpr int kAll = std::numeric_limits<int>::max();

struct Interval {
  std::int64_t firstMcu = 0, endMcu = 0;
  std::size_t end = 0;  // its marker, or the scan's end
  std::size_t firstPair = 0, endPair = 0;
  // The placements that decode it exactly (per pair of the interval), the
  // fewest kept first, and how many each keeps.
  std::vector<std::vector<std::uint8_t>> exact;
  std::vector<int> kept;
  // Every placement keeping this many CRs or fewer was enumerated; the
  // most kept CRs looked for, and whether the allowance cut it short.
  int completeTo = -1;
  int deepest = -1;
  bool cut = false;
  // Ranking: the cost of the first exact.size() placements (infinite where
  // not ranked), and the one chosen.
  std::vector<double> score;
  std::size_t chosen = 0;
  int minKept() const { return kept.empty() ? -1 : kept.front(); }
};

// The interval decoded with no CR kept: where it stands at the start of
// each MCU it reached (and after the last), its blocks.
struct PlainWay {
  std::vector<DecoderState> states;
  std::vector<BlockRecord> recs;
  bool exact = false;
};

// The same bit of the input at the same MCU, read the same way from there
// (the DC predictions aside).
bool SameStand(const DecoderState& a, const DecoderState& b) {
  if (a.pos != b.pos || a.pair != b.pair || a.bitCount != b.bitCount || a.eobRun != b.eobRun || a.mcu != b.mcu ||
      a.nextRestart != b.nextRestart) {
    return false;
  }
  const std::uint32_t mask = (1u << a.bitCount) - 1;
  return (a.bits & mask) == (b.bits & mask);
}

struct Branch {
  DecoderState s;
  std::vector<std::uint8_t> keep;
  int kept = 0;
};

class RestartSettler {
 public:
  RestartSettler(const JpegTables& tables, PictureBlocks& blocks, const ScanBytes& bytes, std::int64_t& work)
      : dec_(tables, blocks, bytes), bytes_(bytes), work_(work) {
    bpm_ = dec_.blocksPerMcu();
    mcus_ = dec_.mcus();
    interval_ = tables.restartInterval();
    const ScanHeader& scan = tables.scan();
    const Frame& f = tables.frame();
    layout_ = BlockLayouts(tables, wide_);
    wide_ = std::max(wide_, 1);
    // A DC step of one moves the first element of each edge's transform
    // by this much.
    for (std::size_t c = 0; c < scan.components.size() && c < dcStep_.size(); ++c) {
      const FrameComponent& fc = f.components[scan.components[c]];
      dcStep_[c] = static_cast<float>(tables.quant(fc.quant)[0] * (1 << scan.al) / std::sqrt(2.0));
    }
    model_ = BlockModel(std::max(1, scan.ss), scan.se);
    refinement_ = scan.ah > 0;
  }

  bool Run(std::int64_t wanted, ScanChoices& out);

 private:
  bool FindIntervals();
  DecoderState StartOf(std::size_t i) const;
  bool EndsExactly(std::size_t i, const DecoderState& s) const;
  // Enumerates the placements that decode interval i exactly, level by
  // level from the fewest kept CRs, to `past` levels past the first level
  // with one. With `forced`, only placements that keep every CR it keeps
  // and at most `past` more are looked for, and added to those found
  // before. False when the work allowance ran out.
  bool Enumerate(std::size_t i, int past, const PlainWay& plain, const std::vector<std::uint8_t>* forced = nullptr);
  void DecodePlain(std::size_t i, PlainWay& plain);
  // Decodes interval i with `keep`, its blocks' records into `recs`; true
  // when it decodes exactly.
  bool Decode(std::size_t i, std::span<const std::uint8_t> keep, std::vector<BlockRecord>& recs);
  // The same, from where the plain way reads the first kept CR, its blocks
  // before that taken from `plain`.
  // With `meet`, where it meets the plain way after its last kept CR (and
  // the plain way decodes the interval exactly) the rest is the plain
  // way's blocks, their DC levels moved (a DC value moved out of range is
  // not looked for).
  bool Decode(std::size_t i, std::span<const std::uint8_t> keep, const PlainWay& plain,
              std::vector<BlockRecord>& recs, bool meet);
  // The record of block b of MCU m: the candidate's, the chosen ones
  // before it, or the next intervals' likeliest; null where none is held.
  const BlockRecord* At(std::int64_t m, int b) const;
  double Cost(std::size_t i) const;
  // Decodes the next intervals' likeliest placements on to MCU `to`.
  void LookAhead(std::size_t i, std::int64_t to);
  // False when no placement decodes exactly.
  bool Rank(std::size_t i);
  // With a count given: the placement of each interval that meets it at
  // the least cost, and which placements take part in some combination
  // that meets it. False when none does.
  bool MeetCount(std::int64_t wanted, std::vector<std::vector<std::uint8_t>>& feasible);
  void Account(std::int64_t wanted, const std::vector<std::vector<std::uint8_t>>& feasible, ScanChoices& out);

  ScanDecoder dec_;
  ScanBytes bytes_;
  std::int64_t& work_;
  int bpm_ = 1, wide_ = 1, interval_ = 0;
  std::int64_t mcus_ = 0;
  std::vector<BlockLayout> layout_;
  BlockModel model_;
  std::array<float, 4> dcStep_{};
  bool refinement_ = false;
  std::vector<Interval> intervals_;

  // While ranking interval `cur_`: its candidate's records, the chosen
  // records of the MCUs [histFirst_, its first MCU), and the likeliest
  // records of the intervals after it.
  std::size_t cur_ = 0;
  const std::vector<BlockRecord>* candidate_ = nullptr;
  std::vector<BlockRecord> hist_;
  std::int64_t histFirst_ = 0;
  std::deque<std::pair<std::size_t, std::vector<BlockRecord>>> ahead_;
};

bool RestartSettler::FindIntervals() {
  if (interval_ <= 0 || mcus_ <= interval_) return false;
  if (static_cast<std::int64_t>(interval_) * bpm_ > kMaxIntervalBlocks) return false;
  const std::int64_t n = (mcus_ + interval_ - 1) / interval_;
  const auto d = bytes_.damaged;
  std::vector<std::size_t> markers;
  for (std::size_t p = bytes_.start; p + 1 < bytes_.end; ++p) {
    if (d[p] != 0xFF) continue;
    const std::uint8_t x = d[p + 1];
    if (x >= 0xD0 && x <= 0xD7) {
      if (x != 0xD0 + (markers.size() & 7)) return false;
      markers.push_back(p);
    }
    ++p;  // FF 00, or the marker's second byte
  }
  if (static_cast<std::int64_t>(markers.size()) != n - 1) return false;
  intervals_.resize(static_cast<std::size_t>(n));
  const auto pairs = bytes_.pairs;
  for (std::size_t i = 0; i < intervals_.size(); ++i) {
    Interval& iv = intervals_[i];
    iv.firstMcu = static_cast<std::int64_t>(i) * interval_;
    iv.endMcu = std::min(mcus_, iv.firstMcu + interval_);
    iv.end = i + 1 < intervals_.size() ? markers[i] : bytes_.end;
    const std::size_t from = i == 0 ? bytes_.start : markers[i - 1] + 2;
    iv.firstPair = static_cast<std::size_t>(std::lower_bound(pairs.begin(), pairs.end(), from) - pairs.begin());
    iv.endPair = static_cast<std::size_t>(std::lower_bound(pairs.begin(), pairs.end(), iv.end) - pairs.begin());
  }
  return true;
}

// Standing at the marker before the interval, as the end of the one
// before leaves the decoder when it ends exactly.
DecoderState RestartSettler::StartOf(std::size_t i) const {
  if (i == 0) return dec_.Start();
  DecoderState s;
  s.pos = intervals_[i - 1].end;
  s.pair = intervals_[i].firstPair;
  s.mcu = intervals_[i].firstMcu;
  s.nextRestart = static_cast<int>((i - 1) & 7);
  return s;
}

bool RestartSettler::EndsExactly(std::size_t i, const DecoderState& s) const {
  const Interval& iv = intervals_[i];
  if (i + 1 == intervals_.size()) return dec_.Finish(s);
  const std::uint32_t mask = (1u << s.bitCount) - 1;
  return s.mcu == iv.endMcu && s.eobRun == 0 && (s.bits & mask) == mask && s.pos == iv.end;
}

void RestartSettler::DecodePlain(std::size_t i, PlainWay& plain) {
  const Interval& iv = intervals_[i];
  const std::vector<std::uint8_t> zeros(iv.endPair - iv.firstPair, 0);
  plain.states.clear();
  plain.recs.clear();
  dec_.SetSink(&plain.recs);
  DecoderState s = StartOf(i);
  plain.states.push_back(s);
  while (s.mcu < iv.endMcu) {
    work_ -= bpm_;
    if (dec_.Mcu(s, PairDecisions{zeros, iv.firstPair}, nullptr, nullptr) != Outcome::kOk) break;
    plain.states.push_back(s);
  }
  dec_.SetSink(nullptr);
  plain.exact = s.mcu == iv.endMcu && EndsExactly(i, s);
}

bool RestartSettler::Enumerate(std::size_t i, int past, const PlainWay& plain, const std::vector<std::uint8_t>* forced) {
  Interval& iv = intervals_[i];
  int forcedKept = 0;
  if (forced) {
    for (const std::uint8_t k : *forced) forcedKept += k;
  } else {
    iv.exact.clear();
    iv.kept.clear();
    iv.completeTo = -1;
    iv.cut = false;
  }
  const std::size_t pairs = iv.endPair - iv.firstPair;
  std::int64_t budget = kWorkPerInterval * (iv.endMcu - iv.firstMcu) * bpm_ + kWorkBase;
  std::vector<Branch> level(1);
  level[0].s = StartOf(i);
  auto found = [&](const Branch& b) {
    if (forced && std::find(iv.exact.begin(), iv.exact.end(), b.keep) != iv.exact.end()) return true;
    if (iv.exact.size() >= kMaxLeaves) return false;
    iv.exact.push_back(b.keep);
    iv.kept.push_back(b.kept);
    return true;
  };
  bool whole = true;  // false once a branch is left out
  for (int extra = 0;; ++extra) {
    iv.deepest = forcedKept + extra;
    // Every branch of this level drops each pair it reaches (but those
    // `forced` keeps); keeping it instead is a branch of the next level.
    std::vector<Branch> next;
    for (Branch& b : level) {
      for (;;) {
        if (b.s.mcu == iv.endMcu) {
          if (EndsExactly(i, b.s) && b.keep.size() == pairs && !found(b)) {
            if (!forced) iv.cut = true;  // completeTo stays below this level
            whole = false;
          }
          break;
        }
        DecoderState t = b.s;
        const Outcome o = dec_.Mcu(t, PairDecisions{b.keep, iv.firstPair}, nullptr, nullptr);
        work_ -= bpm_;
        budget -= bpm_;
        if (o == Outcome::kRefused) break;
        if (o == Outcome::kOk) {
          b.s = t;
          const std::size_t at = static_cast<std::size_t>(t.mcu - iv.firstMcu);
          if (!forced && b.kept > 0 && plain.exact && at < plain.states.size() && SameStand(t, plain.states[at])) {
            // Met the plain way, which decodes the interval exactly: from
            // here it decodes as that does, its DC levels moved by as much,
            // up to the interval's end. (A DC value moved out of range is
            // not looked for: a placement taken for exact here is decoded
            // whole before it is taken. Where the plain way is refused, it
            // may be for a DC value out of range that this one does not
            // reach, so it is decoded on.)
            std::array<int, 4> shift{};
            for (std::size_t c = 0; c < shift.size(); ++c) shift[c] = t.prediction[c] - plain.states[at].prediction[c];
            for (std::size_t j = b.keep.size(); j < pairs; ++j) {
              const auto q = std::upper_bound(plain.states.begin() + static_cast<std::ptrdiff_t>(at), plain.states.end(),
                                              iv.firstPair + j,
                                              [](std::size_t p, const DecoderState& x) { return p < x.pair; });
              Branch k;
              k.s = *(q - 1);
              for (std::size_t c = 0; c < shift.size(); ++c) k.s.prediction[c] += shift[c];
              k.keep = b.keep;
              k.keep.resize(j, 0);
              k.keep.push_back(1);
              k.kept = b.kept + 1;
              if (next.size() < kMaxFrontier) {
                next.push_back(std::move(k));
              } else {
                whole = false;
              }
            }
            if (plain.exact) {
              b.keep.resize(pairs, 0);
              if (!found(b)) whole = false;
            }
            break;
          }
        } else {
          const std::size_t j = b.keep.size();
          if (j >= pairs) break;
          if (forced && (*forced)[j]) {
            b.keep.push_back(1);
            ++b.kept;
            continue;
          }
          if (next.size() < kMaxFrontier) {
            Branch k = b;
            k.keep.push_back(1);
            ++k.kept;
            next.push_back(std::move(k));
          } else {
            whole = false;
          }
          b.keep.push_back(0);
        }
        if (budget <= 0 || work_ <= 0) {
          if (!forced) iv.cut = true;
          return work_ > 0;
        }
      }
      RestoreCheckpoint();
    }
    if (forced) {
      if (extra >= past || next.empty()) break;
    } else {
      iv.completeTo = next.empty() && whole ? kAll : whole ? extra : iv.completeTo;
      iv.cut = !whole;
      if (iv.completeTo == kAll || !whole || extra >= kMaxLevel) return true;
      if (iv.minKept() >= 0 && extra >= iv.minKept() + past) return true;
    }
    level = std::move(next);
  }
  // The placements found kept in order of how many CRs they keep.
  std::vector<std::size_t> order(iv.exact.size());
  for (std::size_t c = 0; c < order.size(); ++c) order[c] = c;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return iv.kept[a] < iv.kept[b]; });
  std::vector<std::vector<std::uint8_t>> exact;
  std::vector<int> kept;
  for (const std::size_t c : order) {
    exact.push_back(std::move(iv.exact[c]));
    kept.push_back(iv.kept[c]);
  }
  iv.exact = std::move(exact);
  iv.kept = std::move(kept);
  return true;
}

bool RestartSettler::Decode(std::size_t i, std::span<const std::uint8_t> keep, std::vector<BlockRecord>& recs) {
  const Interval& iv = intervals_[i];
  recs.clear();
  recs.reserve(static_cast<std::size_t>((iv.endMcu - iv.firstMcu) * bpm_));
  dec_.SetSink(&recs);
  DecoderState s = StartOf(i);
  bool ok = true;
  while (s.mcu < iv.endMcu) {
    work_ -= bpm_;
    if (dec_.Mcu(s, PairDecisions{keep, iv.firstPair}, nullptr, nullptr) != Outcome::kOk) {
      ok = false;
      break;
    }
  }
  dec_.SetSink(nullptr);
  return ok && EndsExactly(i, s);
}

bool RestartSettler::Decode(std::size_t i, std::span<const std::uint8_t> keep, const PlainWay& plain,
                            std::vector<BlockRecord>& recs, bool meet) {
  const Interval& iv = intervals_[i];
  const auto first = std::find(keep.begin(), keep.end(), std::uint8_t{1});
  if (first == keep.end()) {
    recs = plain.recs;
    return plain.exact;
  }
  const std::size_t pair = iv.firstPair + static_cast<std::size_t>(first - keep.begin());
  const auto q = std::upper_bound(plain.states.begin(), plain.states.end(), pair,
                                  [](std::size_t p, const DecoderState& x) { return p < x.pair; });
  if (q == plain.states.begin()) return Decode(i, keep, recs);
  DecoderState s = *(q - 1);
  const std::size_t done = static_cast<std::size_t>(s.mcu - iv.firstMcu) * static_cast<std::size_t>(bpm_);
  if (done > plain.recs.size()) return Decode(i, keep, recs);
  recs.assign(plain.recs.begin(), plain.recs.begin() + static_cast<std::ptrdiff_t>(done));
  recs.reserve(static_cast<std::size_t>((iv.endMcu - iv.firstMcu) * bpm_));
  const std::size_t last =
      iv.firstPair + static_cast<std::size_t>(keep.rend() - std::find(keep.rbegin(), keep.rend(), std::uint8_t{1}));
  dec_.SetSink(&recs);
  bool ok = true;
  while (s.mcu < iv.endMcu) {
    work_ -= bpm_;
    if (dec_.Mcu(s, PairDecisions{keep, iv.firstPair}, nullptr, nullptr) != Outcome::kOk) {
      ok = false;
      break;
    }
    const std::size_t at = static_cast<std::size_t>(s.mcu - iv.firstMcu);
    if (meet && plain.exact && s.pair >= last && at < plain.states.size() && SameStand(s, plain.states[at])) {
      dec_.SetSink(nullptr);
      std::array<float, 4> shift{};
      for (std::size_t c = 0; c < shift.size(); ++c) {
        shift[c] = static_cast<float>(s.prediction[c] - plain.states[at].prediction[c]) * dcStep_[c];
      }
      for (std::size_t r = at * static_cast<std::size_t>(bpm_); r < plain.recs.size(); ++r) {
        BlockRecord rec = plain.recs[r];
        if (rec.hasDc) {
          const float d = shift[static_cast<std::size_t>(layout_[r % static_cast<std::size_t>(bpm_)].comp)];
          rec.left[0] += d;
          rec.right[0] += d;
          rec.top[0] += d;
          rec.bottom[0] += d;
        }
        recs.push_back(rec);
      }
      return plain.exact;
    }
  }
  dec_.SetSink(nullptr);
  return ok && EndsExactly(i, s);
}

const BlockRecord* RestartSettler::At(std::int64_t m, int b) const {
  const Interval& iv = intervals_[cur_];
  if (m >= iv.firstMcu && m < iv.endMcu) {
    return &(*candidate_)[static_cast<std::size_t>((m - iv.firstMcu) * bpm_ + b)];
  }
  if (m < iv.firstMcu) {
    if (m < histFirst_) return nullptr;
    return &hist_[static_cast<std::size_t>((m - histFirst_) * bpm_ + b)];
  }
  const std::size_t j = static_cast<std::size_t>(m / interval_);
  for (const auto& [index, recs] : ahead_) {
    if (index != j) continue;
    const std::size_t at = static_cast<std::size_t>((m - intervals_[j].firstMcu) * bpm_ + b);
    return at < recs.size() ? &recs[at] : nullptr;
  }
  return nullptr;
}

double RestartSettler::Cost(std::size_t i) const {
  const Interval& iv = intervals_[i];
  double cost = 0;
  auto edge = [&](const BlockRecord& r, const std::array<float, 8>& mine, const BlockRecord* o,
                  bool right, int c) {
    if (!o || !o->hasDc || !r.hasDc) return;
    cost += model_.EdgeCost(mine, right ? o->right : o->bottom, c);
  };
  for (std::int64_t m = iv.firstMcu; m < iv.endMcu; ++m) {
    for (int b = 0; b < bpm_; ++b) {
      const BlockRecord& r = *At(m, b);
      const BlockLayout& l = layout_[static_cast<std::size_t>(b)];
      cost += model_.ValueCost(r, l.comp);
      if (l.leftInMcu >= 0) edge(r, r.left, At(m, l.leftInMcu), true, l.comp);
      else if (m % wide_ > 0) edge(r, r.left, At(m - 1, l.leftPrevMcu), true, l.comp);
      if (l.aboveInMcu >= 0) edge(r, r.top, At(m, l.aboveInMcu), false, l.comp);
      else if (m >= wide_) edge(r, r.top, At(m - wide_, l.aboveRowUp), false, l.comp);
    }
  }
  // The edges of the blocks after the interval against its own.
  for (std::int64_t m = iv.endMcu; m < std::min(mcus_, iv.endMcu + wide_); ++m) {
    for (int b = 0; b < bpm_; ++b) {
      const BlockRecord* r = At(m, b);
      if (!r) continue;
      const BlockLayout& l = layout_[static_cast<std::size_t>(b)];
      if (l.leftInMcu < 0 && m % wide_ > 0 && m - 1 < iv.endMcu) {
        edge(*r, r->left, At(m - 1, l.leftPrevMcu), true, l.comp);
      }
      if (l.aboveInMcu < 0 && m - wide_ >= iv.firstMcu && m - wide_ < iv.endMcu) {
        edge(*r, r->top, At(m - wide_, l.aboveRowUp), false, l.comp);
      }
    }
  }
  return cost;
}

void RestartSettler::LookAhead(std::size_t i, std::int64_t to) {
  while (!ahead_.empty() && ahead_.front().first <= i) ahead_.pop_front();
  std::size_t j = ahead_.empty() ? i + 1 : ahead_.back().first + 1;
  for (; j < intervals_.size() && intervals_[j].firstMcu < to; ++j) {
    std::vector<BlockRecord> recs;
    if (intervals_[j].exact.empty() || !Decode(j, intervals_[j].exact.front(), recs)) recs.clear();
    ahead_.emplace_back(j, std::move(recs));
  }
}

bool RestartSettler::Rank(std::size_t i) {
  Interval& iv = intervals_[i];
  cur_ = i;
  LookAhead(i, iv.endMcu + wide_);
  PlainWay plain;
  DecodePlain(i, plain);
  std::vector<BlockRecord> recs, best;
  double bestScore = std::numeric_limits<double>::infinity();
  for (;;) {
    iv.score.assign(iv.exact.size(), std::numeric_limits<double>::infinity());
    bestScore = std::numeric_limits<double>::infinity();
    for (std::size_t c = 0; c < iv.exact.size() && c < kMaxRanked; ++c) {
      if (!Decode(i, iv.exact[c], plain, recs, true)) continue;
      candidate_ = &recs;
      // A placement alone needs no cost beyond its price.
      iv.score[c] = (iv.exact.size() > 1 ? Cost(i) : 0) + kKeepPrice * iv.kept[c];
    }
    // The best, decoded whole to be sure of it (its DC values in range).
    for (;;) {
      const auto at = std::min_element(iv.score.begin(), iv.score.end());
      if (at == iv.score.end() || !std::isfinite(*at)) break;
      iv.chosen = static_cast<std::size_t>(at - iv.score.begin());
      if (Decode(i, iv.exact[iv.chosen], plain, best, false)) {
        bestScore = *at;
        break;
      }
      *at = std::numeric_limits<double>::infinity();
    }
    // Where the best keeps as many CRs as were looked for, one more may do
    // better still: placements that keep its CRs and one more are looked
    // for too.
    if (!std::isfinite(bestScore) || iv.kept[iv.chosen] < iv.deepest || iv.completeTo == kAll ||
        iv.deepest >= kMaxLevel) {
      break;
    }
    const std::size_t before = iv.exact.size();
    const std::vector<std::uint8_t> forced = iv.exact[iv.chosen];
    if (!Enumerate(i, 1, plain, &forced)) return false;
    if (iv.exact.size() == before) break;
  }
  candidate_ = nullptr;
  if (!std::isfinite(bestScore)) return false;
  // The chosen blocks join those before the next interval; a row of MCUs
  // of them is kept.
  hist_.insert(hist_.end(), best.begin(), best.end());
  const std::int64_t drop = std::max<std::int64_t>(0, iv.endMcu - wide_ - histFirst_);
  if (drop > 0) {
    hist_.erase(hist_.begin(), hist_.begin() + static_cast<std::ptrdiff_t>(drop * bpm_));
    histFirst_ += drop;
  }
  return true;
}

bool RestartSettler::MeetCount(std::int64_t wanted, std::vector<std::vector<std::uint8_t>>& feasible) {
  const std::size_t n = intervals_.size(), w = static_cast<std::size_t>(wanted) + 1;
  // back[i][k]: intervals i.. can keep k CRs among their exact placements.
  std::vector<std::vector<std::uint8_t>> back(n + 1, std::vector<std::uint8_t>(w, 0));
  back[n][0] = 1;
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t c = 0; c < intervals_[i].exact.size(); ++c) {
      const std::size_t k = static_cast<std::size_t>(intervals_[i].kept[c]);
      for (std::size_t a = 0; a + k < w; ++a) back[i][a + k] |= back[i + 1][a];
    }
  }
  if (!back[0][w - 1]) return false;
  // The least cost to keep k CRs in intervals ..i, over ranked placements,
  // with the choice that reached it.
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> cost(w, inf);
  cost[0] = 0;
  std::vector<std::vector<std::int32_t>> from(n, std::vector<std::int32_t>(w, -1));
  std::vector<std::uint8_t> fwd(w, 0);
  fwd[0] = 1;
  feasible.assign(n, {});
  for (std::size_t i = 0; i < n; ++i) {
    Interval& iv = intervals_[i];
    feasible[i].assign(iv.exact.size(), 0);
    std::vector<double> next(w, inf);
    std::vector<std::uint8_t> nextFwd(w, 0);
    for (std::size_t c = 0; c < iv.exact.size(); ++c) {
      const std::size_t k = static_cast<std::size_t>(iv.kept[c]);
      for (std::size_t a = 0; a + k < w; ++a) {
        if (!fwd[a]) continue;
        nextFwd[a + k] = 1;
        if (back[i + 1][w - 1 - a - k]) feasible[i][c] = 1;
        if (cost[a] + iv.score[c] < next[a + k]) {
          next[a + k] = cost[a] + iv.score[c];
          from[i][a + k] = static_cast<std::int32_t>(c);
        }
      }
    }
    cost.swap(next);
    fwd.swap(nextFwd);
  }
  if (!std::isfinite(cost[w - 1])) return false;
  std::size_t k = w - 1;
  for (std::size_t i = n; i-- > 0;) {
    const std::int32_t c = from[i][k];
    intervals_[i].chosen = static_cast<std::size_t>(c);
    k -= static_cast<std::size_t>(intervals_[i].kept[static_cast<std::size_t>(c)]);
  }
  return true;
}

// How each pair's choice went: by the checks where every placement of its
// interval that could be right agrees on it and none was left out; by the
// ranking where each that differs on it costs kMargin more than the one
// chosen; else guessed.
void RestartSettler::Account(std::int64_t wanted, const std::vector<std::vector<std::uint8_t>>& feasible,
                             ScanChoices& out) {
  out.keep.assign(bytes_.pairs.size(), 0);
  std::int64_t slack = wanted;
  for (const Interval& iv : intervals_) slack -= iv.minKept();
  for (std::size_t i = 0; i < intervals_.size(); ++i) {
    const Interval& iv = intervals_[i];
    const std::vector<std::uint8_t>& keep = iv.exact[iv.chosen];
    std::copy(keep.begin(), keep.end(), out.keep.begin() + static_cast<std::ptrdiff_t>(iv.firstPair));
    const bool whole = wanted < 0 ? iv.completeTo == kAll
                                  : iv.completeTo == kAll || iv.completeTo >= iv.minKept() + slack;
    for (std::size_t j = 0; j < keep.size(); ++j) {
      bool agree = true;
      double margin = std::numeric_limits<double>::infinity();
      for (std::size_t c = 0; c < iv.exact.size(); ++c) {
        if (wanted >= 0 && !feasible[i][c]) continue;
        if (iv.exact[c][j] == keep[j]) continue;
        agree = false;
        margin = std::min(margin, iv.score[c] - iv.score[iv.chosen]);
      }
      if (agree && whole) {
        ++out.byChecks;
      } else if (margin >= kMargin && !refinement_) {
        ++out.byRanking;
      } else {
        ++out.guessed;
      }
    }
  }
  out.decoded = true;
}

bool RestartSettler::Run(std::int64_t wanted, ScanChoices& out) {
  if (!FindIntervals()) return false;
  std::vector<BlockRecord> recs;
  for (std::size_t i = 0; i < intervals_.size(); ++i) {
    PlainWay plain;
    DecodePlain(i, plain);
    if (plain.exact) model_.Learn(plain.recs, intervals_[i].firstMcu, intervals_[i].endMcu, layout_, wide_);
    if (!Enumerate(i, kLevelsPast, plain) || intervals_[i].exact.empty()) return false;
  }
  // Where no interval decodes the plain way exactly, the likeliest
  // placements show the picture instead.
  for (std::size_t i = 0; model_.Empty() && i < intervals_.size(); ++i) {
    if (Decode(i, intervals_[i].exact.front(), recs)) {
      model_.Learn(recs, intervals_[i].firstMcu, intervals_[i].endMcu, layout_, wide_);
    }
  }
  model_.Build();
  for (std::size_t i = 0; i < intervals_.size(); ++i) {
    if (!Rank(i) || work_ <= 0) return false;
  }
  std::vector<std::vector<std::uint8_t>> feasible;
  if (wanted >= 0) {
    if (wanted > kMaxWanted) return false;
    // The ranking decoded the rest of a placement as the plain way's once
    // they met: the placements the count takes instead of the ranking's
    // are decoded whole, and one that is refused is not taken.
    std::vector<std::size_t> ranked(intervals_.size());
    for (std::size_t i = 0; i < intervals_.size(); ++i) ranked[i] = intervals_[i].chosen;
    for (bool sound = false; !sound;) {
      if (!MeetCount(wanted, feasible)) return false;
      sound = true;
      for (std::size_t i = 0; i < intervals_.size(); ++i) {
        Interval& iv = intervals_[i];
        if (iv.chosen == ranked[i] || Decode(i, iv.exact[iv.chosen], recs)) continue;
        iv.score[iv.chosen] = std::numeric_limits<double>::infinity();
        sound = false;
      }
      if (work_ <= 0) return false;
    }
  }
  Account(wanted, feasible, out);
  return true;
}

}  // namespace

bool SettleRestartIntervals(const JpegTables& tables, PictureBlocks& blocks, const ScanBytes& bytes,
                            std::int64_t wanted, std::int64_t& work, ScanChoices& out) {
  out = ScanChoices{};
  if (!tables.ScanDecodable()) return false;
  return RestartSettler(tables, blocks, bytes, work).Run(wanted, out);
}

}  // namespace quelvara::jpeg
