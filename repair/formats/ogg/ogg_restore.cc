/*
 * Rebuilds a damaged Ogg stream page by page. RestoreOgg runs the loop: PageWalk::Page reads the
 * header at the current position in up to kMaxReadings ways and tries the ends its body length
 * allows, and Try counts the CR placements that meet the stored CRC. The chosen end is where the
 * next page must start, so pages are taken strictly in order. One PageWalk serves the whole input
 * because its allowance of CRC choices is shared by the pages; once that runs out, the output
 * built so far is dropped for the plain repair.
 */
#include "repair/formats/ogg/ogg_restore.h"

#include <algorithm>
#include <cstring>

#include "repair/checksums/cr_placement_search.h"
#include "repair/checksums/msb_crc.h"
#include "repair/checksums/msb_crc_placement.h"
#include "repair/formats/ogg/restored_reading.h"
#include "repair/formats/ogg/unit_summary.h"
#include "repair/plain/crlf_pairs.h"
#include "repair/restoration/restore_control.h"

namespace quelvara {
namespace {

using checksums::MsbCrcPlacement;
using checksums::MsbCrcPlacements;
using checksums::OggCrc32;

constexpr std::size_t kHeaderSize = 27;
// Readings of one page header kept (each pair inside doubles them).
constexpr std::size_t kMaxReadings = 16;
// Choices tried for one page before it is left to a guess.
constexpr std::int64_t kPageChoices = std::int64_t{1} << 20;

bool CaptureAt(std::span<const std::uint8_t> d, std::size_t at) {
  return at + 4 <= d.size() && std::memcmp(d.data() + at, "OggS", 4) == 0;
}

// The restored length of a page header, judged on its first bytes.
std::size_t HeaderWant(const std::vector<std::uint8_t>& b) {
  // Returning 0 makes ReadRestored drop the reading, so a wrong choice about a CR is discarded as
  // soon as byte 4 or 5 rules it out.
  if (b.size() > 4 && b[4] != 0) return 0;     // stream structure version
  if (b.size() > 5 && b[5] > 7) return 0;      // header type flags
  if (b.size() < kHeaderSize) return kHeaderSize;
  // Byte 26 counts the one-byte lacing values that follow, so a count of 4 makes the header 31
  // bytes long.
  return kHeaderSize + b[26];
}

struct PageChoice {
  std::size_t end = 0;
  std::vector<std::size_t> kept;
};

class PageWalk {
 public:
  PageWalk(std::span<const std::uint8_t> d, std::int64_t allowance)
      : d_(d), allowance_(allowance), tableBound_(std::max<std::size_t>(1 << 17, d.size() / 32)) {}

  // The choices for the page at `at`: `matches` counts those that meet the
  // CRC (up to 2), `first` is the one taken; `fallbackEnd` is where a page
  // that no choice meets is taken to end (0 when nothing fits).
  void Page(std::size_t at, int& matches, PageChoice& first, std::size_t& fallbackEnd) {
    matches = 0;
    fallbackEnd = 0;
    std::vector<media::RestoredReading> readings;
    media::ReadRestored(d_, at, HeaderWant, kMaxReadings, readings);
    for (const media::RestoredReading& r : readings) {
      std::vector<std::uint8_t> header = r.bytes;
      const std::uint32_t stored = std::uint32_t{header[22]} | (std::uint32_t{header[23]} << 8) |
                                   (std::uint32_t{header[24]} << 16) | (std::uint32_t{header[25]} << 24);
      if (header.size() < kHeaderSize) continue;
      // An Ogg page's CRC is computed with its own four bytes set to zero.
      std::fill(header.begin() + 22, header.begin() + 26, 0);
      std::size_t body = 0;
      for (std::size_t i = kHeaderSize; i < header.size(); ++i) body += header[i];
      const std::size_t h = r.end;
      if (h + body > d_.size()) continue;
      // Walk the end q on from h + body: the pairs inside [h, q) give the
      // genuine count B + P - (q - h), which must stay between 0 and P.
      std::size_t pairsIn = 0;
      for (std::size_t i = h + 1; i < h + body; ++i) pairsIn += d_[i - 1] == kCR && d_[i] == kLF;
      for (std::size_t q = h + body;; ++q) {
        if (q > h + body && q - 2 >= h && d_[q - 2] == kCR && d_[q - 1] == kLF) ++pairsIn;
        // Each step of q adds one byte and at most one pair, so the genuine count never rises, and
        // once it would drop below 0 no later end can fit. With a body of 10, 12 damaged bytes and
        // 3 pairs, 10 + 3 - 12 leaves 1 genuine CR.
        if (body + pairsIn < q - h) break;
        const std::size_t genuine = body + pairsIn - (q - h);
        if (q == d_.size() || CaptureAt(d_, q)) {
          // ReadRestored gives the plain repair's reading first, so the fallback is the nearest
          // fitting end of the earliest reading that has one.
          if (fallbackEnd == 0) fallbackEnd = q;
          Try(header, r, h, q, genuine, stored, matches, first);
          if (matches >= 2) return;
        }
        if (q == d_.size()) break;
      }
    }
  }

