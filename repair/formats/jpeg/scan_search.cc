#include "repair/formats/jpeg/scan_search.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "repair/formats/jpeg/pair_settle.h"
#include "repair/formats/jpeg/restart_settle.h"
#include "repair/restoration/restore_control.h"

namespace quelvara::jpeg {
namespace {

// Placements carried through the scan.
constexpr std::size_t kBeam = 16;
// Choices back to which branches dropped for their cost are kept (so many
// per choice), and how many times the search may go back to them.
constexpr std::size_t kReserveLevels = 256;
constexpr std::size_t kReservePerLevel = 4;
// The reserve's branches each hold a row of block edges: in all, at most
// this many bytes of them (a wide picture keeps fewer choices). Nothing is
// set aside beforehand; the reserve grows to this as branches are dropped.
constexpr std::size_t kReserveBytes = std::size_t{16} << 20;
constexpr int kMaxReturns = 32;
// Added to a branch's cost for each CR it keeps, in blocks of the branch's
// own mean cost. A CR LF in compressed data is rare (about one in 65536
// byte pairs, against one LF in 256), and a wrong placement often decodes
// about as smoothly as the right one: the price settles near ties, and a
// kept CR that makes the picture clearly smoother wins. Set on pictures
// made by cjpeg and ImageMagick.
constexpr double kKeepPenalty = 0.05;
constexpr double kFloor = 1000;  // the roughness of a branch that has decoded nothing yet
// Choices left to the ranking by the pair-by-pair settling below which the
// beam tries the scan too.
constexpr std::int64_t kFewLeft = 4;
// Pairs in a scan above which the beam is not tried after the pair-by-pair
// settling failed (on a 3 MB photo it spent 6 s and guessed every pair).
constexpr std::size_t kBeamPairs = 1024;
// With a count given and the pair-by-pair placement off it by more than
// this many CRs, it is not turned to meet it; sets of choices tried.
constexpr std::size_t kMaxTurned = 8;
constexpr std::size_t kTurnTries = 8;

// One node per choice made: the tree of every branch tried.
struct Node {
  std::int32_t parent = -1;
  std::int32_t child[2] = {-1, -1};
  std::uint8_t keep = 0;
  // Some branch under it was dropped for its cost, or passed and lost.
  bool rankedOut = false;
};

struct Branch {
  DecoderState start;  // at the start of the MCU the decoder stands in
  DcHistory dc;
  double cost = 0;
  std::int32_t node = -1;  // the last choice; -1 before the first
  std::int64_t kept = 0;
  // The choices since `start` (the MCU may hold several pairs).
  std::vector<std::uint8_t> pending;
  std::size_t pendingFirst = 0;
};

class Beam {
 public:
  Beam(const JpegTables& tables, PictureBlocks& blocks, const ScanBytes& bytes, std::int64_t wanted,
       std::int64_t& work)
      : dec_(tables, blocks, bytes), pairs_(bytes.pairs.size()), wanted_(wanted), work_(work) {}

  ScanChoices Run();

 private:
  // Decodes `b` on until it needs the next undecided pair (or to the end of
  // the scan); false when refused.
  bool Advance(Branch& b);
  void RankOut(std::int32_t node);
  void Choices(std::int32_t leaf, ScanChoices& out) const;

