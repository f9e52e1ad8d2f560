#include "repair/formats/mp3/mp3_restoration.h"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>
#include <new>
#include <stdexcept>

#include "repair/formats/mp3/mp3_parts.h"
#include "repair/plain/crlf.h"
#include "repair/formats/mp3/frame_chain.h"
#include "repair/formats/mp3/mp3_tags.h"
#include "repair/formats/mp3/music_crc.h"
#include "repair/formats/mp3/pair_set.h"
#include "repair/formats/mp3/search_budget.h"
#include "repair/formats/mp3/stream_search.h"

namespace quelvara {
namespace mp3 {
namespace {

constexpr std::size_t kMaxGuessedOffsets = 1000;
// Most tied ends of one frame weighed by its checks, and most open frames
// of one stream kept for the music CRC (2^8 combinations already pass its
// bound).
constexpr std::size_t kMaxTiedEnds = 8;
constexpr std::size_t kMaxOpenFrames = kMaxRankedFrames;
// Placements tried in a frame with more than kMaxCombinations of them.
constexpr std::size_t kGuessTries = 16;

// C(n, k), or `cap` when it is at least that.
std::size_t BinomialAtMost(std::size_t n, std::size_t k, std::size_t cap) {
  if (k > n) return 0;
  k = std::min(k, n - k);
  std::size_t r = 1;
  for (std::size_t i = 1; i <= k; ++i) {
    r = r * (n - k + i) / i;
    if (r >= cap) return cap;
  }
  return r;
}
// Enough pairs for the CR CR LF count to tell the damage kinds apart: under
// doubling about one pair in 256 stands in such a run, under left-alone
// damage about one in 65536; the threshold lies between.
constexpr std::size_t kStatisticsPairs = 2048;
constexpr std::int64_t kStatisticsRatio = 4096;

void Tally(PartTally& t, bool certain, std::int64_t bytes) {
  ++t.count;
  if (certain) ++t.certain;
  else ++t.guessed;
  t.bytes += bytes;
}

// Thrown when an invariant of the walk fails; the entry falls back.
struct InvariantBroken : std::runtime_error {
  explicit InvariantBroken(const char* what) : std::runtime_error(what) {}
};

class Walk {
 public:
  Walk(PairSet& pairs, const HeaderReader& headers, const StreamSearch& search, bool doubled,
       const Mp3RestoreHooks& hooks, SearchBudget& budget, RestorationSummary& summary,
       Mp3Details& details)
      : pairs_(pairs), headers_(headers), search_(search), doubled_(doubled), hooks_(hooks),
        budget_(budget), s_(summary), d_(details) {}

  void Run() {
    const std::size_t n = pairs_.size();
    std::size_t pos = 0;
    bool streamSeen = false;
    while (pos < n) {
      budget_.Spend();
      const auto kind = search_.KindAt(pos);
      std::size_t next = pos;
      if (kind == StateKind::kId3v2) next = Id3v2Tag(pos);
      else if (kind == StateKind::kId3v1 || kind == StateKind::kApe) next = TagStep(pos, *kind);
      else if (kind == StateKind::kFrame && Good(pos)) {
        next = Stream(pos);
        streamSeen = true;
      }
      if (next > pos) {
        pos = next;
        continue;
      }
      // Lost: the plain repair up to the next place to walk from.
      const std::size_t anchor = std::max(pos + 1, search_.NextAnchor(pos + 1));
      const std::size_t end = std::min(anchor, n);
      SettleSpan(pairs_, pos, end, 0);
      if (pairs_.Count(pos, end) > 0) ++lostWithPairs_;
      else ++lostWithout_;
      s_.Part(kLostStretches).bytes += static_cast<std::int64_t>(end - pos);
      d_.bytesOutsideStream += static_cast<std::int64_t>(end - pos);
      if (streamSeen && end < n) ++d_.resyncs;
      pos = end;
    }
  }

  bool leftEvidence = false;
  bool doubledEvidence = false;
  std::int64_t lostWithPairs_ = 0;
  std::int64_t lostWithout_ = 0;
  std::vector<std::size_t> guessedPlain;  // plain offsets of guessed frames

