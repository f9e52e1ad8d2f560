#include "repair/formats/deflate/deflate_search.h"

#include <zlib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

#include "repair/checksums/cr_placement_search.h"
#include "repair/formats/deflate/field_readings.h"
#include "repair/plain/crlf.h"
#include "repair/plain/crlf_pairs.h"
#include "repair/restoration/restore_control.h"

namespace quelvara::archive {
namespace {

// Output bytes cost a quarter of an input byte: a stream that inflates to
// far more than it holds spends its allowance by what it makes.
constexpr std::int64_t kOutputShare = 4;
// Copying an inflate state (its window with it) costs about as much as
// inflating this many bytes.
constexpr std::int64_t kCopyCost = 8192;

struct Inflater {
  z_stream z{};
  bool live = false;
  std::uint32_t crc = 0;
  std::uint64_t out = 0;         // bytes inflated
  std::uint64_t compressed = 0;  // bytes taken in
  bool crcUnknown = false;       // a stored block's placement was guessed
  Inflater() = default;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (live) inflateEnd(&z);
  }
  bool Start() {
    live = inflateInit2(&z, -15) == Z_OK;
    return live;
  }
  bool CopyFrom(Inflater& other) {
    if (live) inflateEnd(&z);
    live = inflateCopy(&z, &other.z) == Z_OK;
    crc = other.crc;
    out = other.out;
    compressed = other.compressed;
    crcUnknown = other.crcUnknown;
    return live;
  }
};

// kBoundary: inflate stopped at the end of a block (only when asked to).
enum class Fed { kGoing, kEnded, kFailed, kBoundary };

// A stored block taken whole: pairs [firstPair, endPair) lie in it, and
// `kept` are the CRs kept there.
struct Jump {
  std::size_t firstPair = 0;
  std::size_t endPair = 0;
  std::vector<std::size_t> kept;
  // `genuine` of its `endPair - firstPair` pairs kept their CR, the last
  // pair's for certain with `lastKept`; a choice unless none or all did.
  std::uint64_t genuine = 0;
  bool lastKept = false;
  bool Choice() const { return genuine > 0 && genuine < endPair - firstPair; }
};

// Placements of the guessed stored blocks tried against the CRC-32, at most.
constexpr std::int64_t kCrcPlacements = 4096;

struct Saved {
  std::size_t pair = 0;
  std::unique_ptr<Inflater> state;
  bool pinned = false;  // right after a stored block taken whole: never thinned out
};

// The states saved at one level of the search, before the CR of each pair
// (thinned to every `stride`-th pair when there are too many), and the
// stored blocks its run took whole.
struct Level {
  std::vector<Saved> saved;
  std::size_t stride = 1;
  std::size_t seen = 0;
  std::vector<Jump> jumps;
};

// How far past a stored block the next block is inflated to tell whether
// the block's length was read at the right end.
constexpr std::size_t kLookahead = 4096;

class Search {
 public:
  Search(const DeflateQuery& query, InflateAllowance& allowance)
      : q_(query), allowance_(allowance), buffer_(65536) {}

  DeflateOutcome Run() {
    DeflateOutcome outcome;
    Inflater start;
    if (!start.Start()) throw std::bad_alloc();
    const std::size_t j0 = FirstPairAtOrAfter(q_.pairs, q_.start);
    for (int depth = q_.minKept; depth <= std::min(q_.maxKept, kMaxKept); ++depth) {
      kept_.clear();
      choices_.clear();
      if (Dfs(start, q_.start, j0, depth)) {
        if (found_.crcUnknown && !choices_.empty()) SettleGuessedByCrc();
        outcome.status = SearchStatus::kFound;
        outcome.kept = kept_;
        outcome.end = found_;
        return outcome;
      }
      if (exhausted_) break;
      // No pair was left to try at the deepest level: more kept CRs cannot help.
      outcome.deeper = pairsAtBottom_;
      if (!pairsAtBottom_) break;
      pairsAtBottom_ = false;
    }
    outcome.status = exhausted_ ? SearchStatus::kExhausted : SearchStatus::kNotFound;
    return outcome;
  }

