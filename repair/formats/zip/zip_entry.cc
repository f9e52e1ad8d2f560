#include "repair/formats/zip/zip_entry.h"

#include <algorithm>

#include "repair/checksums/cr_placement_search.h"
#include "repair/formats/deflate/field_readings.h"
#include "repair/formats/zip/bzip2_check.h"
#include "repair/plain/crlf_pairs.h"

namespace quelvara::zip {
namespace {

using archive::Le16;
using archive::Le32;

constexpr std::uint16_t kStored = 0, kDeflated = 8, kBzip2 = 12;
constexpr std::uint16_t kDescriptorFlag = 0x0008;

// An entry's share of the inflate work: a base and a share per byte of its
// deflated data, below the file's own per byte so that entries past their
// share are guesses while the file's allowance lasts.
constexpr std::int64_t kEntryInflateBase = std::int64_t{256} << 10;
constexpr std::int64_t kEntryInflatePerByte = 16;

// The ways to read the `length` restored bytes that follow the data at
// `from` up to the next entry: each as its end and kept CRs, and whether a
// check (or the absence of a choice) settled it.
struct Tail {
  std::size_t end = 0;
  std::vector<std::size_t> kept;
  bool decided = true;
};

std::vector<Tail> Tails(const EntryPlace& p, const DirectoryEntry& e, std::size_t from, std::uint64_t length) {
  std::vector<Tail> tails;
  if (length == 0) {
    if (p.nextFits(from)) tails.push_back({from, {}, true});
    return tails;
  }
  if ((e.flags & kDescriptorFlag) && length >= 12 && length <= 24) {
    // A data descriptor: its CRC-32 must be the directory's.
    for (archive::Reading& r : archive::ReadField(p.bytes, from, static_cast<std::size_t>(length))) {
      const bool signature = r.bytes[0] == 'P' && r.bytes[1] == 'K' && r.bytes[2] == 7 && r.bytes[3] == 8;
      if (Le32(r.bytes.data() + (signature ? 4 : 0)) != e.crc || !p.nextFits(r.end)) continue;
      tails.push_back({r.end, std::move(r.kept), true});
    }
    if (!tails.empty()) {
      for (Tail& t : tails) t.decided = tails.size() == 1;
      return tails;
    }
  }
  for (const archive::StretchEnd& s : archive::StretchEnds(p.bytes, p.pairs, from, length, length)) {
    if (p.nextFits(s.end)) tails.push_back({s.end, archive::FirstKept(p.pairs, s), archive::Decided(s)});
  }
  return tails;
}

// Stored data from q: every count of genuine CRs whose end lets a tail
// follow, the CRC-32 choosing which pairs keep their CR.
bool SettleStored(const EntryPlace& p, const DirectoryEntry& e, std::size_t q, std::uint64_t tailLength,
                  EntryBudget& budget, SettledEntry& best) {
  for (const archive::StretchEnd& s : archive::StretchEnds(p.bytes, p.pairs, q, e.compressedSize, e.compressedSize)) {
    if (s.end > p.limit) continue;
    const std::vector<Tail> tails = Tails(p, e, s.end, tailLength);
    if (tails.empty()) continue;
    const std::int64_t lastForced = s.lastKept ? 1 : 0;
    const std::int64_t combos =
        checksums::CappedBinomial(static_cast<std::int64_t>(s.inside) - lastForced,
                                  static_cast<std::int64_t>(s.genuine) - lastForced, budget.combinations);
    if (combos > budget.combinations) {
      // Too many to try: a guess, unless a checked reading turns up.
      if (!best.placed) {
        best = {true, false, tails[0].end, archive::FirstKept(p.pairs, s)};
        best.kept.insert(best.kept.end(), tails[0].kept.begin(), tails[0].kept.end());
      }
      continue;
    }
    budget.combinations -= combos;
    checksums::CrPlacementQuery query;
    query.bytes = p.bytes;
    query.pairs = p.pairs;
    query.from = q;
    query.to = s.end;
    query.candidates = p.pairs.subspan(s.first, s.inside);
    query.genuine = s.genuine;
    query.lastKept = s.lastKept;
    const std::uint32_t targets[1] = {e.crc};
    query.targets = targets;
    std::vector<std::vector<std::size_t>> found;
    checksums::FindCrPlacements(query, found);
    if (found.empty()) continue;
    SettledEntry settled{true, found.size() == 1 && tails.size() == 1 && tails[0].decided, tails[0].end,
                         std::vector<std::size_t>(found[0].begin(), found[0].end() - 1)};
    settled.kept.insert(settled.kept.end(), tails[0].kept.begin(), tails[0].kept.end());
    if (settled.certain) {
      best = std::move(settled);
      return true;
    }
    if (!best.placed || !best.certain) best = std::move(settled);
  }
  return false;
}

// Deflated data from q: the lengths give the count of genuine CRs for each
// end a tail can follow, so the search looks for exactly that many, within
// this entry's share of the inflate work. Past it the entry is a guess.
bool SettleDeflated(const EntryPlace& p, const DirectoryEntry& e, std::size_t q, std::uint64_t tailLength,
                    EntryBudget& budget, SettledEntry& best) {
  for (const archive::StretchEnd& s : archive::StretchEnds(p.bytes, p.pairs, q, e.compressedSize, e.compressedSize)) {
    if (s.end > p.limit) continue;
    const std::vector<Tail> tails = Tails(p, e, s.end, tailLength);
    if (tails.empty()) continue;
    SettledEntry guess{true, false, tails[0].end, archive::FirstKept(p.pairs, s)};
    guess.kept.insert(guess.kept.end(), tails[0].kept.begin(), tails[0].kept.end());
    if (s.genuine > static_cast<std::uint64_t>(archive::kMaxKept)) {
      if (!best.placed) best = std::move(guess);
      continue;
    }
    archive::DeflateQuery query;
    query.bytes = p.bytes;
    query.pairs = p.pairs;
    query.start = q;
    query.limit = s.end;
    query.minKept = query.maxKept = static_cast<int>(s.genuine);
    query.accept = [&](const archive::StreamEnd& end) {
      return end.end == s.end && end.compressed == e.compressedSize && (end.crcUnknown || end.crc == e.crc) &&
             end.size == e.size;
    };
    const std::int64_t share =
        std::min(budget.inflate.left(), kEntryInflateBase + kEntryInflatePerByte * static_cast<std::int64_t>(s.end - q));
    archive::InflateAllowance allowance(share);
    const archive::DeflateOutcome outcome = archive::SearchDeflate(query, allowance);
    budget.inflate.Spend(share - allowance.left());
    if (outcome.status == archive::SearchStatus::kExhausted) {
      // The file's allowance ran out: the whole copy falls back; the
      // entry's own share: the entry is a guess.
      budget.exhausted = budget.inflate.Exhausted();
      if (!best.placed) best = std::move(guess);
      return false;
    }
    if (outcome.status != archive::SearchStatus::kFound) continue;
    // Where a stored block's placement was guessed, the CRC-32 checked nothing.
    best = {true, tails.size() == 1 && tails[0].decided && !outcome.end.crcUnknown, tails[0].end, outcome.kept};
    best.kept.insert(best.kept.end(), tails[0].kept.begin(), tails[0].kept.end());
    return best.certain;
  }
  return false;
}

// bzip2 data: decompressed for each placement the lengths allow, where
// they are few; else its length alone.
bool SettleBzip2(const EntryPlace& p, const DirectoryEntry& e, std::size_t q, std::uint64_t tailLength,
                 EntryBudget& budget, SettledEntry& best) {
  for (const archive::StretchEnd& s : archive::StretchEnds(p.bytes, p.pairs, q, e.compressedSize, e.compressedSize)) {
    if (s.end > p.limit) continue;
    const std::vector<Tail> tails = Tails(p, e, s.end, tailLength);
    if (tails.empty()) continue;
    std::vector<std::size_t> kept;
    const Bzip2Verdict verdict = CheckBzip2(p.bytes, p.pairs, q, s, e.crc, e.size, budget.inflate, kept);
    if (budget.inflate.Exhausted()) {
      budget.exhausted = true;
      return false;
    }
    if (verdict == Bzip2Verdict::kNone) continue;
    if (verdict != Bzip2Verdict::kOne) kept = archive::FirstKept(p.pairs, s);
    SettledEntry settled{true, verdict == Bzip2Verdict::kOne && tails.size() == 1 && tails[0].decided, tails[0].end,
                         kept};
    settled.kept.insert(settled.kept.end(), tails[0].kept.begin(), tails[0].kept.end());
    if (settled.certain) {
      best = std::move(settled);
      return true;
    }
    if (!best.placed) best = std::move(settled);
  }
  return false;
}

// Data of another method: its length alone.
bool SettleByLength(const EntryPlace& p, const DirectoryEntry& e, std::size_t q, std::uint64_t tailLength,
                    SettledEntry& best) {
  std::vector<SettledEntry> fits;
  for (const archive::StretchEnd& s : archive::StretchEnds(p.bytes, p.pairs, q, e.compressedSize, e.compressedSize)) {
    if (s.end > p.limit) continue;
    const std::vector<Tail> tails = Tails(p, e, s.end, tailLength);
    if (tails.empty()) continue;
    SettledEntry settled{true, archive::Decided(s) && tails.size() == 1 && tails[0].decided, tails[0].end,
                         archive::FirstKept(p.pairs, s)};
    settled.kept.insert(settled.kept.end(), tails[0].kept.begin(), tails[0].kept.end());
    fits.push_back(std::move(settled));
    if (fits.size() > 1) break;
  }
  if (fits.empty()) return false;
  if (fits.size() > 1) fits[0].certain = false;
  if (!best.placed || (!best.certain && fits[0].certain)) best = std::move(fits[0]);
  return best.certain;
}

}  // namespace

SettledEntry SettleEntry(const EntryPlace& p, const DirectoryEntry& e, EntryBudget& budget) {
  SettledEntry best;
  for (const archive::Reading& header : archive::ReadField(p.bytes, p.at, 30)) {
    const std::uint8_t* b = header.bytes.data();
    if (!(b[0] == 'P' && b[1] == 'K' && b[2] == 3 && b[3] == 4) || Le16(b + 8) != e.method ||
        Le16(b + 26) != e.nameLength) {
      continue;
    }
    // The CRC-32 and sizes agree with the directory's, or are left for a
    // descriptor (zeros) or for ZIP64 (the maximum).
    auto agrees = [&](std::uint32_t local, std::uint64_t central) {
      return local == central || ((e.flags & kDescriptorFlag) && local == 0) || local == 0xFFFFFFFFu;
    };
    if (!agrees(Le32(b + 14), e.crc) || !agrees(Le32(b + 18), e.compressedSize) || !agrees(Le32(b + 22), e.size)) {
      continue;
    }
    const std::uint64_t fields = std::uint64_t{Le16(b + 26)} + Le16(b + 28);
    if (30 + fields + e.compressedSize > p.length) continue;
    const std::uint64_t tailLength = p.length - 30 - fields - e.compressedSize;
    for (const archive::StretchEnd& h : archive::StretchEnds(p.bytes, p.pairs, header.end, fields, fields)) {
      if (h.end > p.limit) continue;
      SettledEntry data;
      bool certain = false;
      if (e.method == kStored && e.compressedSize == e.size) {
        certain = SettleStored(p, e, h.end, tailLength, budget, data);
      } else if (e.method == kDeflated) {
        certain = SettleDeflated(p, e, h.end, tailLength, budget, data);
      } else if (e.method == kBzip2) {
        certain = SettleBzip2(p, e, h.end, tailLength, budget, data);
      } else {
        certain = SettleByLength(p, e, h.end, tailLength, data);
      }
      if (budget.exhausted) return best;
      if (!data.placed) continue;
      data.certain = certain && archive::Decided(h);
      data.kept.insert(data.kept.end(), header.kept.begin(), header.kept.end());
      const std::vector<std::size_t> fieldKept = archive::FirstKept(p.pairs, h);
      data.kept.insert(data.kept.end(), fieldKept.begin(), fieldKept.end());
      if (data.certain) return data;
      if (!best.placed) best = std::move(data);
    }
  }
  return best;
}

}  // namespace quelvara::zip