 private:
  bool Good(std::size_t pos) const {
    Successor self;
    self.frames = search_.FramesFrom(pos);
    self.reachesEnd = search_.ReachesEnd(pos);
    self.kind = StateKind::kFrame;
    return StreamSearch::Good(self);
  }

  static std::vector<Successor> Tied(const std::vector<Successor>& options) {
    std::vector<Successor> tied;
    for (const Successor& o : options) {
      if (o.Score() != options.front().Score() || tied.size() >= kMaxTiedEnds) break;
      tied.push_back(o);
    }
    return tied;
  }

  void AddTags(const TagTally& t) {
    auto add = [](PartTally& into, const PartTally& from) {
      into.count += from.count;
      into.certain += from.certain;
      into.guessed += from.guessed;
      into.bytes += from.bytes;
    };
    add(s_.Part(kTags), t.units);
    add(s_.Part(kPictures), t.pictures);
    if (t.AnyGuessed()) ++d_.tagsGuessed;
  }

  // Everything a tag counted certain becomes a guess (its size was tied).
  static void AllGuessed(TagTally& t) {
    t.units.guessed += t.units.certain;
    t.units.certain = 0;
    t.pictures.guessed += t.pictures.certain;
    t.pictures.certain = 0;
  }

  std::size_t Id3v2Tag(std::size_t pos) {
    const auto tag = Id3v2At(pairs_, pos);
    if (!tag) return pos;
    const auto options = search_.Ends(pos, tag->whole);
    if (options.empty() || !StreamSearch::Good(options.front())) {
      // A tag at the very end of the file.
      if (!(pos + tag->whole == pairs_.size() && pairs_.Count(pos, pairs_.size()) == 0)) return pos;
    }
    Successor chosen;
    bool tied = false;
    if (options.empty() || !StreamSearch::Good(options.front())) {
      chosen.end = pairs_.size();
    } else {
      chosen = options.front();
      tied = Tied(options).size() > 1;
    }
    if (chosen.genuine > 0 && !tied) leftEvidence = true;
    TagTally t;
    SettleId3v2(pairs_, *tag, pos, chosen.end, chosen.genuine, hooks_, budget_, t);
    if (tied) AllGuessed(t);
    AddTags(t);
    ++d_.id3v2Tags;
    return chosen.end;
  }

  std::size_t TagStep(std::size_t pos, StateKind kind) {
    const auto options = search_.Successors(pos);
    if (options.empty() || !StreamSearch::Good(options.front())) return pos;
    const Successor chosen = options.front();
    const bool tied = Tied(options).size() > 1;
    TagTally t;
    if (kind == StateKind::kId3v1) {
      SettleId3v1(pairs_, pos, chosen.end, chosen.genuine, t);
      d_.id3v1Tag = true;
    } else {
      SettleApe(pairs_, pos, chosen.end, chosen.genuine, budget_, t);
      d_.apeTag = true;
    }
    if (tied) AllGuessed(t);
    AddTags(t);
    return chosen.end;
  }

  int NextMainDataBegin(std::size_t e, const FrameAt& at) const {
    if (search_.KindAt(e) != StateKind::kFrame) return -1;
    const auto next = headers_.At(e);
    if (!next || next->streamKey != at.streamKey || next->header.layer != 3 ||
        next->forcedCr != kNoForcedCr) {
      return -1;
    }
    const std::size_t sideAt = e + static_cast<std::size_t>(next->header.dataOffset());
    const std::size_t sideEnd = sideAt + static_cast<std::size_t>(next->header.sideInfoSize());
    if (sideEnd > pairs_.size() || pairs_.Count(e, sideEnd) != 0) return -1;
    return ParseSideInfo(next->header, pairs_.plain() + sideAt).mainDataBegin;
  }

  struct Choice {
    std::size_t end = 0;
    std::vector<std::size_t> given;
    std::vector<std::uint8_t> bytes;
  };

