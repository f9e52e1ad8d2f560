#include "repair/formats/gzip/gzip_restore.h"

#include <new>

#include "repair/formats/deflate/deflate_search.h"
#include "repair/formats/deflate/field_readings.h"
#include "repair/formats/gzip/gzip_header.h"
#include "repair/plain/crlf_pairs.h"
#include "repair/restoration/restore_control.h"

namespace quelvara {
namespace {

constexpr archive::ArchiveFormat kGzip{"gzip", "gzip", {"members", "membre", "membres", false}, {}};

struct Member {
  bool settled = false;
  bool decided = true;
  // How many genuine CRs it lost is settled, even where which pairs of a
  // stored block kept them is a guess.
  bool countSettled = false;
  std::size_t end = 0;  // damaged position after the trailer
  std::vector<std::size_t> kept;
};

// The member whose header starts at `at`: the first header reading whose
// stream ends in a trailer that holds.
Member SettleMember(std::span<const std::uint8_t> d, std::span<const std::size_t> pairs, std::size_t at,
                    archive::InflateAllowance& allowance, bool& exhausted) {
  Member member;
  const std::vector<gzip::HeaderReading> headers = gzip::ReadHeader(d, at);
  // Fewest kept CRs in the stream first, over every reading of the header:
  // a wrong reading must not spend the allowance on deep searches before
  // the right one is tried.
  for (int kept = 0; kept <= archive::kMaxKept; ++kept) {
  bool anyDeeper = false;
  for (const gzip::HeaderReading& header : headers) {
    archive::Reading trailer;
    archive::DeflateQuery query;
    query.bytes = d;
    query.pairs = pairs;
    query.start = header.end;
    query.limit = d.size();
    query.minKept = kept;
    query.maxKept = kept;
    query.accept = [&](const archive::StreamEnd& e) {
      for (archive::Reading& r : archive::ReadField(d, e.end, 8)) {
        if ((e.crcUnknown || archive::Le32(r.bytes.data()) == e.crc) &&
            archive::Le32(r.bytes.data() + 4) == static_cast<std::uint32_t>(e.size)) {
          trailer = std::move(r);
          return true;
        }
      }
      return false;
    };
    const archive::DeflateOutcome found = archive::SearchDeflate(query, allowance);
    if (found.status == archive::SearchStatus::kExhausted) {
      exhausted = true;
      return member;
    }
    if (found.status != archive::SearchStatus::kFound) {
      anyDeeper = anyDeeper || found.deeper;
      continue;
    }
    member.settled = true;
    // Where a stored block's placement was guessed, the CRC-32 checked nothing.
    member.decided = header.decided && !found.end.crcUnknown;
    member.countSettled = header.decided;
    member.end = trailer.end;
    member.kept = header.kept;
    member.kept.insert(member.kept.end(), found.kept.begin(), found.kept.end());
    member.kept.insert(member.kept.end(), trailer.kept.begin(), trailer.kept.end());
    return member;
  }
  if (!anyDeeper) break;
  }
  return member;
}

}  // namespace

const archive::ArchiveFormat& GzipFormat() { return kGzip; }

std::vector<std::uint8_t> RestoreGzip(const std::vector<std::uint8_t>& damaged, RestorationSummary* summary) {
  const std::span<const std::uint8_t> d(damaged);
  try {
    archive::ArchiveWalk walk;
    const std::vector<std::size_t> pairs = CrLfPairPositions(d);
    archive::InflateAllowance allowance(kGzipInflateBase +
                                        kGzipInflatePerByte * static_cast<std::int64_t>(damaged.size()));
    walk.recognised = gzip::LooksLikeGzip(d);
    std::size_t at = 0;
    bool counts = true;
    while (walk.recognised && at < d.size() && gzip::LooksLikeGzip(d.subspan(at))) {
      RestoreProgress(static_cast<std::int64_t>(at), static_cast<std::int64_t>(d.size()));
      Member member = SettleMember(d, pairs, at, allowance, walk.exhausted);
      if (walk.exhausted) break;
      ++walk.units.count;
      counts = counts && member.settled && member.countSettled;
      if (!member.settled) {
        // A corrupt or truncated member: it and all after it get the plain repair.
        ++walk.units.guessed;
        walk.units.bytes += archive::RestoredBytes(at, d.size(), archive::PairsIn(pairs, at, d.size()), 0);
        at = d.size();
        break;
      }
      if (member.decided) {
        ++walk.units.certain;
      } else {
        ++walk.units.guessed;
      }
      walk.units.bytes +=
          archive::RestoredBytes(at, member.end, archive::PairsIn(pairs, at, member.end), member.kept.size());
      walk.kept.insert(walk.kept.end(), member.kept.begin(), member.kept.end());
      at = member.end;
    }
    if (walk.recognised && at < d.size()) {
      // Bytes after the last member: the plain repair.
      const std::size_t inside = archive::PairsIn(pairs, at, d.size());
      walk.lost.count = 1;
      walk.lost.guessed = inside > 0 ? 1 : 0;
      walk.lost.certain = 1 - walk.lost.guessed;
      walk.lost.bytes = archive::RestoredBytes(at, d.size(), inside, 0);
      counts = counts && inside == 0;
    }
    walk.countsSettled = walk.recognised && counts;
    RestoreProgress(static_cast<std::int64_t>(d.size()), static_cast<std::int64_t>(d.size()));
    return archive::FinishArchive(kGzip, damaged, walk, summary);
  } catch (const std::bad_alloc&) {
    return archive::ArchiveFallBack(kGzip, damaged, "out of memory", FallbackCause::kOutOfMemory, summary);
  }
}

}  // namespace quelvara
