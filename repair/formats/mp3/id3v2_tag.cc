// ID3v2 tags: the tag header (v2.2, v2.3, v2.4, an extended header, a
// footer), and the tag settled frame by frame by the frames' declared
// sizes, through the resynchronised view where the tag or a frame is
// unsynchronised; pictures, compressed frames and chapters inside settle
// their own content.
#include "repair/formats/mp3/mp3_tags.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "repair/formats/mp3/compressed_tag_frames.h"
#include "repair/formats/mp3/frame_chain.h"
#include "repair/formats/mp3/id3v2_chapters.h"
#include "repair/formats/mp3/id3v2_frames.h"
#include "repair/formats/mp3/tag_pictures.h"
#include "repair/formats/mp3/tag_units.h"

namespace quelvara::mp3 {
namespace {

// Runs `settle` on the resynchronised view of plain span [start, end): the damaged
// bytes of the span with each 0x00 after a 0xFF taken out, the first `keep`
// plain bytes (a tag header) left as they stand. Unsynchronisation never
// touches a CR or an LF, and a 0x00 it takes out follows a 0xFF, so the
// view holds the same candidates in the same order; the view's decisions
// are copied back. `settle` gets the view and the count of bytes taken
// out. Returns false when the span cannot be viewed so.
bool SettleThroughView(PairSet& pairs, std::size_t start, std::size_t keep, std::size_t end,
                       SearchBudget& budget,
                       const std::function<void(PairSet& view, std::size_t removed)>& settle) {
  if (end > pairs.size() || start + keep > end) return false;
  budget.Spend(static_cast<std::int64_t>((end - start) / 16 + 1));
  std::vector<std::uint8_t> bytes =
      pairs.Materialize(start, end, pairs.InSpan(start, end, static_cast<std::size_t>(-1)));
  const std::size_t head = keep + pairs.Count(start, start + keep);
  std::size_t w = head;
  std::uint8_t prev = 0;
  for (std::size_t r = head; r < bytes.size(); ++r) {
    const std::uint8_t c = bytes[r];
    const bool stuffed = c == 0 && prev == 0xFF;
    prev = c;
    if (!stuffed) bytes[w++] = c;
  }
  const std::size_t removed = bytes.size() - w;
  bytes.resize(w);
  PairSet view(bytes);
  const std::size_t n = pairs.Count(start, end);
  if (view.Count(0, view.size()) != n) return false;
  settle(view, removed);
  const std::size_t base = pairs.Rank(start);
  for (std::size_t k = 0; k < n; ++k) pairs.SetGenuine(base + k, view.Genuine(k));
  return true;
}

}  // namespace

std::optional<Id3v2Header> Id3v2At(const PairSet& pairs, std::size_t pos) {
  if (!Matches(pairs, pos, "ID3", 3) || pos + 10 > pairs.size()) return std::nullopt;
  const std::uint8_t* h = pairs.plain() + pos;
  if (h[3] < 2 || h[3] > 4 || h[4] == 0xFF) return std::nullopt;
  std::uint32_t size = 0;
  if (!Syncsafe(h + 6, 4, &size)) return std::nullopt;
  Id3v2Header id3;
  id3.major = h[3];
  id3.unsynchronised = (h[5] & 0x80) != 0;
  id3.footer = id3.major == 4 && (h[5] & 0x10) != 0;
  id3.whole = 10 + static_cast<std::size_t>(size) + (id3.footer ? 10 : 0);
  id3.framesFrom = 10;
  if ((h[5] & 0x40) && id3.major >= 3 && pos + 14 <= pairs.size()) {
    std::uint32_t extended = 0;
    if (id3.major == 4) {
      if (Syncsafe(h + 10, 4, &extended)) id3.framesFrom = 10 + extended;
    } else {
      id3.framesFrom = 14 + static_cast<std::size_t>(BigEndian(h + 10, 4));
    }
  }
  return id3;
}

void SettleId3v2(PairSet& pairs, const Id3v2Header& tag, std::size_t start, std::size_t end,
                 std::size_t genuine, const Mp3RestoreHooks& hooks, SearchBudget& budget,
                 TagTally& tally) {
  if (tag.unsynchronised && tag.major < 4) {
    // The frame sizes of a v2.2 or v2.3 tag unsynchronised as a whole
    // count its bytes before unsynchronisation: the frames are walked over
    // the resynchronised view (the tag header stays as it stands).
    const bool viewed = SettleThroughView(
        pairs, start, std::min<std::size_t>(10, end - start), end, budget,
        [&](PairSet& view, std::size_t removed) {
          Id3v2Header inner = tag;
          inner.unsynchronised = false;
          inner.whole = tag.whole - std::min(tag.whole, removed);
          // An extended header is unsynchronised with the frames.
          if (const auto reread = Id3v2At(view, 0)) inner.framesFrom = reread->framesFrom;
          SettleId3v2(view, inner, 0, view.size(), genuine, hooks, budget, tally);
        });
    if (!viewed) CountUnit(tally.units, SettleSpan(pairs, start, end, genuine), end - start);
    return;
  }
  const std::size_t framesEnd = end - std::min(end - start, std::size_t{tag.footer ? 10u : 0u});
  const std::size_t from = start + tag.framesFrom;
  // An LF in the tag header (a size byte of 10) is read as it stands.
  const bool walkable = from <= framesEnd;
  UnitPath path;
  bool plainSizes = false;
  if (walkable) {
    const int major = tag.major;
    // Some writers stored v2.4 frame sizes as plain integers: when the
    // syncsafe reading does not tile the tag, the plain one is tried.
    for (const bool plain : {false, true}) {
      if (plain && (major != 4 || (path.found && LostCrs(path) == genuine))) break;
      plainSizes = plain;
      const UnitReader read = [&pairs, major, framesEnd, plain](std::size_t q) {
        return TagFrameAt(pairs, major, q, framesEnd, plain);
      };
      const std::uint64_t frameBytes = tag.whole - (tag.footer ? 10u : 0u);
      if (frameBytes >= tag.framesFrom) {
        path = WalkUnits(pairs, from, framesEnd, frameBytes - tag.framesFrom, true, read, budget);
      }
    }
  }
  if (!path.found || LostCrs(path) != genuine) {
    // Settled as a whole: one unit.
    CountUnit(tally.units, SettleSpan(pairs, start, end, genuine), end - start);
    return;
  }
  SettleSpan(pairs, start, from, 0);
  tally.sizesSettled = path.unique;
  for (const UnitStep& step : path.steps) {
    bool certain = false;
    const bool picture = (tag.major == 2 && Matches(pairs, step.start, "PIC", 3)) ||
                         (tag.major > 2 && Matches(pairs, step.start, "APIC", 4));
    SettleSpan(pairs, step.start, step.bodyStart, 0);
    // A group byte, an encryption method and a data length come before the
    // content, which may be unsynchronised on its own; compressed content
    // is settled by inflating it, encrypted content stays opaque.
    const BodyLayout layout =
        LayoutOf(tag.major, tag.major == 2 ? 0 : pairs.at(step.start + 9), tag.unsynchronised);
    const std::size_t content = step.bodyStart + layout.skip;
    std::optional<bool> settled;
    // With no choice (no CR lost, or every pair's), the count settles the
    // frame and its content is neither decoded nor inflated.
    const std::size_t inBody = pairs.Count(step.bodyStart, step.bodyEnd);
    const bool choice = step.genuine > 0 && step.genuine < inBody;
    if (choice && !layout.encrypted && content <= step.bodyEnd &&
        pairs.Count(step.bodyStart, content) == 0 && (picture || layout.compressed)) {
      std::uint64_t inflated = 0;
      if (layout.sizeAt) {
        const std::uint8_t* at = pairs.plain() + step.bodyStart + *layout.sizeAt;
        std::uint32_t value = 0;
        inflated = tag.major == 3 || !Syncsafe(at, 4, &value) ? BigEndian(at, 4) : value;
      }
      const auto settle = [&](PairSet& on, std::size_t a, std::size_t b) -> std::optional<bool> {
        if (!layout.compressed) {
          return SettlePictureFrame(on, tag.major, a, b, step.genuine, hooks, budget);
        }
        if (!layout.sizeAt) return std::nullopt;
        return SettleInflated(on, a, b, step.genuine, inflated, budget);
      };
      if (layout.unsynchronised) {
        SettleThroughView(pairs, content, 0, step.bodyEnd, budget, [&](PairSet& view, std::size_t) {
          settled = settle(view, 0, view.size());
        });
      } else {
        settled = settle(pairs, content, step.bodyEnd);
      }
    }
    const bool chapter = tag.major > 2 && (Matches(pairs, step.start, "CHAP", 4) ||
                                           Matches(pairs, step.start, "CTOC", 4));
    // A chapter's frames are walked even with no choice, for the pictures
    // among them.
    if (!settled && chapter && pairs.at(step.start + 9) == 0 && !tag.unsynchronised) {
      settled = SettleChapter(pairs, tag.major, plainSizes, step, hooks, budget, tally.pictures);
    }
    if (settled) {
      certain = *settled;
    } else {
      certain = SettleSpan(pairs, step.bodyStart, step.bodyEnd, step.genuine);
    }
    if (picture) CountUnit(tally.pictures, certain, step.bodyEnd - step.bodyStart);
    CountUnit(tally.units, certain && path.unique, step.bodyEnd - step.start);
  }
}

}  // namespace quelvara::mp3