 private:
  // Feeds `size` bytes; on an end, a failure or (with `atBlocks`) the end
  // of a block, `used` is how many were taken.
  Fed Feed(Inflater& in, const std::uint8_t* data, std::size_t size, std::size_t& used,
           bool atBlocks = false) {
    in.z.next_in = const_cast<Bytef*>(data);
    in.z.avail_in = static_cast<uInt>(size);
    allowance_.Spend(static_cast<std::int64_t>(size));
    Fed fed = Fed::kGoing;
    while (true) {
      in.z.next_out = buffer_.data();
      in.z.avail_out = static_cast<uInt>(buffer_.size());
      const int rc = inflate(&in.z, atBlocks ? Z_BLOCK : Z_NO_FLUSH);
      const std::size_t produced = buffer_.size() - in.z.avail_out;
      in.crc = static_cast<std::uint32_t>(crc32_z(in.crc, buffer_.data(), produced));
      in.out += produced;
      allowance_.Spend(static_cast<std::int64_t>(produced) / kOutputShare);
      if (rc == Z_STREAM_END) {
        fed = Fed::kEnded;
        break;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        fed = Fed::kFailed;
        break;
      }
      if (atBlocks && rc == Z_OK && (in.z.data_type & 128) && produced < buffer_.size()) {
        fed = Fed::kBoundary;
        break;
      }
      if (in.z.avail_in == 0 && produced < buffer_.size()) break;
      if (rc == Z_BUF_ERROR && produced == 0) break;
    }
    used = size - in.z.avail_in;
    in.compressed += used;
    return fed;
  }

  // The bytes of stored data that stretch `s` restores to, the CRs of
  // `kept` kept and every other pair's dropped.
  std::vector<std::uint8_t> Restored(const StretchEnd& s, std::size_t from, const std::vector<std::size_t>& kept) const {
    std::vector<std::uint8_t> out;
    out.reserve(s.end - from);
    std::size_t k = 0;
    std::size_t at = from;
    for (std::size_t i = s.first; i < s.first + s.inside; ++i) {
      const std::size_t cr = q_.pairs[i];
      out.insert(out.end(), q_.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                 q_.bytes.begin() + static_cast<std::ptrdiff_t>(cr));
      while (k < kept.size() && kept[k] < cr) ++k;
      if (k < kept.size() && kept[k] == cr) out.push_back(kCR);
      at = cr + 1;
    }
    out.insert(out.end(), q_.bytes.begin() + static_cast<std::ptrdiff_t>(at),
               q_.bytes.begin() + static_cast<std::ptrdiff_t>(s.end));
    return out;
  }

  // Feeds about `most` bytes from damaged position `from` on, every pair's
  // CR dropped; on an end, `endAt` is the damaged position after it.
  Fed FeedDropping(Inflater& in, std::size_t from, std::size_t most, std::size_t& endAt) {
    std::size_t fed = 0;
    std::size_t j = FirstPairAtOrAfter(q_.pairs, from);
    while (fed < most && from < q_.limit) {
      const std::size_t c = std::min(PairAt(j), from + (most - fed));
      std::size_t used = 0;
      const Fed f = Feed(in, q_.bytes.data() + from, c - from, used);
      if (f == Fed::kEnded) endAt = from + used;
      if (f != Fed::kGoing) return f;
      fed += c - from;
      if (c == PairAt(j)) {
        from = c + 1;
        ++j;
      } else {
        from = c;
      }
    }
    return Fed::kGoing;
  }

  // Where the block after a stored one, at damaged position `b`, may start:
  // false where its header cannot be read so (a reserved type, or stored
  // lengths that do not agree); true where it can, or pairs hide its bytes.
  bool NextHeaderMayStart(std::size_t b) const {
    if (b >= q_.limit) return false;
    const std::size_t j = FirstPairAtOrAfter(q_.pairs, b);
    const std::size_t nextPair = j < q_.pairs.size() ? q_.pairs[j] : q_.limit;
    if (nextPair == b) return true;
    const int type = (q_.bytes[b] >> 1) & 3;
    if (type == 3) return false;
    if (type != 0) return true;
    if (nextPair < b + 5 || b + 5 > q_.limit) return true;
    const unsigned len = q_.bytes[b + 1] | (unsigned{q_.bytes[b + 2]} << 8);
    const unsigned nlen = q_.bytes[b + 3] | (unsigned{q_.bytes[b + 4]} << 8);
    return (len ^ nlen) == 0xFFFF;
  }