  void Apply(std::size_t a, std::size_t b, const std::vector<std::size_t>& given) {
    std::size_t k = pairs_.Rank(a);
    std::size_t g = 0;
    for (std::size_t pos : pairs_.InSpan(a, b, static_cast<std::size_t>(-1))) {
      while (g < given.size() && given[g] < pos) ++g;
      pairs_.SetGenuine(k++, g < given.size() && given[g] == pos);
    }
  }

  struct Option {
    Successor end;
    std::vector<std::vector<std::size_t>> passing;
    std::vector<FrameVerdict> verdicts;
    std::vector<std::size_t> firstGiven;
    std::size_t combinations = 0;
    bool complete = true;
  };

  // The frames after plain offset `e` as the search would take them, at
  // most kRankFramesAfter, for the ranking by sound.
  std::vector<std::vector<std::uint8_t>> FramesAfter(std::size_t e, const FrameAt& at) const {
    std::vector<std::vector<std::uint8_t>> after;
    std::size_t cur = e;
    while (after.size() < kRankFramesAfter && search_.KindAt(cur) == StateKind::kFrame) {
      const auto next = headers_.At(cur);
      if (!next || next->streamKey != at.streamKey) break;
      const auto options = search_.Successors(cur);
      if (options.empty()) break;
      const Successor& s = options.front();
      std::vector<std::size_t> cands =
          pairs_.InSpan(cur, s.end, static_cast<std::size_t>(-1));
      if (cands.size() < s.genuine) break;
      cands.resize(s.genuine);
      after.push_back(pairs_.Materialize(cur, s.end, cands));
      cur = s.end;
    }
    return after;
  }

  // Among the placements that passed the checks as well as the one picked,
  // takes the one whose decoded sound is the least rough; `roughness` gets
  // the score of each placement ranked (NaN for the rest).
  void RankBySound(std::size_t q, const FrameAt& at, const std::vector<Option>& weighed,
                   std::size_t& pickOption, std::size_t& pickPlacement,
                   std::vector<std::vector<double>>& roughness) {
    roughness.clear();
    for (const Option& o : weighed) {
      roughness.emplace_back(o.passing.size(), std::numeric_limits<double>::quiet_NaN());
    }
    if (!hooks_.rank || d_.framesRanked >= static_cast<std::int64_t>(kMaxRankedFramesPerFile)) {
      return;
    }
    const FrameVerdict level = weighed[pickOption].verdicts[pickPlacement];
    std::vector<std::pair<std::size_t, std::size_t>> ranked;
    for (std::size_t i = 0; i < weighed.size(); ++i) {
      for (std::size_t j = 0; j < weighed[i].verdicts.size(); ++j) {
        if (weighed[i].verdicts[j] == level && ranked.size() < kMaxRankedPlacements) {
          ranked.emplace_back(i, j);
        }
      }
    }
    if (ranked.size() < 2) return;
    ++d_.framesRanked;
    double best = 0;
    bool any = false;
    std::size_t lastOption = weighed.size();
    std::vector<std::vector<std::uint8_t>> after;
    for (const auto& [i, j] : ranked) {
      if (i != lastOption) {
        after = FramesAfter(weighed[i].end.end, at);
        lastOption = i;
      }
      const std::vector<std::uint8_t> frame =
          pairs_.Materialize(q, weighed[i].end.end, weighed[i].passing[j]);
      std::vector<std::span<const std::uint8_t>> run;
      for (const auto& b : before_) run.emplace_back(b);
      const std::size_t candidate = run.size();
      run.emplace_back(frame);
      for (const auto& b : after) run.emplace_back(b);
      std::size_t bytes = 0;
      for (const auto& r : run) bytes += r.size();
      budget_.Spend(static_cast<std::int64_t>(bytes / 16 + 1));
      d_.rankDecodes += static_cast<std::int64_t>(run.size());
      const double score = hooks_.rank(run.data(), run.size(), candidate);
      roughness[i][j] = score;
      if (!any || score < best) {
        best = score;
        any = true;
        pickOption = i;
        pickPlacement = j;
      }
    }
  }

