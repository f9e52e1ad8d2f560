/*
 * Locates the picture inside a tag field and marks which of its LFs lost a CR. SettlePictureFrame
 * and SettleApePicture step over the leading fields and pass the rest to SettlePicture, which
 * picks a hook by the first bytes and turns its answer into placements in the shared PairSet. An
 * empty result means the picture's pairs were left unsettled; false means they were placed, but
 * not for certain.
 */
#include "repair/formats/mp3/tag_pictures.h"

#include <cstdint>
#include <vector>

#include "repair/formats/mp3/mp3_tags.h"
#include "repair/plain/crlf.h"

namespace quelvara::mp3 {
namespace {

// Where the picture data of an APIC (or v2.2 PIC) frame body starts.
std::optional<std::size_t> PictureStart(const PairSet& pairs, int major, std::size_t body,
                                        std::size_t end) {
  std::size_t p = body;
  if (p >= end) return std::nullopt;
  const std::uint8_t encoding = pairs.at(p++);
  if (major == 2) {
    // Version 2.2 has a fixed three-byte image format here, where later versions have a MIME type
    // ended by a 0x00.
    p += 3;
  } else {
    while (p < end && pairs.at(p) != 0) ++p;
    ++p;
  }
  ++p;  // picture type
  if (p >= end) return std::nullopt;
  if (encoding == 1 || encoding == 2) {
    const std::size_t descStart = p;
    // UTF-16 text ends with two zeros on a code unit boundary, hence steps of two: in 41 00 00 01
    // 00 00 the zeros at 1 and 2 belong to different characters.
    while (p + 1 < end && !(pairs.at(p) == 0 && pairs.at(p + 1) == 0 && (p - descStart) % 2 == 0)) {
      p += 2;
    }
    p += 2;
  } else {
    while (p < end && pairs.at(p) != 0) ++p;
    ++p;
  }
  // A missing terminator has carried p past the end by now.
  if (p >= end) return std::nullopt;
  return p;
}

}  // namespace

std::optional<bool> SettlePicture(PairSet& pairs, std::size_t start, std::size_t end,
                                  std::size_t genuine, const Mp3RestoreHooks& hooks,
                                  SearchBudget& budget) {
  if (start >= end || end > pairs.size()) return std::nullopt;
  const std::uint8_t* p = pairs.plain() + start;
  const std::size_t n = end - start;
  decltype(hooks.png) hook = nullptr;
  if (n >= 4 && p[0] == 0x89 && p[1] == 'P' && p[2] == 'N' && p[3] == 'G') hook = hooks.png;
  if (n >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) hook = hooks.jpeg;
  if (hook == nullptr) return std::nullopt;
  const std::size_t pairsIn = pairs.Count(start, end);
  if (genuine > pairsIn) return std::nullopt;
  // No choice: the count alone settles it, and the picture is not decoded.
  if (genuine == 0 || genuine == pairsIn) return SettleSpan(pairs, start, end, genuine);
  budget.Charge(Work::kPictureBytes, static_cast<std::int64_t>(n));
  const std::vector<std::size_t> all = pairs.InSpan(start, end, static_cast<std::size_t>(-1));
  // The hook sees the picture with a CR before every candidate LF, as the damage left it.
  const std::vector<std::uint8_t> damaged = pairs.Materialize(start, end, all);
  const PictureRestoration r = hook(damaged, static_cast<std::int64_t>(genuine));
  if (!r.recognised) return std::nullopt;
  // The restored bytes must be the plain bytes with CRs before candidates.
  std::vector<std::size_t> given;
  std::size_t j = 0;
  for (std::size_t i = start; i < end; ++i) {
    // For plain "a LF b" and restored "a CR LF b", the CR is noted as given back and skipped, then
    // the LFs match. Any other difference rejects the answer.
    if (j < r.bytes.size() && r.bytes[j] == kCR && pairs.at(i) == kLF && pairs.IsCandidate(i) &&
        j + 1 < r.bytes.size() && r.bytes[j + 1] == kLF) {
      given.push_back(i);
      ++j;
    }
    if (j >= r.bytes.size() || r.bytes[j] != pairs.at(i)) return std::nullopt;
    ++j;
  }
  // Checked before ApplyPlacement, so a rejected answer changes no pair.
  if (j != r.bytes.size() || given.size() != genuine) return std::nullopt;
  ApplyPlacement(pairs, start, end, given);
  // Certain only where the restorer's own checks settled every unit of it,
  // with exactly the count the container gives.
  return r.complete && r.unitsGuessed == 0 && r.matchesGivenCount;
}

std::optional<bool> SettlePictureFrame(PairSet& pairs, int major, std::size_t start,
                                       std::size_t end, std::size_t genuine,
                                       const Mp3RestoreHooks& hooks, SearchBudget& budget) {
  const auto pic = PictureStart(pairs, major, start, end);
  // A candidate in the leading fields would leave open how `genuine` divides between them and the
  // picture.
  if (!pic || pairs.Count(start, *pic) != 0) return std::nullopt;
  SettleSpan(pairs, start, *pic, 0);
  return SettlePicture(pairs, *pic, end, genuine, hooks, budget);
}

std::optional<bool> SettleApePicture(PairSet& pairs, std::size_t start, std::size_t end,
                                     std::size_t genuine, const Mp3RestoreHooks& hooks,
                                     SearchBudget& budget) {
  std::size_t p = start;
  while (p < end && pairs.at(p) != 0) ++p;
  if (p >= end || pairs.Count(start, p + 1) != 0) return std::nullopt;
  SettleSpan(pairs, start, p + 1, 0);
  return SettlePicture(pairs, p + 1, end, genuine, hooks, budget);
}

}  // namespace quelvara::mp3
