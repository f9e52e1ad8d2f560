/*
 * Restores a damaged ZIP archive by walking its entries in offset order and gathering in one
 * ArchiveWalk which CRs to keep and how sure each part is. RestoreZip sets the budget for the
 * file, runs Walk only when the head is recognised, and hands the result to FinishArchive either
 * way. Walk reads the directory first, since each entry's length is the distance between two
 * offsets, and SettleEntry then draws on the same budget entry after entry.
 */
#include "repair/formats/zip/zip_restore.h"

#include <algorithm>
#include <new>

#include "repair/formats/deflate/field_readings.h"
#include "repair/formats/zip/zip_directory.h"
#include "repair/formats/zip/zip_entry.h"
#include "repair/plain/crlf_pairs.h"
#include "repair/restoration/restore_control.h"

namespace quelvara {
namespace {

constexpr archive::ArchiveFormat kZip{
    "zip", "ZIP", {"entries", "entrada", "entrades", true}, {"directory", "directori", "directoris", false}};

// Compares the four signature bytes only; the size check comes first so that a position near the
// end reads nothing past the data.
bool LocalHeaderAt(std::span<const std::uint8_t> d, std::size_t at) {
  return at + 4 <= d.size() && d[at] == 'P' && d[at + 1] == 'K' && d[at + 2] == 3 && d[at + 3] == 4;
}

// A stretch with the plain repair, `kept` those of its CRs a length settled.
void AddLost(archive::ArchiveWalk& walk, std::span<const std::size_t> pairs, std::size_t from, std::size_t to,
             bool decided, std::size_t kept) {
  if (to <= from) return;
  const std::size_t inside = archive::PairsIn(pairs, from, to);
  ++walk.lost.count;
  // A stretch without pairs leaves nothing to choose, so it counts as certain even when the caller
  // passes decided as false.
  if (inside > 0 && !decided) {
    ++walk.lost.guessed;
  } else {
    ++walk.lost.certain;
  }
  walk.lost.bytes += archive::RestoredBytes(from, to, inside, kept);
}

// Keeps two cursors in step: `at` in the damaged bytes and `restoredAt` in the original archive.
// An entry that cannot be placed ends the loop, because the start of the one after it is then
// unknown.
void Walk(std::span<const std::uint8_t> d, std::span<const std::size_t> pairs, archive::ArchiveWalk& walk,
          zip::EntryBudget& budget) {
  const zip::Directory dir = zip::ReadDirectory(d, pairs);
  if (!dir.found) {
    walk.brokenReason = "no central directory";
    AddLost(walk, pairs, 0, d.size(), false, 0);
    return;
  }
  std::vector<zip::DirectoryEntry> entries = dir.entries;
  // The walk needs ascending offsets. Of two entries sharing an offset, the first gets length 0,
  // too short for a local header, and the walk stops there.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.localOffset < b.localOffset; });
  std::size_t at = 0;
  std::uint64_t restoredAt = 0;
  // Whether every entry's count of genuine CRs is the only one its lengths
  // allow.
  bool counts = true;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    RestoreProgress(static_cast<std::int64_t>(at), static_cast<std::int64_t>(d.size()));
    const zip::DirectoryEntry& e = entries[i];
    // With offsets 0 and 120 and the directory at 300, the two entries get 120 and 180 original
    // bytes.
    const std::uint64_t next = i + 1 < entries.size() ? entries[i + 1].localOffset : dir.offset;
    if (e.localOffset < restoredAt || next < e.localOffset) break;
    // Only the first entry can come here: after each pass restoredAt equals the next entry's
    // offset.
    if (e.localOffset > restoredAt) {
      // Bytes before the entry (a self-extractor's stub, say): their length
      // must bring the local header.
      bool placed = false;
      for (const archive::StretchEnd& s :
           archive::StretchEnds(d, pairs, at, e.localOffset - restoredAt, e.localOffset - restoredAt)) {
        if (s.end > dir.start || !LocalHeaderAt(d, s.end)) continue;
        const std::vector<std::size_t> kept = archive::FirstKept(pairs, s);
        walk.kept.insert(walk.kept.end(), kept.begin(), kept.end());
        AddLost(walk, pairs, at, s.end, archive::Decided(s), kept.size());
        counts = counts && archive::Decided(s);
        at = s.end;
        placed = true;
        break;
      }
      if (!placed) break;
    }
    const bool last = i + 1 == entries.size();
    zip::EntryPlace place;
    place.bytes = d;
    place.pairs = pairs;
    place.at = at;
    place.length = next - e.localOffset;
    place.limit = dir.start;
    // The lambda refers to locals of this pass, so `place` must not outlive it.
    place.nextFits = [&](std::size_t p) { return last ? p == dir.start : LocalHeaderAt(d, p); };
    const zip::SettledEntry settled = zip::SettleEntry(place, e, budget);
    // Set when the file's whole inflate allowance is gone, which leaves the walk partial. A
    // deflated entry that overruns only its own share comes back as a guess instead.
    if (budget.exhausted) {
      walk.exhausted = true;
      return;
    }
    if (!settled.placed) break;
    if (!settled.certain) {
      // Only one place where the next header may begin, for the length
      // the directory gives the entry, fixes its count.
      std::size_t fitting = 0;
      // If 495 original bytes can end only 500 damaged bytes further on, five CRs go, whichever
      // pairs they belong to.
      for (const archive::StretchEnd& s : archive::StretchEnds(d, pairs, at, place.length, place.length)) {
        if (s.end <= place.limit && place.nextFits(s.end)) ++fitting;
      }
      counts = counts && fitting == 1;
    }
    ++walk.units.count;
    if (settled.certain) {
      ++walk.units.certain;
    } else {
      ++walk.units.guessed;
    }
    walk.units.bytes += archive::RestoredBytes(at, settled.end, archive::PairsIn(pairs, at, settled.end),
                                               settled.kept.size());
    // Not ascending: SettleEntry puts the CRs of an entry's data before those of its header.
    walk.kept.insert(walk.kept.end(), settled.kept.begin(), settled.kept.end());
    at = settled.end;
    restoredAt = next;
  }
  // Entries not placed: they and what follows them up to the directory get
  // the plain repair, each counted guessed.
  if (at < dir.start) {
    counts = false;
    // With five entries and two placed, this adds three guessed ones.
    for (std::size_t left = walk.units.count; left < entries.size(); ++left) {
      ++walk.units.count;
      ++walk.units.guessed;
    }
    walk.units.bytes += archive::RestoredBytes(at, dir.start, archive::PairsIn(pairs, at, dir.start), 0);
  }
  // The directory and its end records, and the comment.
  const std::size_t keptInComment =
      static_cast<std::size_t>(std::count_if(dir.kept.begin(), dir.kept.end(), [&](std::size_t k) {
        return k >= dir.commentStart;
      }));
  walk.extra.count = 1;
  walk.extra.certain = dir.decided ? 1 : 0;
  walk.extra.guessed = 1 - walk.extra.certain;
  // dir.kept also holds the comment's CRs; AddLost counts those below, so they are subtracted
  // here.
  walk.extra.bytes = archive::RestoredBytes(dir.start, dir.end, archive::PairsIn(pairs, dir.start, dir.end),
                                            dir.kept.size() - keptInComment);
  walk.kept.insert(walk.kept.end(), dir.kept.begin(), dir.kept.end());
  AddLost(walk, pairs, dir.commentStart, d.size(), dir.commentDecided, keptInComment);
  walk.countsSettled = counts && walk.units.count == static_cast<std::int64_t>(entries.size()) &&
                      dir.decided && dir.commentDecided;
}

}  // namespace