  // Settles one frame at `q` among its tied ends; returns where it ends.
  std::size_t Frame(std::size_t q, const FrameAt& at, const std::vector<Successor>& all,
                    bool first) {
    const FrameHeader& h = at.header;
    std::vector<Successor> tied = Tied(all);
    std::vector<Option> weighed;
    std::size_t combinations = 0, passing = 0;
    bool complete = true;
    for (const Successor& end : tied) {
      Option o;
      o.end = end;
      const std::vector<std::size_t> cands = pairs_.InSpan(q, end.end, static_cast<std::size_t>(-1));
      std::vector<std::size_t> free;
      for (std::size_t c : cands) {
        if (c != at.forcedCr) free.push_back(c);
      }
      const std::size_t forced = at.forcedCr != kNoForcedCr ? 1 : 0;
      if (end.genuine < forced) continue;
      const std::size_t need = end.genuine - forced;
      // More placements than the bound: nothing can be settled, so only a
      // few are tried for a guess that passes the checks.
      const std::size_t limit =
          BinomialAtMost(free.size(), need, kMaxCombinations + 1) > kMaxCombinations
              ? kGuessTries
              : kMaxCombinations;
      const auto combos = Combinations(free.size(), need, limit, &o.complete);
      // One end and one placement: whatever the checks say, that is the
      // frame, certain, so they are not asked.
      const bool onlyOne = tied.size() == 1 && combos.size() == 1 && o.complete;
      const int nextMdb = onlyOne ? -1 : NextMainDataBegin(end.end, at);
      for (const auto& combo : combos) {
        std::vector<std::size_t> given;
        if (forced) given.push_back(at.forcedCr);
        for (std::size_t i : combo) given.push_back(free[i]);
        std::sort(given.begin(), given.end());
        if (o.firstGiven.empty() && o.combinations == 0) o.firstGiven = given;
        ++o.combinations;
        if (onlyOne) {
          o.passing.push_back(std::move(given));
          o.verdicts.push_back(FrameVerdict::kCannotTell);
          break;
        }
        const std::vector<std::uint8_t> bytes = pairs_.Materialize(q, end.end, given);
        budget_.Spend(static_cast<std::int64_t>(bytes.size() / 64 + 1));
        const FrameVerdict v = CheckFrame(h, bytes, reservoir_, nextMdb, first, hooks_);
        if (v != FrameVerdict::kFails) {
          o.passing.push_back(std::move(given));
          o.verdicts.push_back(v);
          // Past the bound nothing can be settled: the first that passes
          // is as good a guess as any.
          if (!o.complete) break;
        }
      }
      combinations += o.combinations;
      passing += o.passing.size();
      complete = complete && o.complete;
      weighed.push_back(std::move(o));
    }
    if (weighed.empty()) return q;
    // The choice: a placement that passed, one a check confirmed first.
    std::size_t pickOption = 0, pickPlacement = 0;
    bool found = false;
    for (int pass = 0; pass < 2 && !found; ++pass) {
      for (std::size_t i = 0; i < weighed.size() && !found; ++i) {
        for (std::size_t j = 0; j < weighed[i].verdicts.size(); ++j) {
          if (pass == 0 && weighed[i].verdicts[j] != FrameVerdict::kPasses) continue;
          pickOption = i, pickPlacement = j, found = true;
          break;
        }
      }
    }
    std::vector<std::vector<double>> roughness;
    if (found) RankBySound(q, at, weighed, pickOption, pickPlacement, roughness);
    Option& chosen = weighed[pickOption];
    const std::vector<std::size_t> given =
        found ? chosen.passing[pickPlacement] : chosen.firstGiven;
    const std::size_t e = chosen.end.end;
    // Certain: no choice at all, or exactly one placement of all those
    // weighed passed the checks.
    const bool noChoice = combinations == 1 && weighed.size() == 1;
    const bool decided = complete && passing == 1 && combinations > 1;
    const bool certain = noChoice || decided;
    if (certain && !noChoice && !decided) throw InvariantBroken("certain without a check");
    Apply(q, e, given);
    const std::vector<std::uint8_t> bytes = pairs_.Materialize(q, e, given);
    const std::size_t inFrame = pairs_.Count(q, e);
    if (inFrame > 0) ++d_.framesWithPairs;
    if (decided) ++d_.framesSettledByStructure;
    Tally(s_.Part(kAudioFrames), certain, static_cast<std::int64_t>(bytes.size()));
    if (!certain && guessedPlain.size() < kMaxGuessedOffsets) guessedPlain.push_back(q);
    // What the structure says of the damage kind.
    if (at.forcedCr != kNoForcedCr) leftEvidence = true;
    bool zeroFits = false;
    for (const Successor& o : all) zeroFits = zeroFits || o.genuine == 0;
    if (chosen.end.genuine > (at.forcedCr != kNoForcedCr ? 1u : 0u) && !zeroFits &&
        tied.size() == 1 && StreamSearch::Good(chosen.end)) {
      leftEvidence = true;
    }
    if (chosen.end.genuine == 0 && all.size() == 1) {
      for (std::size_t c : pairs_.InSpan(q, e, static_cast<std::size_t>(-1))) {
        if (c > q && pairs_.at(c - 1) == kCR) doubledEvidence = true;
      }
    }
    // Open for the music CRC.
    if (!certain && weighed.size() == 1 && chosen.passing.size() >= 2 && found) {
      OpenFrame open;
      open.start = q;
      open.end = e;
      open.alternatives = chosen.passing;
      std::swap(open.alternatives[0], open.alternatives[pickPlacement]);
      std::vector<double> scores(open.alternatives.size(), std::numeric_limits<double>::quiet_NaN());
      if (pickOption < roughness.size()) scores = roughness[pickOption];
      std::swap(scores[0], scores[pickPlacement]);
      open.cost = SoundCosts(scores);
      if (!openTooMany_) {
        open_.push_back(std::move(open));
        if (open_.size() > kMaxOpenFrames) {
          openTooMany_ = true;
          open_.clear();
        }
      }
    } else if (!certain) {
      unsettleable_ = true;
    }
    if (first) {
      const XingInfo xing = FindXing(h, bytes.data(), bytes.size());
      if (xing.present) d_.xingFrame = true;
      if (xing.lameOffset != 0 && LameTagCrcMatches(bytes.data(), xing.lameOffset)) {
        d_.lameTag = true;
        lame_ = true;
        const std::uint8_t* tag = bytes.data() + xing.lameOffset;
        musicLength_ = BigEndian(tag + 28, 4);
        musicCrc_ = static_cast<std::uint16_t>(BigEndian(tag + 32, 2));
        infoEnd_ = e;
      }
    }
    AdvanceReservoir(reservoir_, h, bytes);
    if (hooks_.rank) {
      if (before_.size() >= kRankFramesBefore) before_.erase(before_.begin());
      before_.push_back(bytes);
    }
    return e;
  }