  // At a block boundary, inflate having taken the bytes before damaged
  // position `next` with `bits` of them still unread: where the next block
  // is stored and only one count of kept CRs among the pairs of its data
  // lets the stream go on, takes the block whole (so many CRs kept, the
  // first ones) and moves `at` and `j` past it. False where it leaves
  // everything as it was.
  enum class Taken { kNo, kTaken, kEnded };
  Taken TakeStored(Inflater& in, std::size_t next, unsigned bits, std::size_t& at, std::size_t& j,
                   Level* level, std::vector<Jump>& jumped) {
    const bool taken = TakeStoredBlock(in, next, bits, at, j, level, jumped);
    if (!taken) return Taken::kNo;
    return in.z.avail_in == 0 && ended_ ? Taken::kEnded : Taken::kTaken;
  }

  bool TakeStoredBlock(Inflater& in, std::size_t next, unsigned bits, std::size_t& at, std::size_t& j,
                       Level* level, std::vector<Jump>& jumped) {
    ended_ = false;
    if (std::uint64_t{next} * 8 < bits) return false;
    const std::uint64_t bit = std::uint64_t{next} * 8 - bits;
    // Every bit of the header from the stretch being fed: no pair within.
    if (bit / 8 < at) return false;
    const auto bitAt = [&](std::uint64_t b) { return (q_.bytes[b / 8] >> (b % 8)) & 1; };
    const std::size_t headerEnd = static_cast<std::size_t>((bit + 2) / 8) + 1;  // LEN starts here
    const std::size_t data = headerEnd + 4;
    if (data > q_.limit) return false;
    const std::size_t jHeader = FirstPairAtOrAfter(q_.pairs, static_cast<std::size_t>(bit / 8));
    if (jHeader < q_.pairs.size() && q_.pairs[jHeader] < data) return false;
    if (bitAt(bit + 1) != 0 || bitAt(bit + 2) != 0) return false;  // not stored
    const bool final = bitAt(bit) != 0;
    const unsigned len = q_.bytes[headerEnd] | (unsigned{q_.bytes[headerEnd + 1]} << 8);
    const unsigned nlen = q_.bytes[headerEnd + 2] | (unsigned{q_.bytes[headerEnd + 3]} << 8);
    if ((len ^ nlen) != 0xFFFF || len == 0) return false;
    const std::vector<StretchEnd> ends = StretchEnds(q_.bytes, q_.pairs, data, len, len);
    if (ends.empty() || (ends.size() == 1 && ends[0].inside == 0)) return false;
    const std::uint64_t compressed = in.compressed + (data - next) + len;
    // The ends whose next header reads, or (the last block) where the stream
    // may end.
    std::vector<const StretchEnd*> fits;
    for (const StretchEnd& s : ends) {
      if (s.end > q_.limit) continue;
      if (final) {
        StreamEnd e{s.end, compressed, 0, in.out + len, true};
        if (q_.accept(e)) fits.push_back(&s);
      } else if (NextHeaderMayStart(s.end)) {
        fits.push_back(&s);
      }
    }
    if (fits.empty()) return false;
    // Inflated once up to the block's end; each end that still fits then
    // feeds a little of what follows it.
    if (final && fits.size() != 1) return false;
    Inflater block;
    if (!Copy(block, in)) throw std::bad_alloc();
    std::size_t used = 0;
    if (Feed(block, q_.bytes.data() + next, data - next, used) != Fed::kGoing) return false;
    const std::vector<std::size_t> firstKept = FirstKept(q_.pairs, *fits[0]);
    const std::vector<std::uint8_t> firstData = Restored(*fits[0], data, firstKept);
    const Fed fedData = Feed(block, firstData.data(), firstData.size(), used);
    if (fedData != (final ? Fed::kEnded : Fed::kGoing) || used != firstData.size()) return false;
    const StretchEnd* chosen = nullptr;
    if (final) {
      chosen = fits[0];
      ended_ = true;
    } else {
      for (const StretchEnd* s : fits) {
        Inflater look;
        if (!Copy(look, block)) throw std::bad_alloc();
        std::size_t endAt = 0;
        const Fed fed = FeedDropping(look, s->end, kLookahead, endAt);
        if (fed == Fed::kFailed) continue;
        if (fed == Fed::kEnded) {
          StreamEnd e{endAt, look.compressed, look.crc, look.out, true};
          if (!q_.accept(e)) continue;
        }
        if (chosen) return false;  // two counts fit: the search chooses as before
        chosen = s;
      }
      if (!chosen) return false;
    }
    std::vector<std::size_t> kept = FirstKept(q_.pairs, *chosen);
    if (chosen != fits[0]) {
      if (!Copy(block, in)) throw std::bad_alloc();
      if (Feed(block, q_.bytes.data() + next, data - next, used) != Fed::kGoing) return false;
      const std::vector<std::uint8_t> restored = Restored(*chosen, data, kept);
      if (Feed(block, restored.data(), restored.size(), used) != Fed::kGoing) return false;
    }
    if (!Decided(*chosen)) block.crcUnknown = true;
    if (!Copy(in, block)) throw std::bad_alloc();
    in.z.avail_in = 0;
    at = chosen->end;
    const std::size_t endPair = FirstPairAtOrAfter(q_.pairs, chosen->end);
    const Jump jump{chosen->first, chosen->first + chosen->inside, kept, chosen->genuine, chosen->lastKept};
    if (level) {
      level->jumps.push_back(jump);
      auto copy = std::make_unique<Inflater>();
      if (!Copy(*copy, in)) throw std::bad_alloc();
      level->saved.push_back({endPair, std::move(copy), true});
    }
    jumped.push_back(jump);
    j = endPair;
    return true;
  }