  ScanDecoder dec_;
  std::size_t pairs_;
  std::int64_t wanted_;
  std::int64_t& work_;
  std::vector<Node> nodes_;
};

bool Beam::Advance(Branch& b) {
  std::int64_t n = 0;
  while (b.start.mcu < dec_.mcus()) {
    if (++n % 4096 == 0) RestoreCheckpoint();
    DecoderState s = b.start;
    const PairDecisions d{b.pending, b.pendingFirst};
    double cost = 0;
    const Outcome o = dec_.Mcu(s, d, &b.dc, &cost);
    work_ -= dec_.blocksPerMcu();
    if (o == Outcome::kRefused) return false;
    if (o == Outcome::kNeedDecision) return true;
    b.cost += cost;
    b.start = s;
    // Choices for pairs now behind the decoder are no longer needed.
    const std::size_t behind = s.pair - b.pendingFirst;
    b.pending.erase(b.pending.begin(), b.pending.begin() + static_cast<std::ptrdiff_t>(behind));
    b.pendingFirst = s.pair;
  }
  return true;
}

void Beam::RankOut(std::int32_t node) {
  for (; node >= 0 && !nodes_[node].rankedOut; node = nodes_[node].parent) nodes_[node].rankedOut = true;
}

// The choices along the path to `leaf`, each counted by how its other way
// went out.
void Beam::Choices(std::int32_t leaf, ScanChoices& out) const {
  out.keep.assign(pairs_, 0);
  std::size_t j = pairs_;
  for (std::int32_t node = leaf; node > 0; node = nodes_[node].parent) {
    --j;
    out.keep[j] = nodes_[node].keep;
    const std::int32_t other = nodes_[nodes_[node].parent].child[1 - nodes_[node].keep];
    if (other < 0) {
      ++out.byChecks;  // the count left one way
    } else if (nodes_[other].rankedOut) {
      ++out.byRanking;
    } else {
      ++out.byChecks;
    }
  }
}

ScanChoices Beam::Run() {
  ScanChoices out;
  std::vector<Branch> beam(1);
  beam[0].start = dec_.Start();
  beam[0].dc = dec_.NewHistory();
  // A root for the first choice's two ways.
  nodes_.push_back(Node{});
  beam[0].node = 0;
  if (!Advance(beam[0])) beam.clear();
  // Branches dropped for their cost, kept a while in case every branch
  // carried on is refused later: the search then goes back to the latest.
  struct Dropped {
    std::size_t next;  // the pair they need next
    std::vector<Branch> branches;
  };
  std::vector<Dropped> reserve;
  const std::size_t rowBytes = sizeof(BlockEdges) * dec_.NewHistory().slots.size() + 1;
  const std::size_t reserveLevels =
      std::max<std::size_t>(1, std::min(kReserveLevels, kReserveBytes / (rowBytes * kReservePerLevel)));
  int returns = 0;
  std::size_t furthest = 0, skip = 1;
  std::int32_t best = -1;
  double bestCost = std::numeric_limits<double>::infinity();
  std::vector<std::int32_t> passed;
  std::size_t j = 0;
  for (;; ++j) {
    if (beam.empty() && !reserve.empty() && returns < kMaxReturns && work_ > 0) {
      // Each time the search dies again short of where it died before, it
      // goes back twice as many choices: the wrong one is further back.
      ++returns;
      skip = j > furthest ? 1 : std::min<std::size_t>(2 * skip, reserve.size());
      furthest = std::max(furthest, j);
      reserve.resize(reserve.size() - (skip - 1));
      j = reserve.back().next;
      beam = std::move(reserve.back().branches);
      reserve.pop_back();
    }
    if (beam.empty()) break;
    if (j >= pairs_) {
      // The branches that end exactly at the scan's marker.
      for (Branch& b : beam) {
        if (b.start.mcu != dec_.mcus() || !dec_.Finish(b.start)) continue;
        if (wanted_ >= 0 && b.kept != wanted_) continue;
        passed.push_back(b.node);
        if (b.cost < bestCost) {
          bestCost = b.cost;
          best = b.node;
        }
      }
      if (best >= 0) break;
      beam.clear();  // none does: back to the latest branches dropped
      continue;
    }
    RestoreCheckpoint();
    if (work_ <= 0) break;
    std::vector<Branch> next;
    next.reserve(2 * beam.size());
    for (Branch& b : beam) {
      bool allowed[2];
      for (int keep = 0; keep < 2; ++keep) {
        // The count, when given, may leave no room for one way.
        const std::int64_t kept = b.kept + keep;
        allowed[keep] =
            wanted_ < 0 || (kept <= wanted_ && kept + static_cast<std::int64_t>(pairs_ - j - 1) >= wanted_);
      }
      for (int keep = 1; keep >= 0; --keep) {
        if (!allowed[keep]) continue;
        Branch c = keep && allowed[0] ? b : std::move(b);
        c.kept += keep;
        // The price of a kept CR, in blocks of this branch's own roughness.
        if (keep) c.cost += kKeepPenalty * (c.cost + kFloor) / static_cast<double>(c.start.mcu * dec_.blocksPerMcu() + 1);
        c.pending.push_back(static_cast<std::uint8_t>(keep));
        const std::int32_t parent = c.node;
        c.node = static_cast<std::int32_t>(nodes_.size());
        nodes_.push_back(Node{parent, {-1, -1}, static_cast<std::uint8_t>(keep), false});
        nodes_[parent].child[keep] = c.node;
        if (Advance(c)) next.push_back(std::move(c));
      }
    }
    beam.swap(next);
    if (beam.size() > kBeam) {
      // Smoothest first. Branches at the same byte may stand at different
      // MCUs: each is taken on to the furthest at the beam's mean cost per
      // MCU, so that neither decoding more nor fewer MCUs pays by itself.
      std::int64_t furthestMcu = 0;
      double total = 0, mcus = 0;
      for (const Branch& b : beam) {
        furthestMcu = std::max(furthestMcu, b.start.mcu);
        total += b.cost;
        mcus += static_cast<double>(b.start.mcu + 1);
      }
      const double perMcu = total / mcus;
      auto score = [&](const Branch& b) {
        return b.cost + perMcu * static_cast<double>(furthestMcu - b.start.mcu);
      };
      std::stable_sort(beam.begin(), beam.end(),
                       [&](const Branch& a, const Branch& b) { return score(a) < score(b); });
      // The plain repair's branch (no CR kept) is never dropped for its
      // cost: that it decodes whole is the evidence that no CR was genuine.
      for (std::size_t i = kBeam; i < beam.size(); ++i) {
        if (beam[i].kept == 0) {
          std::swap(beam[i], beam[kBeam - 1]);
          break;
        }
      }
      for (std::size_t i = kBeam; i < beam.size(); ++i) RankOut(beam[i].node);
      Dropped dropped{j + 1, {}};
      for (std::size_t i = kBeam; i < beam.size() && dropped.branches.size() < kReservePerLevel; ++i) {
        dropped.branches.push_back(std::move(beam[i]));
      }
      reserve.push_back(std::move(dropped));
      if (reserve.size() > reserveLevels) reserve.erase(reserve.begin());
      beam.resize(kBeam);
    }
  }
  if (best >= 0) {
    for (std::int32_t n : passed) {
      if (n != best) RankOut(n);
    }
    if (pairs_ > 0) Choices(best, out);
    out.decoded = true;
  } else {
    // Nothing passed, or the allowance ran out: the best branch's choices
    // so far, and the rest dropped, all as guesses.
    out.keep.assign(pairs_, 0);
    if (!beam.empty() && j > 0) {
      std::size_t k = j;
      for (std::int32_t node = beam.front().node; node > 0; node = nodes_[node].parent) {
        out.keep[--k] = nodes_[node].keep;
      }
    }
    out.guessed = static_cast<std::int64_t>(pairs_);
  }
  return out;
}

// The choices counted again from how each went, where a count `wanted`
// of kept CRs is met by `keep`: while every choice before a pair was
// decided by the checks (or by the count), the count decides the rest
// once it leaves them one way (as many kept as wanted, or as many left as
// are still wanted).
void CountWithWanted(const std::vector<std::uint8_t>& keep, std::vector<std::uint8_t> how, std::int64_t wanted,
                     ScanChoices& out) {
  const std::int64_t n = static_cast<std::int64_t>(keep.size());
  std::int64_t kept = 0;
  for (std::int64_t j = 0; j < n; ++j) {
    if (kept == wanted || kept + (n - j) == wanted) {
      std::fill(how.begin() + j, how.end(), std::uint8_t{PairDoubts::kChecks});
      break;
    }
    if (how[static_cast<std::size_t>(j)] != PairDoubts::kChecks) break;
    kept += keep[static_cast<std::size_t>(j)];
  }
  out.byChecks = out.byRanking = out.guessed = 0;
  for (const std::uint8_t h : how) {
    (h == PairDoubts::kChecks ? out.byChecks : h == PairDoubts::kRanking ? out.byRanking : out.guessed) += 1;
  }
}

// True when the scan decodes whole with `keep`, to exactly its marker.
bool DecodesWhole(const JpegTables& tables, PictureBlocks& blocks, const ScanBytes& bytes,
                  const std::vector<std::uint8_t>& keep, std::int64_t& work) {
  ScanDecoder dec(tables, blocks, bytes);
  DecoderState s = dec.Start();
  const PairDecisions d{keep, 0};
  std::int64_t n = 0;
  while (s.mcu < dec.mcus()) {
    if (++n % 4096 == 0) RestoreCheckpoint();
    work -= dec.blocksPerMcu();
    if (dec.Mcu(s, d, nullptr, nullptr) != Outcome::kOk) return false;
  }
  return dec.Finish(s);
}

// Where the pair-by-pair placement keeps k CRs too few or too many for
// the count: the k choices the ranking made most narrowly (the CRs it
// dropped, or kept) are turned, and the scan decoded again; a few sets of
// them are tried, the narrowest first. True, with `choices` replaced, when
// one decodes whole. The choices turned count as guesses, and those after
// the first turned, decided on another reading of the data, as the
// ranking's at most.
bool MeetCount(const JpegTables& tables, PictureBlocks& blocks, const ScanBytes& bytes, std::int64_t wanted,
               std::int64_t& work, const PairDoubts& doubts, ScanChoices& choices) {
  std::int64_t kept = 0;
  for (const std::uint8_t k : choices.keep) kept += k;
  const bool addKept = kept < wanted;
  const std::size_t k = static_cast<std::size_t>(addKept ? wanted - kept : kept - wanted);
  if (k == 0 || k > kMaxTurned) return false;
  std::vector<std::size_t> turnable;
  for (std::size_t j = 0; j < choices.keep.size(); ++j) {
    if (doubts.how[j] != PairDoubts::kChecks && (choices.keep[j] == 0) == addKept) turnable.push_back(j);
  }
  if (turnable.size() < k) return false;
  std::stable_sort(turnable.begin(), turnable.end(), [&](std::size_t a, std::size_t b) {
    return std::abs(doubts.margin[a]) < std::abs(doubts.margin[b]);
  });
  // The k narrowest, then the k - 1 narrowest with each next one in turn.
  for (std::size_t t = k - 1; t < turnable.size() && t < k - 1 + kTurnTries; ++t) {
    if (work <= 0) return false;
    std::vector<std::size_t> turned(turnable.begin(), turnable.begin() + static_cast<std::ptrdiff_t>(k - 1));
    turned.push_back(turnable[t]);
    std::vector<std::uint8_t> keep = choices.keep;
    for (const std::size_t j : turned) keep[j] ^= 1;
    if (!DecodesWhole(tables, blocks, bytes, keep, work)) continue;
    std::vector<std::uint8_t> how = doubts.how;
    const std::size_t first = *std::min_element(turned.begin(), turned.end());
    for (std::size_t j = first; j < how.size(); ++j) {
      if (how[j] == PairDoubts::kChecks) how[j] = PairDoubts::kRanking;
    }
    for (const std::size_t j : turned) how[j] = PairDoubts::kGuess;
    choices.keep = std::move(keep);
    choices.decoded = true;
    CountWithWanted(choices.keep, std::move(how), wanted, choices);
    return true;
  }
  return false;
}

// Every choice of `choices` counted as a guess.
void AllGuessed(ScanChoices& choices, std::size_t pairs, bool decoded) {
  choices.byChecks = choices.byRanking = 0;
  choices.guessed = static_cast<std::int64_t>(pairs);
  choices.decoded = decoded;
}

}  // namespace

ScanChoices SearchScan(const JpegTables& tables, PictureBlocks& blocks, const ScanBytes& bytes,
                       std::int64_t wanted, std::int64_t& work) {
  // Pair by pair first, and the beam where that does not settle the scan
  // whole. The beam carries every branch that passes while they are few,
  // so where only a few choices are left to the ranking it may show that
  // just one placement passes: then its answer is certain. With a count
  // given, the pair-by-pair placement is held to it (MeetCount), and the
  // beam, which places exactly that many, searches only where that fails.
  ScanChoices choices;
  const std::size_t pairs = bytes.pairs.size();
  // With restart markers each interval is settled on its own first.
  if (tables.restartInterval() > 0 && SettleRestartIntervals(tables, blocks, bytes, wanted, work, choices)) {
  } else if (wanted >= 0) {
    PairDoubts doubts;
    const bool settled = SettlePairs(tables, blocks, bytes, -1, work, choices, &doubts);
    std::int64_t kept = 0;
    for (const std::uint8_t k : choices.keep) kept += k;
    bool met = settled && kept == wanted;
    if (met) {
      CountWithWanted(choices.keep, std::move(doubts.how), wanted, choices);
    } else if (settled) {
      met = MeetCount(tables, blocks, bytes, wanted, work, doubts, choices);
    }
    if (!met || (!choices.certain() && pairs <= kBeamPairs)) {
      // The beam places exactly the count; where it is refused every way
      // but one, its answer is certain. Where it decodes whole but is not
      // certain, its placement is taken over the pair-by-pair one too: it
      // weighs whole placements of the count against each other, where the
      // pair-by-pair one settled each pair on its own and was held to the
      // count by turning its narrowest choices afterwards. Not in a
      // progressive picture, though: there the pair-by-pair settling also
      // ranks by the picture the scans give together, which the beam does
      // not see.
      ScanChoices beam;
      if (pairs <= kBeamPairs) beam = Beam(tables, blocks, bytes, wanted, work).Run();
      if (beam.certain() || (beam.decoded && (!met || !tables.frame().progressive))) {
        choices = std::move(beam);
      } else if (!met) {
        // Nothing met the count: the pair-by-pair placement (whole when it
        // was settled), every choice a guess.
        AllGuessed(choices, pairs, settled);
      }
    }
  } else {
    const bool settled = SettlePairs(tables, blocks, bytes, wanted, work, choices);
    if (!settled && pairs > kBeamPairs) {
      // The beam does not get through so many: the placement as far as it
      // went, every choice a guess.
      AllGuessed(choices, pairs, false);
    } else if (!settled || (!choices.certain() && choices.byRanking + choices.guessed <= kFewLeft)) {
      ScanChoices beam = Beam(tables, blocks, bytes, wanted, work).Run();
      if (beam.certain() || (!settled && beam.decoded)) {
        choices = std::move(beam);
      } else if (!settled) {
        // Neither got through: the pair-by-pair placement, all guessed.
        AllGuessed(choices, pairs, false);
      }
    }
  }
  // The picture's blocks as the chosen placement decodes them (refinement
  // scans after this one read them; a sequential picture keeps none).
  if (!tables.frame().progressive) return choices;
  ScanDecoder dec(tables, blocks, bytes);
  DecoderState s = dec.Start();
  const PairDecisions d{choices.keep, 0};
  while (s.mcu < dec.mcus() && dec.Mcu(s, d, nullptr, nullptr) == Outcome::kOk) {
  }
  return choices;
}

}  // namespace quelvara::jpeg
