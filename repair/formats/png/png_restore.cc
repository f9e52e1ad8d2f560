// The PNG restorer walks the damaged bytes chunk by chunk (chunk_search.h),
// takes at each chunk the first choice the search gives, and gives the
// output back with the genuine CRs of every chunk kept. The number of CRC
// combinations tried per file is capped (kCombinationBase and
// kCombinationsPerByte).
#include "repair/formats/png/png_restore.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "repair/formats/png/chunk_search.h"
#include "repair/plain/crlf.h"
#include "repair/plain/crlf_pairs.h"
#include "repair/restoration/restore_control.h"

namespace quelvara {
namespace {

// CRC combinations tried in one file, all chunks together: a base and a
// share per input byte (each combination costs a few XORs).
constexpr std::int64_t kCombinationBase = std::int64_t{1} << 20;
constexpr std::int64_t kCombinationsPerByte = 2;

}  // namespace

bool LooksLikePng(std::span<const std::uint8_t> head) {
  static const std::uint8_t kLeftAlone[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A};
  static const std::uint8_t kDoubled[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0D, 0x0A, 0x1A};
  auto starts = [&](const std::uint8_t* p, std::size_t n) {
    return head.size() >= n && std::memcmp(head.data(), p, n) == 0;
  };
  return starts(kLeftAlone, sizeof kLeftAlone) || starts(kDoubled, sizeof kDoubled);
}

PictureRestoration RestorePng(std::span<const std::uint8_t> damaged, std::int64_t genuineCrs) {
  return RestorePng(damaged, genuineCrs, false);
}

PictureRestoration RestorePng(std::span<const std::uint8_t> damaged, std::int64_t genuineCrs,
                              bool reportProgress) {
  PictureRestoration result;
  if (!LooksLikePng(damaged)) {
    AppendWithoutPairCrs(damaged, 0, damaged.size(), result.bytes);
    return result;
  }
  png::ChunkSearch search(damaged,
                          kCombinationBase + kCombinationsPerByte * static_cast<std::int64_t>(damaged.size()));
  std::vector<std::size_t> genuine;
  std::size_t at = search.Signature(genuine);
  if (at == 0) {
    AppendWithoutPairCrs(damaged, 0, damaged.size(), result.bytes);
    return result;
  }
  result.recognised = true;
  result.pairs = static_cast<std::int64_t>(search.pairs().size());
  ++result.unitsCertain;  // the signature: only one reading matches it
  while (at < damaged.size()) {
    if (reportProgress) {
      RestoreProgress(static_cast<std::int64_t>(at), static_cast<std::int64_t>(damaged.size()));
    } else {
      RestoreCheckpoint();
    }
    bool decided = false;
    std::vector<png::ChunkChoice> choices = search.Chunk(at, decided);
    if (choices.empty()) break;  // no chunk fits here: the rest gets the plain repair
    const png::ChunkChoice& choice = choices.front();
    if (decided && choices.size() == 1) {
      ++result.unitsCertain;
    } else {
      ++result.unitsGuessed;
    }
    genuine.insert(genuine.end(), choice.genuine.begin(), choice.genuine.end());
    if (std::memcmp(choice.type.data(), "IHDR", 4) == 0 && choice.length == 13) {
      std::vector<std::size_t> kept(choice.genuine);
      std::sort(kept.begin(), kept.end());
      png::ImageRows rows;
      if (png::ReadImageRows(damaged, choice.headerEnd, kept, rows)) search.SetRows(rows);
    }
    if (std::memcmp(choice.type.data(), "IDAT", 4) == 0) search.NoteIdat();
    at = choice.end;
    if (std::memcmp(choice.type.data(), "IEND", 4) == 0) {
      result.complete = true;
      break;
    }
  }
  // Give the output: genuine CRs kept, every other pair's CR dropped.
  std::sort(genuine.begin(), genuine.end());
  AppendKeepingCrs(damaged, 0, damaged.size(), genuine, result.bytes);
  result.crsRestored = static_cast<std::int64_t>(genuine.size());
  if (genuineCrs >= 0) result.matchesGivenCount = result.crsRestored == genuineCrs;
  return result;
}

}  // namespace quelvara