  std::size_t PairAt(std::size_t j) const {
    return j < q_.pairs.size() && q_.pairs[j] < q_.limit ? q_.pairs[j] : q_.limit;
  }

  // Inflates from damaged position `at` (pair j the first at or after it)
  // with every later pair's CR dropped, saving states in `level`. True when
  // the stream ended as the query accepts; otherwise `failedAt` is where it
  // failed (or ended wrongly, or the limit).
  // Stored blocks on the way are taken whole (TakeStored), their kept CRs
  // added to `jumped`.
  bool RunFrom(Inflater& in, std::size_t at, std::size_t j, Level* level, std::size_t& failedAt,
               std::vector<Jump>& jumped) {
    // At the stream's start inflate stands before the first block's header.
    if (in.compressed == 0 && in.out == 0) {
      for (Taken t; (t = TakeStored(in, at, 0, at, j, level, jumped)) != Taken::kNo;) {
        if (t == Taken::kEnded) return Ended(in, at, failedAt);
      }
    }
    for (;; ++j) {
      // A long run still hears a request to stop.
      if ((++steps_ & 1023) == 0) RestoreCheckpoint();
      if (allowance_.Exhausted()) {
        exhausted_ = true;
        failedAt = at;
        return false;
      }
      const std::size_t c = PairAt(j);
      std::size_t used = 0;
      Fed fed = Feed(in, q_.bytes.data() + at, c - at, used, true);
      bool jumpedPast = false;
      while (fed == Fed::kBoundary) {
        const std::size_t next = at + used;
        const auto bits = static_cast<unsigned>(in.z.data_type & 63);
        Taken t = TakeStored(in, next, bits, at, j, level, jumped);
        if (t != Taken::kNo) {
          // Stored blocks often follow one another: each ends on a byte.
          while (t == Taken::kTaken) t = TakeStored(in, at, 0, at, j, level, jumped);
          if (t == Taken::kEnded) return Ended(in, at, failedAt);
          jumpedPast = true;
          break;
        }
        at = next;
        fed = Feed(in, q_.bytes.data() + at, c - at, used, true);
      }
      if (jumpedPast) {
        --j;  // the loop's step brings it back to the first pair past the block
        continue;
      }
      if (fed == Fed::kFailed) {
        failedAt = at + used;
        return false;
      }
      if (fed == Fed::kEnded) return Ended(in, at + used, failedAt);
      if (c == q_.limit) {
        failedAt = c;
        return false;
      }
      if (level) {
        const std::size_t n = level->seen++;
        if (n % level->stride == 0) Save(*level, j, n, in);
      }
      at = c + 1;  // this pair's CR dropped: its LF opens the next stretch
    }
  }

  bool Ended(Inflater& in, std::size_t end, std::size_t& failedAt) {
    StreamEnd e{end, in.compressed, in.crc, in.out, in.crcUnknown};
    if (q_.accept(e)) {
      found_ = e;
      return true;
    }
    failedAt = end;
    return false;
  }

  bool Copy(Inflater& to, Inflater& from) {
    allowance_.Spend(kCopyCost);
    return to.CopyFrom(from);
  }

  void Save(Level& level, std::size_t j, std::size_t n, Inflater& in) {
    if (level.saved.size() >= kCheckpoints) {
      // Keep every other state: the ones between are made again on demand.
      std::size_t w = 0;
      for (std::size_t r = 0; r < level.saved.size(); ++r) {
        if (r % 2 == 0 || level.saved[r].pinned) level.saved[w++] = std::move(level.saved[r]);
      }
      level.saved.resize(w);
      level.stride *= 2;
      if (n % level.stride != 0) return;
    }
    auto copy = std::make_unique<Inflater>();
    if (!Copy(*copy, in)) throw std::bad_alloc();
    level.saved.push_back({j, std::move(copy), false});
  }

