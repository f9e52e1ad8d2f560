#include "repair/formats/png/chunk_search.h"

#include <algorithm>
#include <cstring>

#include "repair/checksums/cr_placement_search.h"
#include "repair/plain/crlf_pairs.h"

namespace quelvara::png {

ChunkSearch::ChunkSearch(std::span<const std::uint8_t> damaged, std::int64_t budget)
    : d_(damaged), budget_(budget), pairs_(CrLfPairPositions(damaged)), inflate_(damaged, pairs_) {}

std::size_t ChunkSearch::Signature(std::vector<std::size_t>& genuine) const {
  for (const FieldReading& r : ReadFixedField(d_, 0, 8)) {
    if (std::memcmp(r.bytes.data(), kSignature, 8) == 0) {
      genuine.insert(genuine.end(), r.genuineAt.begin(), r.genuineAt.begin() + r.genuine);
      return r.end;
    }
  }
  return 0;
}

std::vector<ChunkChoice> ChunkSearch::Chunk(std::size_t at, bool& decided) {
  decided = true;
  std::vector<ChunkChoice> matched, plausible;
  for (const FieldReading& header : ReadChunkHeader(d_, at)) {
    const std::uint32_t length = ReadBigEndian32(header.bytes.data());
    if (length > 0x7FFFFFFFu || !IsPlausibleChunkType(header.bytes.data() + 4)) continue;
    const std::size_t q = header.end;
    if (length > d_.size() - q) continue;
    TryCounts(header, length, q, matched, plausible, decided);
  }
  // A choice that runs to the very end of the input (swallowing the chunks
  // that would follow) only stands when nothing else does.
  for (auto* list : {&matched, &plausible}) {
    const bool anyFollowed =
        std::any_of(list->begin(), list->end(), [](const ChunkChoice& c) { return !c.atInputEnd; });
    if (anyFollowed) {
      list->erase(std::remove_if(list->begin(), list->end(), [](const ChunkChoice& c) { return c.atInputEnd; }),
                  list->end());
    }
  }
  // Fewest genuine CRs first: a doubled damage then reads as it stands.
  auto fewer = [](const ChunkChoice& a, const ChunkChoice& b) { return a.genuine.size() < b.genuine.size(); };
  if (!matched.empty()) {
    std::stable_sort(matched.begin(), matched.end(), fewer);
    return matched;
  }
  decided = false;
  std::stable_sort(plausible.begin(), plausible.end(), fewer);
  return plausible;
}

// Whether a chunk can start at `at` (or the input ends there).
bool ChunkSearch::NextHeaderFits(std::size_t at) const {
  if (at == d_.size()) return true;
  for (const FieldReading& r : ReadChunkHeader(d_, at)) {
    const std::uint32_t length = ReadBigEndian32(r.bytes.data());
    if (IsPlausibleChunkType(r.bytes.data() + 4) && length <= d_.size() - r.end) return true;
  }
  return false;
}

void ChunkSearch::TryCounts(const FieldReading& header, std::uint32_t length, std::size_t q,
                            std::vector<ChunkChoice>& matched, std::vector<ChunkChoice>& plausible,
                            bool& decided) {
  const std::size_t k = FirstPairAtOrAfter(pairs_, q);
  const bool isEnd = std::memcmp(header.bytes.data() + 4, "IEND", 4) == 0;
  for (std::uint64_t g = 0; g <= length; ++g) {
    // m: pairs inside the data, which restores to length - g bytes with their CRs dropped.
    const std::uint64_t need = q + length - g;
    const std::size_t m = PairsInsideStretch(pairs_, k, need);
    // Fewer pairs than genuine CRs (the one at the end counted): larger g
    // only has fewer.
    if (m + 1 < g) break;
    const std::size_t e = static_cast<std::size_t>(need + m);
    if (e > d_.size()) continue;
    const bool trailing = k + m < pairs_.size() && pairs_[k + m] == e;
    // (a) the data ends before the pair at e (if any); the CRC is read from e.
    if (m >= g) ConsiderRange(header, length, q, k, m, g, false, e, isEnd, matched, plausible, decided);
    // (b) the data's last byte is the CR of the pair at e.
    if (trailing && g >= 1) {
      ConsiderRange(header, length, q, k, m + 1, g, true, e + 1, isEnd, matched, plausible, decided);
    }
  }
}

void ChunkSearch::ConsiderRange(const FieldReading& header, std::uint32_t length, std::size_t q, std::size_t k,
                                std::size_t m, std::uint64_t g, bool lastForced, std::size_t crcAt, bool isEnd,
                                std::vector<ChunkChoice>& matched, std::vector<ChunkChoice>& plausible,
                                bool& decided) {
  // The next type's four letters stand somewhere in the 8 bytes after the
  // CRC and length fields, each of which may have grown by its pairs.
  if (!isEnd && crcAt + 8 < d_.size()) {
    bool letters = false;
    for (std::size_t i = crcAt + 8; i <= crcAt + 16 && i + 4 <= d_.size() && !letters; ++i) {
      letters = IsLetter(d_[i]) && IsLetter(d_[i + 1]) && IsLetter(d_[i + 2]) && IsLetter(d_[i + 3]);
    }
    if (!letters) return;
  }
  std::vector<FieldReading> crcs;
  for (FieldReading& r : ReadFixedField(d_, crcAt, 4)) {
    if (isEnd || NextHeaderFits(r.end)) crcs.push_back(r);
  }
  if (crcs.empty()) return;
  ChunkChoice base;
  base.headerEnd = q;
  base.length = length;
  std::copy_n(header.bytes.begin() + 4, 4, base.type.begin());

  const std::int64_t combos = checksums::CappedBinomial(static_cast<std::int64_t>(m) - (lastForced ? 1 : 0),
                                                        static_cast<std::int64_t>(g) - (lastForced ? 1 : 0), budget_);
  std::vector<std::vector<std::size_t>> subsets;
  std::vector<std::uint32_t> targets;
  for (const FieldReading& r : crcs) targets.push_back(ReadBigEndian32(r.bytes.data()));
  // The search tables hold 12 bytes per pair and count; past a share of
  // the input they are not built.
  const std::uint64_t tableCells = (static_cast<std::uint64_t>(m) + 1) * (g + 1);
  if (combos > budget_ || (g > 0 && tableCells > d_.size() + 65536)) {
    std::vector<std::size_t> placed;
    if (!lastForced && targets.size() == 1 && PlaceByInflating(header, q, k, m, g, crcAt, targets[0], placed)) {
      placed.push_back(targets[0]);
      subsets.push_back(std::move(placed));
    } else {
      decided = false;
    }
  } else {
    budget_ -= combos;
    SearchCrcs(header, q, k, m, g, lastForced, crcAt, targets, subsets);
  }
  for (const FieldReading& r : crcs) {
    ChunkChoice c = base;
    c.end = r.end;
    c.atInputEnd = !isEnd && r.end == d_.size();
    c.genuine.assign(header.genuineAt.begin(), header.genuineAt.begin() + header.genuine);
    bool any = false;
    for (const auto& s : subsets) {
      if (s.back() != ReadBigEndian32(r.bytes.data())) continue;
      ChunkChoice mc = c;
      mc.genuine.insert(mc.genuine.end(), s.begin(), s.end() - 1);
      mc.genuine.insert(mc.genuine.end(), r.genuineAt.begin(), r.genuineAt.begin() + r.genuine);
      matched.push_back(std::move(mc));
      any = true;
    }
    if (!any && plausible.size() < 16) {
      // Unchecked: keep the first g pairs (the last one if forced).
      for (std::uint64_t i = 0; i < g; ++i) {
        c.genuine.push_back(pairs_[k + (lastForced && i + 1 == g ? m - 1 : i)]);
      }
      c.genuine.insert(c.genuine.end(), r.genuineAt.begin(), r.genuineAt.begin() + r.genuine);
      plausible.push_back(std::move(c));
    }
  }
}

// The CRC search over the type and data damaged[q, dataEnd) of a chunk,
// its candidates and counts still to be set.
checksums::CrPlacementQuery ChunkSearch::CrcQuery(const FieldReading& header, std::size_t q,
                                                  std::size_t dataEnd) const {
  checksums::CrPlacementQuery query;
  query.bytes = d_;
  query.pairs = pairs_;
  query.prefix = std::span<const std::uint8_t>(header.bytes.data() + 4, 4);
  query.from = q;
  query.to = dataEnd;
  return query;
}

// Every set of g pairs among pairs_[k, k+m) whose CRC of type and data
// damaged[q, dataEnd) is one of `targets`, each with its CRC appended.
void ChunkSearch::SearchCrcs(const FieldReading& header, std::size_t q, std::size_t k, std::size_t m,
                             std::uint64_t g, bool lastForced, std::size_t dataEnd,
                             const std::vector<std::uint32_t>& targets,
                             std::vector<std::vector<std::size_t>>& found) const {
  checksums::CrPlacementQuery query = CrcQuery(header, q, dataEnd);
  query.candidates = std::span<const std::size_t>(pairs_.data() + k, m);
  query.genuine = g;
  query.lastKept = lastForced;
  query.targets = targets;
  checksums::FindCrPlacements(query, found);
}

// The inflate-guided search, for the first IDAT alone; then the CRC must
// find exactly one placement among its candidates. The chunk is then
// reported certain: CRC, Adler-32 and the deflate stream all fit, though
// placements outside the candidates were not enumerated.
bool ChunkSearch::PlaceByInflating(const FieldReading& header, std::size_t q, std::size_t k, std::size_t m,
                                   std::uint64_t g, std::size_t dataEnd, std::uint32_t target,
                                   std::vector<std::size_t>& chosen) {
  if (idats_ != 0 || std::memcmp(header.bytes.data() + 4, "IDAT", 4) != 0 || m == 0) return false;
  std::vector<std::size_t> candidates;
  if (!inflate_.FindCandidates(q, k, m, g, dataEnd, candidates)) return false;
  const std::int64_t combos = checksums::CappedBinomial(static_cast<std::int64_t>(candidates.size()),
                                                        static_cast<std::int64_t>(g), budget_);
  if (combos > budget_) return false;
  budget_ -= combos;
  checksums::CrPlacementQuery query = CrcQuery(header, q, dataEnd);
  query.candidates = candidates;
  query.candidatesAreEveryPair = false;
  query.genuine = g;
  const std::uint32_t targets[1] = {target};
  query.targets = targets;
  std::vector<std::vector<std::size_t>> found;
  checksums::FindCrPlacements(query, found);
  if (found.size() != 1) return false;
  chosen.assign(found[0].begin(), found[0].end() - 1);
  return true;
}

}  // namespace quelvara::png
