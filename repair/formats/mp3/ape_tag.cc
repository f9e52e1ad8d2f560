// APEv2 tags: found by their header or footer, a footer-only tag's
// possible starts, and the items settled by their declared sizes and the
// footer's item count.
#include <vector>

#include "repair/formats/mp3/mp3_tags.h"
#include "repair/formats/mp3/tag_pictures.h"
#include "repair/formats/mp3/tag_units.h"

namespace quelvara::mp3 {
namespace {

std::optional<Unit> ApeItemAt(const PairSet& pairs, std::size_t pos, std::size_t to) {
  if (pos + 11 > to) return std::nullopt;
  const std::uint8_t* bytes = pairs.plain() + pos;
  const std::uint32_t value = LittleEndian32(bytes);
  // Only the read-only bit and the content type are defined for an item.
  if ((LittleEndian32(bytes + 4) & ~std::uint32_t{7}) != 0) return std::nullopt;
  std::size_t nameEnd = pos + 8;
  while (nameEnd < to && nameEnd < pos + 8 + 256 && pairs.at(nameEnd) >= 0x20 &&
         pairs.at(nameEnd) <= 0x7E)
    ++nameEnd;
  if (nameEnd >= to || pairs.at(nameEnd) != 0 || nameEnd - (pos + 8) < 2) return std::nullopt;
  return Unit{nameEnd + 1 - pos, value};
}

}  // namespace

std::optional<ApeAt> ApeAtPos(const PairSet& pairs, std::size_t pos) {
  if (!Matches(pairs, pos, "APETAGEX", 8) || pos + 32 > pairs.size()) return std::nullopt;
  const std::uint8_t* h = pairs.plain() + pos;
  ApeAt ape;
  ape.isHeader = (h[23] & 0x20) != 0;
  ape.hasHeader = (h[23] & 0x80) != 0;
  const std::uint32_t size = LittleEndian32(h + 12);
  if (size < 32) return std::nullopt;
  ape.whole = size + (ape.hasHeader ? 32u : 0u);
  return ape;
}

void ApeFooterOnlyStarts(const PairSet& pairs, std::size_t footer, bool doubled, std::size_t limit,
                         std::size_t* steps, SearchBudget& budget, std::vector<ApeStart>& out) {
  const auto ape = ApeAtPos(pairs, footer);
  if (!ape || ape->isHeader) return;
  // Items and footer: the tag as it stands without a header.
  const std::uint64_t whole = ape->whole - (ape->hasHeader ? 32 : 0);
  const std::size_t footerEnd = footer + 32;
  if (whole > footerEnd + pairs.Count(0, footerEnd)) return;
  const std::size_t lowest = whole > footerEnd ? 0 : footerEnd - static_cast<std::size_t>(whole);
  std::size_t added = 0;
  // One start per count of CRs lost: the count rises with the start, the
  // pairs left to have lost them fall.
  for (std::size_t s = lowest; s <= footer && added < limit && *steps > 0; ++s) {
    --*steps;
    budget.Spend();
    const std::size_t g = s + static_cast<std::size_t>(whole) - footerEnd;
    if (g > pairs.Count(s, footerEnd) || (doubled && g > 0)) break;
    if (s == footer ? whole != 32 : !ApeItemAt(pairs, s, footer)) continue;
    out.push_back({s, whole});
    ++added;
  }
}

void SettleApe(PairSet& pairs, std::size_t start, std::size_t end, std::size_t genuine,
               const Mp3RestoreHooks& hooks, SearchBudget& budget, TagTally& tally) {
  const auto head = ApeAtPos(pairs, start);
  const std::size_t from = start + (head && head->isHeader ? 32 : 0);
  const std::size_t to = end >= from + 32 ? end - 32 : from;
  // An LF in the header or footer (a size byte of 10) is read as it stands.
  const bool walkable = end >= from + 32;
  UnitPath path;
  if (walkable) {
    const UnitReader read = [&pairs, to](std::size_t q) { return ApeItemAt(pairs, q, to); };
    // Original length of the items: the whole tag less header and footer.
    const std::uint64_t original = (end - start) + genuine - (from - start) - 32;
    path = WalkUnits(pairs, from, to, original, false, read, budget);
    // The footer, where no pair hides a byte of it, counts the items.
    if (path.found && pairs.Count(to, end) == 0 && Matches(pairs, to, "APETAGEX", 8) &&
        LittleEndian32(pairs.plain() + to + 16) != path.steps.size()) {
      path = UnitPath{};
    }
  }
  if (!path.found || LostCrs(path) != genuine) {
    CountUnit(tally.units, SettleSpan(pairs, start, end, genuine), end - start);
    return;
  }
  SettleSpan(pairs, start, end, 0);
  tally.sizesSettled = path.unique;
  for (const UnitStep& step : path.steps) {
    // A binary item (content type 1) may hold a picture after its file
    // name: "Cover Art (Front)" and the like.
    const bool binary = ((pairs.at(step.start + 4) >> 1) & 3) == 1;
    const bool cover = binary && Matches(pairs, step.start + 8, "Cover Art", 9);
    std::optional<bool> picture;
    if (binary && path.unique) {
      picture = SettleApePicture(pairs, step.bodyStart, step.bodyEnd, step.genuine, hooks, budget);
    }
    const bool certain =
        picture ? *picture : SettleSpan(pairs, step.bodyStart, step.bodyEnd, step.genuine);
    if (cover || picture) CountUnit(tally.pictures, certain, step.bodyEnd - step.bodyStart);
    CountUnit(tally.units, certain && path.unique, step.bodyEnd - step.start);
  }
}

}  // namespace quelvara::mp3