const archive::ArchiveFormat& ZipFormat() { return kZip; }

std::vector<std::uint8_t> RestoreZip(const std::vector<std::uint8_t>& damaged, RestorationSummary* summary) {
  const std::span<const std::uint8_t> d(damaged);
  try {
    archive::ArchiveWalk walk;
    walk.recognised = zip::LooksLikeZip(d);
    if (walk.recognised) {
      const std::vector<std::size_t> pairs = CrLfPairPositions(d);
      const std::int64_t size = static_cast<std::int64_t>(damaged.size());
      zip::EntryBudget budget;
      // A file of 1,000,000 bytes gets 4,194,304 + 2,000,000 combinations.
      budget.combinations = kZipCombinationBase + kZipCombinationsPerByte * size;
      budget.inflate = archive::InflateAllowance(kZipInflateBase + kZipInflatePerByte * size);
      Walk(d, pairs, walk, budget);
    }
    // Walk may return early or not run at all, so progress is brought to its end here.
    RestoreProgress(static_cast<std::int64_t>(d.size()), static_cast<std::int64_t>(d.size()));
    return archive::FinishArchive(kZip, damaged, walk, summary);
  } catch (const std::bad_alloc&) {
    return archive::ArchiveFallBack(kZip, damaged, "out of memory", FallbackCause::kOutOfMemory, summary);
  }
}

}  // namespace quelvara