  std::size_t Stream(std::size_t start) {
    ++d_.streams;
    reservoir_ = Reservoir{};
    before_.clear();
    open_.clear();
    openTooMany_ = false;
    unsettleable_ = false;
    lame_ = false;
    std::size_t cur = start;
    bool first = true;
    const std::size_t n = pairs_.size();
    for (;;) {
      const auto at = headers_.At(cur);
      if (!at || search_.KindAt(cur) != StateKind::kFrame) break;
      const auto options = search_.Successors(cur);
      std::size_t e = cur;
      if (options.empty()) {
        // Nothing follows: the frame's length is sure only without pairs.
        const std::size_t length = static_cast<std::size_t>(at->header.frameLength);
        if (at->forcedCr == kNoForcedCr && cur + length <= n && pairs_.Count(cur, cur + length) == 0) {
          Successor only;
          only.end = cur + length;
          e = Frame(cur, *at, {only}, first);
        }
        if (e > cur) cur = e;
        break;
      }
      e = Frame(cur, *at, options, first);
      if (e <= cur) break;
      first = false;
      cur = e;
    }
    SettleMusicCrc(start, cur);
    return cur;
  }

  void SettleMusicCrc(std::size_t start, std::size_t end) {
    if (!lame_) return;
    const std::uint64_t length = (end - start) + pairs_.GenuineIn(start, end);
    if (length != musicLength_ || infoEnd_ > end) return;
    if (!open_.empty() && !openTooMany_) {
      const MusicCrcOutcome outcome = TestMusicCrc(pairs_, infoEnd_, end, open_, musicCrc_);
      if (outcome.combinations > kMaxMusicCrcCombinations) {
        // Too many combinations for a match to prove anything: the
        // matching one the sound likes best is the likelier, and every
        // frame stays guessed. A wrong one that matches by chance and costs
        // less than the right one mostly moves frames the sound could
        // hardly tell apart: measured by bench/music_crc_rank.sh, no bound
        // on the combinations or on the cost pays off.
        if (const auto choice = CheapestMusicCrcMatch(pairs_, infoEnd_, end, open_, musicCrc_)) {
          for (std::size_t k = 0; k < open_.size(); ++k) {
            Apply(open_[k].start, open_[k].end, open_[k].alternatives[choice->pick[k]]);
          }
        }
      } else if (outcome.matches == 1) {
        for (std::size_t k = 0; k < open_.size(); ++k) {
          Apply(open_[k].start, open_[k].end, open_[k].alternatives[outcome.pick[k]]);
        }
        if (!unsettleable_) {
          // Every guessed frame of the stream was open: all now certain.
          const auto settled = static_cast<std::int64_t>(open_.size());
          s_.Part(kAudioFrames).guessed -= settled;
          s_.Part(kAudioFrames).certain += settled;
          d_.framesSettledByMusicCrc += settled;
          for (const OpenFrame& f : open_) {
            guessedPlain.erase(std::remove(guessedPlain.begin(), guessedPlain.end(), f.start),
                               guessedPlain.end());
          }
        }
      }
    }
    d_.musicCrcMatches = DecidedLameCrc(pairs_, infoEnd_, end) == musicCrc_;
  }

