#include "repair/formats/png/inflate_search.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>

#include "repair/plain/crlf.h"

namespace quelvara::png {

struct InflateSearch::Inflater {
  z_stream z{};
  bool live = false;
  std::uint64_t out = 0;  // bytes produced
  Inflater() = default;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (live) inflateEnd(&z);
  }
  bool Start() {
    live = inflateInit(&z) == Z_OK;
    return live;
  }
  bool CopyFrom(Inflater& other) {
    if (live) inflateEnd(&z);
    live = inflateCopy(&z, &other.z) == Z_OK;
    out = other.out;
    return live;
  }
};

InflateSearch::InflateSearch(std::span<const std::uint8_t> damaged, const std::vector<std::size_t>& pairs)
    : d_(damaged),
      pairs_(pairs),
      inflateBudget_(kInflateBase + kInflatePerByte * static_cast<std::int64_t>(damaged.size())) {}

// Feeds `size` bytes; 1 stream ended, 0 went on, -1 failed.
int InflateSearch::Feed(Inflater& in, const std::uint8_t* data, std::size_t size, std::size_t& usedOut) {
  std::uint8_t buffer[16384];
  in.z.next_in = const_cast<Bytef*>(data);
  in.z.avail_in = static_cast<uInt>(size);
  inflateBudget_ -= static_cast<std::int64_t>(size);
  const std::uint64_t row = rows_.rowBytes + 1;
  while (true) {
    in.z.next_out = buffer;
    in.z.avail_out = sizeof buffer;
    const int rc = inflate(&in.z, Z_NO_FLUSH);
    const std::size_t produced = sizeof buffer - in.z.avail_out;
    if (rows_.rowBytes > 0) {
      for (std::uint64_t o = (in.out + row - 1) / row * row; o < in.out + produced; o += row) {
        if (buffer[o - in.out] > 4) return -1;
      }
      if (in.out + produced > rows_.height * row) return -1;
    }
    in.out += produced;
    if (rc == Z_STREAM_END) {
      usedOut = size - in.z.avail_in;
      return 1;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) return -1;
    if (in.z.avail_in == 0 && produced < sizeof buffer) return 0;
    if (rc == Z_BUF_ERROR && produced == 0) return 0;
  }
}

// Feeds the data from damaged position `at` on, `j` being the first pair
// at or after it, with every pair's CR from there on dropped. Returns the
// damaged position where it failed, or SIZE_MAX when the stream ended
// exactly at `dataEnd`. With `saved`, the state before each pair's CR is
// kept there (the newest kCheckpoints).
std::size_t InflateSearch::RunFrom(Inflater& in, std::size_t k, std::size_t m, std::size_t at, std::size_t j,
                                   std::size_t dataEnd, Saved* saved) {
  std::size_t used = 0;
  for (;; ++j) {
    if (inflateBudget_ < 0) return 0;
    const std::size_t c = j < m ? pairs_[k + j] : dataEnd;
    const int rc = Feed(in, d_.data() + at, c - at, used);
    if (rc < 0) return c - in.z.avail_in;
    if (rc > 0) return (j == m && at + used == dataEnd) ? SIZE_MAX : at + used;
    if (j == m) return dataEnd;  // the stream did not end
    if (saved) {
      auto copy = std::make_unique<Inflater>();
      if (!copy->CopyFrom(in)) return 0;
      saved->emplace_back(j, std::move(copy));
      if (saved->size() > kCheckpoints) saved->erase(saved->begin());
    }
    at = c + 1;  // this pair's CR dropped: its LF opens the next stretch
  }
}

// From the state before pair i's CR: that CR kept, every later one dropped.
std::size_t InflateSearch::TryKeeping(Inflater& state, std::size_t k, std::size_t m, std::size_t i,
                                      std::size_t dataEnd, Saved* saved, Inflater& trial) {
  if (!trial.CopyFrom(state)) return 0;
  std::size_t used = 0;
  const int rc = Feed(trial, &kCR, 1, used);
  if (rc != 0) return pairs_[k + i];
  return RunFrom(trial, k, m, pairs_[k + i] + 1, i + 1, dataEnd, saved);
}

bool InflateSearch::FindCandidates(std::size_t dataStart, std::size_t first, std::size_t count,
                                   std::uint64_t genuine, std::size_t dataEnd,
                                   std::vector<std::size_t>& candidates) {
  const std::size_t k = first, m = count;
  const std::uint64_t g = genuine;
  std::vector<std::size_t> chosen;  // pair indices
  std::vector<std::size_t> ties;    // positions of pairs as good as a chosen one
  Saved saved;
  Inflater start;
  if (!start.Start()) return false;
  std::size_t failedAt = RunFrom(start, k, m, dataStart, 0, dataEnd, &saved);
  while (failedAt != SIZE_MAX) {
    // All placed and only the end failed (the Adler-32, where a tie was
    // taken wrongly): the CRC settles the ties.
    if (chosen.size() == g && failedAt + 8 >= dataEnd) break;
    if (inflateBudget_ < 0 || chosen.size() >= g) return false;
    // Candidates: the saved pairs whose CR stands before the failure.
    std::size_t bestPair = SIZE_MAX, bestReach = 0;
    int bestCount = 0;
    for (auto& [i, state] : saved) {
      if (pairs_[k + i] >= failedAt) break;
      Inflater trial;
      const std::size_t reach = TryKeeping(*state, k, m, i, dataEnd, nullptr, trial);
      if (inflateBudget_ < 0) return false;
      if (bestPair == SIZE_MAX || reach > bestReach) {
        bestReach = reach;
        bestPair = i;
        bestCount = 1;
      } else if (reach == bestReach) {
        ++bestCount;
      }
    }
    // No pair carries the stream further, or the one that does may be
    // older than the states kept: the search gives up.
    if (bestPair == SIZE_MAX || bestReach <= failedAt) return false;
    if (saved.size() == kCheckpoints && bestPair == saved.front().first) return false;
    // Pairs that carry it just as far stay candidates for the CRC.
    for (auto& [i, state] : saved) {
      if (pairs_[k + i] >= failedAt || bestCount <= 1) break;
      if (i == bestPair) continue;
      Inflater trial;
      if (TryKeeping(*state, k, m, i, dataEnd, nullptr, trial) == bestReach) ties.push_back(pairs_[k + i]);
      if (inflateBudget_ < 0) return false;
    }
    chosen.push_back(bestPair);
    std::unique_ptr<Inflater> from;
    for (auto& [i, state] : saved) {
      if (i == bestPair) from = std::move(state);
    }
    saved.clear();
    Inflater next;
    failedAt = TryKeeping(*from, k, m, bestPair, dataEnd, &saved, next);
  }
  if (chosen.size() != g) return false;
  // The CRC decides among the chosen pairs and those as good as them.
  candidates = ties;
  for (std::size_t i : chosen) candidates.push_back(pairs_[k + i]);
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  return true;
}

}  // namespace quelvara::png