  // The stored block taken whole in `level` that holds pair i, or null.
  static const Jump* JumpHolding(const Level& level, std::size_t i) {
    for (const Jump& jump : level.jumps) {
      if (i >= jump.firstPair && i < jump.endPair) return &jump;
    }
    return nullptr;
  }

  // The state before pair i's CR, made from the nearest saved one before
  // (never across a stored block taken whole: a state right after each is
  // kept).
  bool StateAt(Level& level, std::size_t i, Inflater& out) {
    auto it = std::upper_bound(level.saved.begin(), level.saved.end(), i,
                               [](std::size_t v, const Saved& s) { return v < s.pair; });
    if (it == level.saved.begin()) return false;
    --it;
    for (const Jump& jump : level.jumps) {
      if (jump.firstPair >= it->pair && jump.firstPair < i) return false;
    }
    if (!Copy(out, *it->state)) throw std::bad_alloc();
    for (std::size_t p = it->pair; p < i; ++p) {
      std::size_t used = 0;
      const std::size_t from = q_.pairs[p] + 1;
      if (Feed(out, q_.bytes.data() + from, q_.pairs[p + 1] - from, used) != Fed::kGoing) return false;
    }
    return true;
  }

  bool Dfs(Inflater& from, std::size_t at, std::size_t j, int depth) {
    RestoreCheckpoint();
    Level level;
    Inflater run;
    if (!Copy(run, from)) throw std::bad_alloc();
    std::size_t failedAt = 0;
    std::vector<Jump> jumped;
    if (RunFrom(run, at, j, depth > 0 ? &level : nullptr, failedAt, jumped)) {
      for (const Jump& jump : jumped) AddJump(jump);
      return true;
    }
    if (exhausted_) return false;
    // The pairs before the failure, newest first: one of them was read wrongly.
    std::size_t last = FirstPairAtOrAfter(q_.pairs, std::min(failedAt, q_.limit));
    if (depth == 0) {
      pairsAtBottom_ = pairsAtBottom_ || last > j;
      return false;
    }
    for (std::size_t i = last; i-- > j;) {
      if (q_.pairs[i] >= q_.limit) continue;
      // A stored block's count was settled by its length: not a choice.
      if (JumpHolding(level, i)) continue;
      Inflater trial;
      if (!StateAt(level, i, trial)) continue;
      std::size_t used = 0;
      const Fed fed = Feed(trial, &q_.bytes[q_.pairs[i]], 1, used);
      if (fed == Fed::kFailed) continue;
      // The CRs of the stored blocks this state went past, then this one.
      const std::size_t mark = kept_.size();
      const std::size_t choicesMark = choices_.size();
      for (const Jump& jump : level.jumps) {
        if (jump.endPair <= i) AddJump(jump);
      }
      kept_.push_back(q_.pairs[i]);
      if (fed == Fed::kEnded) {
        std::size_t ignored = 0;
        if (Ended(trial, q_.pairs[i] + 1, ignored)) return true;
      } else if (Dfs(trial, q_.pairs[i] + 1, i + 1, depth - 1)) {
        return true;
      }
      kept_.resize(mark);
      choices_.resize(choicesMark);
      if (exhausted_) return false;
    }
    return false;
  }

  void AddJump(const Jump& jump) {
    kept_.insert(kept_.end(), jump.kept.begin(), jump.kept.end());
    if (jump.Choice()) choices_.push_back(jump);
  }

  // Inflates the whole stream with the CRs of `kept` (ascending) kept and
  // every other pair's dropped; true where it ends as the query accepts,
  // the CRC-32 asked too.
  bool EndsWith(const std::vector<std::size_t>& kept) {
    Inflater in;
    if (!in.Start()) throw std::bad_alloc();
    std::size_t at = q_.start;
    std::size_t k = 0;
    for (std::size_t j = FirstPairAtOrAfter(q_.pairs, q_.start);; ++j) {
      if (allowance_.Exhausted()) return false;
      const std::size_t c = PairAt(j);
      std::size_t used = 0;
      Fed fed = Feed(in, q_.bytes.data() + at, c - at, used);
      if (fed == Fed::kGoing && c < q_.limit) {
        while (k < kept.size() && kept[k] < c) ++k;
        if (k < kept.size() && kept[k] == c) {
          fed = Feed(in, q_.bytes.data() + c, 1, used);
          if (fed == Fed::kEnded) {
            std::size_t ignored = 0;
            return Ended(in, c + used, ignored);
          }
        }
      }
      if (fed == Fed::kFailed) return false;
      if (fed == Fed::kEnded) {
        std::size_t ignored = 0;
        return Ended(in, at + used, ignored);
      }
      if (c >= q_.limit) return false;
      at = c + 1;
    }
  }