  PairSet& pairs_;
  const HeaderReader& headers_;
  const StreamSearch& search_;
  bool doubled_;
  const Mp3RestoreHooks& hooks_;
  SearchBudget& budget_;
  RestorationSummary& s_;
  Mp3Details& d_;
  Reservoir reservoir_;
  std::vector<std::vector<std::uint8_t>> before_;  // the last frames settled, for the ranking
  std::vector<OpenFrame> open_;
  bool openTooMany_ = false;
  bool unsettleable_ = false;
  bool lame_ = false;
  std::uint32_t musicLength_ = 0;
  std::uint16_t musicCrc_ = 0;
  std::size_t infoEnd_ = 0;
};

DamageKind FromStatistics(std::size_t pairs, std::int64_t doubledRuns) {
  if (pairs < kStatisticsPairs) return DamageKind::kUnknown;
  return doubledRuns * kStatisticsRatio > static_cast<std::int64_t>(pairs) ? DamageKind::kDoubled
                                                                          : DamageKind::kLeftAlone;
}

struct WalkResult {
  bool leftEvidence = false, doubledEvidence = false;
  std::int64_t lostWithPairs = 0, lostWithout = 0;
  std::vector<std::size_t> guessedPlain;
};

WalkResult RunWalk(PairSet& pairs, const HeaderReader& headers, bool doubled,
                   const Mp3RestoreHooks& hooks, SearchBudget& budget, RestorationSummary& s,
                   Mp3Details& d) {
  const StreamSearch search(pairs, headers, doubled, budget);
  Walk walk(pairs, headers, search, doubled, hooks, budget, s, d);
  walk.Run();
  WalkResult r;
  r.leftEvidence = walk.leftEvidence;
  r.doubledEvidence = walk.doubledEvidence;
  r.lostWithPairs = walk.lostWithPairs_;
  r.lostWithout = walk.lostWithout_;
  r.guessedPlain = std::move(walk.guessedPlain);
  return r;
}

// The output is `damaged` less some CRs that stood before an LF, and on
// doubled damage less all of them; returns the CRs kept.
bool OutputHolds(const std::vector<std::uint8_t>& damaged, const std::vector<std::uint8_t>& out,
                 bool doubled, std::int64_t* kept) {
  std::size_t j = 0;
  *kept = 0;
  const std::size_t n = damaged.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (IsCrLfAt(damaged, i)) {
      // Kept, or taken out (then the LF comes next in the output).
      if (j < out.size() && out[j] == kCR) {
        ++*kept;
        ++j;
      }
      continue;
    }
    if (j >= out.size() || out[j] != damaged[i]) return false;
    ++j;
  }
  if (j != out.size()) return false;
  return !(doubled && *kept > 0);
}

std::vector<std::uint8_t> PlainRepair(const std::vector<std::uint8_t>& damaged) {
  std::vector<std::uint8_t> out;
  out.reserve(damaged.size());
  AppendWithoutPairCrs(damaged, 0, damaged.size(), out);
  return out;
}

}  // namespace
}  // namespace mp3