  bool exhausted() const { return exhausted_; }

 private:
  void Try(const std::vector<std::uint8_t>& header, const media::RestoredReading& r, std::size_t h,
           std::size_t q, std::size_t genuine, std::uint32_t stored, int& matches, PageChoice& first) {
    const std::uint32_t headerCrc = OggCrc32().Of(header.data(), header.size());
    MsbCrcPlacement found;
    // With no CR to keep there is a single placement, checked directly and not charged to the
    // allowance.
    if (genuine == 0) {
      found.found = checksums::CrcWithoutPairCrs(OggCrc32(), headerCrc, d_, h, q) == stored ? 1 : 0;
    } else {
      const std::vector<std::size_t> pairs = media::PairsWithin(d_, h, q);
      const std::int64_t cap = std::min(kPageChoices, allowance_);
      // 1000 pairs with 2 genuine CRs give 499500 placements, within kPageChoices; with 3 they
      // give 166167000, which is refused.
      if (checksums::CappedBinomial(static_cast<std::int64_t>(pairs.size()), static_cast<std::int64_t>(genuine),
                                    cap) > cap) {
        // The whole restoration gives up only when the allowance left is below kPageChoices;
        // otherwise just this choice of reading and end is skipped.
        if (allowance_ < kPageChoices) exhausted_ = true;
        return;
      }
      if ((pairs.size() + 1) * (genuine + 1) > tableBound_) return;
      RestoreCheckpoint();
      const MsbCrcPlacements placements(OggCrc32(), header, d_, h, q, pairs, genuine);
      found = placements.Find(genuine, stored, cap);
      allowance_ -= found.tried;
    }
    // Later matches raise the count but never replace the first choice, so an ambiguous page still
    // has one definite guess.
    if (found.found > 0 && matches == 0) {
      first.end = q;
      first.kept = r.kept;
      first.kept.insert(first.kept.end(), found.kept.begin(), found.kept.end());
    }
    matches += found.found;
  }

  std::span<const std::uint8_t> d_;
  std::int64_t allowance_;
  std::size_t tableBound_;
  bool exhausted_ = false;
};

}  // namespace

bool LooksLikeOgg(std::span<const std::uint8_t> head) { return CaptureAt(head, 0); }

std::vector<std::uint8_t> RestoreOgg(std::span<const std::uint8_t> d, RestorationSummary* summary) {
  RestorationSummary& s = *summary;
  s = RestorationSummary{};
  s.format = "ogg";
  if (!LooksLikeOgg(d)) {
    return media::FallBackToPlain(d, "ogg", "no Ogg capture pattern at the start", FallbackCause::kStructure, s);
  }
  PageWalk walk(d, kOggChoiceBase + kOggChoicesPerByte * static_cast<std::int64_t>(d.size()));
  std::vector<std::uint8_t> out;
  out.reserve(d.size());
  PartTally& pages = s.Part(kOggPages);
  bool provedLeftAlone = false;
  std::size_t at = 0;
  while (at < d.size() && CaptureAt(d, at)) {
    RestoreProgress(static_cast<std::int64_t>(at), static_cast<std::int64_t>(d.size()));
    int matches = 0;
    PageChoice choice;
    std::size_t fallbackEnd = 0;
    walk.Page(at, matches, choice, fallbackEnd);
    // Tested before the match count, since a page whose search was refused would otherwise pass
    // for one that no choice meets.
    if (walk.exhausted()) {
      return media::FallBackToPlain(d, "ogg", "the CRC search ran out of its allowance",
                                    FallbackCause::kWorkBudget, s);
    }
    if (matches == 0) {
      // The walk stops with `at` still on this page, so AppendLostTail takes over from there.
      if (fallbackEnd == 0) break;  // no page fits here: the rest is a lost stretch
      choice.end = fallbackEnd;
      choice.kept.clear();
    }
    const bool certain = matches == 1;
    const std::size_t before = out.size();
    std::sort(choice.kept.begin(), choice.kept.end());
    AppendKeepingCrs(d, at, choice.end, choice.kept, out);
    ++pages.count;
    ++(certain ? pages.certain : pages.guessed);
    pages.bytes += static_cast<std::int64_t>(out.size() - before);
    // A kept CR on a page settled by its CRC shows that a genuine CR LF came through the damage as
    // it was.
    if (certain && !choice.kept.empty()) provedLeftAlone = true;
    at = choice.end;
  }
  if (pages.count == 0) {
    return media::FallBackToPlain(d, "ogg", "no Ogg page fits at the start", FallbackCause::kStructure, s);
  }
  s.recognised = true;
  media::AppendLostTail(d, at, out, s);
  media::FinishUnitSummary(d, static_cast<std::int64_t>(out.size()), provedLeftAlone, s);
  return out;
}

}  // namespace quelvara