  // Where the placement found guessed which pairs of stored blocks kept
  // their CR, tries the others (while they are few, and cheap beside what
  // is left of the allowance) against the CRC-32: the one placement that
  // gives it back settles them.
  void SettleGuessedByCrc() {
    std::int64_t placements = 1;
    for (const Jump& jump : choices_) {
      const std::uint64_t free = jump.genuine - (jump.lastKept ? 1 : 0);
      const std::uint64_t pairs = jump.endPair - jump.firstPair - (jump.lastKept ? 1 : 0);
      placements *= checksums::CappedBinomial(static_cast<std::int64_t>(pairs), static_cast<std::int64_t>(free),
                                              kCrcPlacements);
      if (placements > kCrcPlacements) return;
    }
    const auto length = static_cast<std::int64_t>(found_.end - q_.start);
    if (placements * (length + kCopyCost) > allowance_.left() / 4) return;
    const StreamEnd guessed = found_;
    // Every kept CR outside the guessed blocks stays.
    std::vector<std::size_t> fixed;
    for (const std::size_t cr : kept_) {
      bool inside = false;
      for (const Jump& jump : choices_) {
        inside = inside || (cr >= q_.pairs[jump.firstPair] && cr <= q_.pairs[jump.endPair - 1]);
      }
      if (!inside) fixed.push_back(cr);
    }
    std::vector<std::size_t> trial;
    std::vector<std::size_t> found;
    int matches = 0;
    const auto want = [&](std::size_t b) { return choices_[b].genuine - (choices_[b].lastKept ? 1 : 0); };
    // Chooses `left` more of block b's free pairs from index `from` on, then
    // the next block's; tries each whole placement. False to stop.
    std::function<bool(std::size_t, std::size_t, std::uint64_t)> choose = [&](std::size_t b, std::size_t from,
                                                                              std::uint64_t left) -> bool {
      if (b == choices_.size()) {
        std::vector<std::size_t> kept = fixed;
        kept.insert(kept.end(), trial.begin(), trial.end());
        std::sort(kept.begin(), kept.end());
        if (EndsWith(kept)) {
          if (++matches > 1) return false;
          found = std::move(kept);
        }
        return !allowance_.Exhausted();
      }
      const Jump& jump = choices_[b];
      const std::size_t last = jump.endPair - (jump.lastKept ? 1 : 0);
      if (left == 0) {
        if (jump.lastKept) trial.push_back(q_.pairs[jump.endPair - 1]);
        const bool next = b + 1 < choices_.size();
        const bool go = choose(b + 1, next ? choices_[b + 1].firstPair : 0, next ? want(b + 1) : 0);
        if (jump.lastKept) trial.pop_back();
        return go;
      }
      for (std::size_t i = from; i + left <= last; ++i) {
        trial.push_back(q_.pairs[i]);
        const bool go = choose(b, i + 1, left - 1);
        trial.pop_back();
        if (!go) return false;
      }
      return true;
    };
    const bool complete = choose(0, choices_[0].firstPair, want(0));
    // Asked again, so that the query's last check is the placement kept.
    if (complete && matches == 1 && EndsWith(found)) {
      kept_ = std::move(found);
      choices_.clear();
      return;
    }
    found_ = guessed;
    q_.accept(found_);
  }

  const DeflateQuery& q_;
  InflateAllowance& allowance_;
  std::vector<std::uint8_t> buffer_;
  std::vector<std::size_t> kept_;
  std::vector<Jump> choices_;  // the guessed stored blocks of the placement found
  StreamEnd found_;
  bool exhausted_ = false;
  bool ended_ = false;  // the stored block last taken ended the stream
  bool pairsAtBottom_ = false;
  std::uint64_t steps_ = 0;
};

}  // namespace

DeflateOutcome SearchDeflate(const DeflateQuery& query, InflateAllowance& allowance) {
  Search search(query, allowance);
  return search.Run();
}

}  // namespace quelvara::archive