std::vector<std::uint8_t> RestoreMp3(const std::vector<std::uint8_t>& damaged,
                                     const Mp3RestoreHooks& hooks, RestorationSummary* summary,
                                     mp3::Mp3Details* details) {
  using namespace mp3;
  RestorationSummary localSummary;
  Mp3Details localDetails;
  RestorationSummary& s = summary ? *summary : localSummary;
  Mp3Details& d = details ? *details : localDetails;
  s = RestorationSummary{};
  NameMp3Parts(s);
  d = Mp3Details{};
  s.format = "mp3";
  s.inputSize = static_cast<std::int64_t>(damaged.size());
  const PairCounts counts = CountPairs(damaged);
  s.pairs = counts.pairs;
  s.doubledRuns = counts.doubledRuns;
  const std::int64_t pairsCount = counts.pairs, doubledRuns = counts.doubledRuns;
  s.plainSize = s.inputSize - pairsCount;
  std::string reason;
  bool doubled = false;
  std::vector<std::uint8_t> out;
  SearchBudget budget(kProbesPerByte * static_cast<std::int64_t>(damaged.size()) + kProbesBase);
  try {
    PairSet pairs(damaged);
    const HeaderReader headers(pairs);
    WalkResult walk = RunWalk(pairs, headers, false, hooks, budget, s, d);
    // The damage kind: the structure first, then the statistics.
    if (pairsCount == 0) {
      s.damage = DamageKind::kNoPairs;
    } else if (walk.leftEvidence != walk.doubledEvidence) {
      s.damage = walk.leftEvidence ? DamageKind::kLeftAlone : DamageKind::kDoubled;
      s.evidence = DamageEvidence::kStructure;
    } else if (walk.leftEvidence &&
               (FromStatistics(pairs.pairs(), doubledRuns) == DamageKind::kLeftAlone ||
                doubledRuns * 4 <= static_cast<std::int64_t>(pairs.GenuineCount()))) {
      // The structure needs genuine CRs, and also takes the pair out of a
      // CR CR LF or two: a conversion that left CR LF alone but put a CR
      // after an even run of CRs (unix2dos does: CR CR LF becomes
      // CR CR CR LF). Doubling would have made a CR CR LF of every CR LF
      // the original had: far more of them than there are, by the
      // statistics or against the genuine CRs the walk found.
      s.damage = DamageKind::kLeftAlone;
      s.evidence = DamageEvidence::kStructure;
    } else if (FromStatistics(pairs.pairs(), doubledRuns) != DamageKind::kUnknown) {
      s.damage = FromStatistics(pairs.pairs(), doubledRuns);
      s.evidence = DamageEvidence::kStatistics;
    } else if (doubledRuns > 0 && doubledRuns > static_cast<std::int64_t>(pairs.GenuineCount())) {
      // Nothing decides: more CR CR LF runs than CRs the walk would give
      // back reads as doubling, as before.
      s.damage = DamageKind::kUnknown;
      doubled = true;
    }
    if (s.damage == DamageKind::kDoubled) doubled = true;
    if (doubled) {
      pairs.ClearAll();
      const std::string format = s.format;
      const auto keep = s;
      s = RestorationSummary{};
      NameMp3Parts(s);
      s.format = format;
      s.inputSize = keep.inputSize, s.pairs = keep.pairs, s.doubledRuns = keep.doubledRuns;
      s.plainSize = keep.plainSize, s.damage = keep.damage, s.evidence = keep.evidence;
      const std::int64_t probes = d.probes;
      d = Mp3Details{};
      d.probes = probes;
      walk = RunWalk(pairs, headers, true, hooks, budget, s, d);
    }
    // Lost stretches: certain only where no CR can have been lost there.
    const bool sureNoneLost = doubled && s.evidence == DamageEvidence::kStructure;
    s.Part(kLostStretches).count = walk.lostWithPairs + walk.lostWithout;
    s.Part(kLostStretches).guessed = sureNoneLost ? 0 : walk.lostWithPairs;
    s.Part(kLostStretches).certain = s.Part(kLostStretches).count - s.Part(kLostStretches).guessed;
    // Output offsets of the guessed frames.
    std::size_t genuineBefore = 0, from = 0;
    for (std::size_t q : walk.guessedPlain) {
      genuineBefore += pairs.GenuineIn(from, q);
      from = q;
      d.guessedFrameOffsets.push_back(static_cast<std::int64_t>(q + genuineBefore));
    }
    s.recognised = d.streams > 0;
    pairs.ReleasePlain();
    out = pairs.Output(damaged);
    std::int64_t kept = 0;
    if (!OutputHolds(damaged, out, doubled, &kept)) throw InvariantBroken("output is not the input less some CRs");
    for (const SummaryPart& part : s.parts) {
      const PartTally* t = &part.tally;
      if (t->count != t->certain + t->guessed || t->guessed < 0) throw InvariantBroken("tally");
    }
    if (pairsCount == 0 && !s.AllCertain()) throw InvariantBroken("guess without a pair");
  } catch (const BudgetExceeded&) {
    reason = "search budget exceeded";
  } catch (const std::length_error&) {
    reason = "too many places where a part may begin for the memory bound";
  } catch (const std::bad_alloc&) {
    reason = "out of memory";
  } catch (const InvariantBroken& e) {
    reason = std::string("invariant failed: ") + e.what();
  }
  d.probes = budget.used();
  if (!reason.empty()) {
    std::vector<std::uint8_t>().swap(out);
    const RestorationSummary keep = s;
    s = RestorationSummary{};
    NameMp3Parts(s);
    s.format = "mp3";
    s.inputSize = keep.inputSize, s.pairs = keep.pairs, s.doubledRuns = keep.doubledRuns;
    s.plainSize = keep.plainSize;
    s.damage = pairsCount == 0 ? DamageKind::kNoPairs : FromStatistics(static_cast<std::size_t>(pairsCount), doubledRuns);
    s.evidence = s.damage == DamageKind::kDoubled || s.damage == DamageKind::kLeftAlone
                     ? DamageEvidence::kStatistics
                     : DamageEvidence::kNone;
    s.fellBack = true;
    s.fallbackReason = reason;
    s.Part(kLostStretches).count = 1;
    s.Part(kLostStretches).bytes = s.plainSize;
    s.Part(kLostStretches).guessed = pairsCount > 0 ? 1 : 0;
    s.Part(kLostStretches).certain = 1 - s.Part(kLostStretches).guessed;
    const std::int64_t probes = d.probes;
    d = Mp3Details{};
    d.probes = probes;
    out = PlainRepair(damaged);
  }
  s.outputSize = static_cast<std::int64_t>(out.size());
  s.crsRestored = s.outputSize - s.plainSize;
  d.doublingDetected = s.damage == DamageKind::kDoubled ||
                       (s.damage == DamageKind::kUnknown && s.crsRestored == 0 && s.doubledRuns > 0);
  return out;
}

}  // namespace quelvara
