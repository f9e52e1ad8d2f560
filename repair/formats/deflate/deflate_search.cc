#include "repair/formats/deflate/deflate_search.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <utility>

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
    return live;
  }
};

enum class Fed { kGoing, kEnded, kFailed };

// The states saved at one level of the search, before the CR of each pair
// (thinned to every `stride`-th pair when there are too many).
struct Level {
  std::vector<std::pair<std::size_t, std::unique_ptr<Inflater>>> saved;
  std::size_t stride = 1;
  std::size_t seen = 0;
};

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
      if (Dfs(start, q_.start, j0, depth)) {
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
  // Feeds `size` bytes; on an end or failure `used` is how many were taken.
  Fed Feed(Inflater& in, const std::uint8_t* data, std::size_t size, std::size_t& used) {
    in.z.next_in = const_cast<Bytef*>(data);
    in.z.avail_in = static_cast<uInt>(size);
    allowance_.Spend(static_cast<std::int64_t>(size));
    Fed fed = Fed::kGoing;
    while (true) {
      in.z.next_out = buffer_.data();
      in.z.avail_out = static_cast<uInt>(buffer_.size());
      const int rc = inflate(&in.z, Z_NO_FLUSH);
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
      if (in.z.avail_in == 0 && produced < buffer_.size()) break;
      if (rc == Z_BUF_ERROR && produced == 0) break;
    }
    used = size - in.z.avail_in;
    in.compressed += used;
    return fed;
  }

  std::size_t PairAt(std::size_t j) const {
    return j < q_.pairs.size() && q_.pairs[j] < q_.limit ? q_.pairs[j] : q_.limit;
  }

  // Inflates from damaged position `at` (pair j the first at or after it)
  // with every later pair's CR dropped, saving states in `level`. True when
  // the stream ended as the query accepts; otherwise `failedAt` is where it
  // failed (or ended wrongly, or the limit).
  bool RunFrom(Inflater& in, std::size_t at, std::size_t j, Level* level, std::size_t& failedAt) {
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
      const Fed fed = Feed(in, q_.bytes.data() + at, c - at, used);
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
    StreamEnd e{end, in.compressed, in.crc, in.out};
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
      for (std::size_t r = 0; r < level.saved.size(); r += 2) level.saved[w++] = std::move(level.saved[r]);
      level.saved.resize(w);
      level.stride *= 2;
      if (n % level.stride != 0) return;
    }
    auto copy = std::make_unique<Inflater>();
    if (!Copy(*copy, in)) throw std::bad_alloc();
    level.saved.emplace_back(j, std::move(copy));
  }

  // The state before pair i's CR, made from the nearest saved one before.
  bool StateAt(Level& level, std::size_t i, Inflater& out) {
    auto it = std::upper_bound(level.saved.begin(), level.saved.end(), i,
                               [](std::size_t v, const auto& s) { return v < s.first; });
    if (it == level.saved.begin()) return false;
    --it;
    if (!Copy(out, *it->second)) throw std::bad_alloc();
    for (std::size_t p = it->first; p < i; ++p) {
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
    if (RunFrom(run, at, j, depth > 0 ? &level : nullptr, failedAt)) return true;
    if (exhausted_) return false;
    // The pairs before the failure, newest first: one of them was read wrongly.
    std::size_t last = FirstPairAtOrAfter(q_.pairs, std::min(failedAt, q_.limit));
    if (depth == 0) {
      pairsAtBottom_ = pairsAtBottom_ || last > j;
      return false;
    }
    for (std::size_t i = last; i-- > j;) {
      if (q_.pairs[i] >= q_.limit) continue;
      Inflater trial;
      if (!StateAt(level, i, trial)) continue;
      std::size_t used = 0;
      const Fed fed = Feed(trial, &q_.bytes[q_.pairs[i]], 1, used);
      if (fed == Fed::kFailed) continue;
      kept_.push_back(q_.pairs[i]);
      if (fed == Fed::kEnded) {
        std::size_t ignored = 0;
        if (Ended(trial, q_.pairs[i] + 1, ignored)) return true;
      } else if (Dfs(trial, q_.pairs[i] + 1, i + 1, depth - 1)) {
        return true;
      }
      kept_.pop_back();
      if (exhausted_) return false;
    }
    return false;
  }

  const DeflateQuery& q_;
  InflateAllowance& allowance_;
  std::vector<std::uint8_t> buffer_;
  std::vector<std::size_t> kept_;
  StreamEnd found_;
  bool exhausted_ = false;
  bool pairsAtBottom_ = false;
  std::uint64_t steps_ = 0;
};

}  // namespace

DeflateOutcome SearchDeflate(const DeflateQuery& query, InflateAllowance& allowance) {
  Search search(query, allowance);
  return search.Run();
}

}  // namespace quelvara::archive
