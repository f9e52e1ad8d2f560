/*
 * Proves a restoration against its input, and builds the substitute result when the restoration is
 * given up. The check walks input and output in step from pair to pair, then looks at the sums in
 * the summary, and the first failure throws. The fallback takes nothing from a restored output: it
 * starts again from the damaged bytes and carries over just the old summary's input counts and the
 * probe count.
 */
#include "repair/formats/mp3/restoration_fallback.h"

#include <cstring>

#include "repair/formats/mp3/damage_kind.h"
#include "repair/formats/mp3/mp3_parts.h"
#include "repair/formats/mp3/pair_set.h"
#include "repair/plain/crlf.h"

namespace quelvara::mp3 {
namespace {

// The output is `damaged` less some CRs that stood before an LF, and on
// doubled damage less all of them.
bool OutputHolds(const std::vector<std::uint8_t>& damaged, const std::vector<std::uint8_t>& out,
                 bool doubled) {
  // `j` never passes out.size(), so the subtraction in `same` cannot wrap. For damaged a CR LF b
  // and output a LF b, the pair at 1 matches a, finds LF at j = 1 and counts nothing as kept; LF b
  // then matches from offset 2, and j ends at 3, the output's size.
  std::size_t j = 0;
  std::int64_t kept = 0;
  const std::uint8_t* d = damaged.data();
  // The bytes from `from` up to `to` stand in the output at j.
  const auto same = [&](std::size_t from, std::size_t to) {
    const std::size_t count = to - from;
    if (count == 0) return true;
    if (count > out.size() - j || std::memcmp(out.data() + j, d + from, count) != 0) return false;
    j += count;
    return true;
  };
  std::size_t from = 0;
  bool holds = true;
  ForEachPair(d, damaged.size(), [&](std::size_t i) {
    if (!holds) return;
    holds = same(from, i);
    // Kept, or taken out (then the LF comes next in the output).
    if (holds && j < out.size() && out[j] == kCR) {
      ++kept;
      ++j;
    }
    from = i + 1;
  });
  if (!holds || !same(from, damaged.size())) return false;
  // Bytes left over in the output came from nowhere in the input.
  if (j != out.size()) return false;
  return !(doubled && kept > 0);
}

}  // namespace

void CheckInvariants(const std::vector<std::uint8_t>& damaged,
                     const std::vector<std::uint8_t>& restored, bool doubled,
                     const RestorationSummary& summary) {
  if (!OutputHolds(damaged, restored, doubled)) {
    throw InvariantBroken("output is not the input less some CRs");
  }
  for (const SummaryPart& part : summary.parts) {
    const PartTally& tally = part.tally;
    if (tally.count != tally.certain + tally.guessed || tally.guessed < 0) {
      throw InvariantBroken("tally");
    }
  }
  if (summary.pairs == 0 && !summary.AllCertain()) throw InvariantBroken("guess without a pair");
}

std::vector<std::uint8_t> FallBack(const std::vector<std::uint8_t>& damaged,
                                   const std::string& reason, RestorationSummary& summary,
                                   Mp3Details& details) {
  const RestorationSummary keep = summary;
  summary = RestorationSummary{};
  NameMp3Parts(summary);
  summary.format = "mp3";
  summary.inputSize = keep.inputSize, summary.pairs = keep.pairs;
  summary.doubledRuns = keep.doubledRuns, summary.plainSize = keep.plainSize;
  summary.damage = keep.pairs == 0 ? DamageKind::kNoPairs
                                   : DamageFromStatistics(static_cast<std::size_t>(keep.pairs),
                                                          keep.doubledRuns);
  summary.evidence =
      summary.damage == DamageKind::kDoubled || summary.damage == DamageKind::kLeftAlone
          ? DamageEvidence::kStatistics
          : DamageEvidence::kNone;
  summary.fellBack = true;
  summary.fallbackReason = reason;
  PartTally& lost = summary.Part(kLostStretches);
  lost.count = 1;
  lost.bytes = summary.plainSize;
  // The whole file is one stretch, guessed if it has pairs and certain if not, which satisfies the
  // tally and no-guess rules of CheckInvariants.
  lost.guessed = keep.pairs > 0 ? 1 : 0;
  lost.certain = 1 - lost.guessed;
  const std::int64_t probes = details.probes;
  details = Mp3Details{};
  details.probes = probes;
  std::vector<std::uint8_t> out;
  out.reserve(damaged.size());
  AppendWithoutPairCrs(damaged, 0, damaged.size(), out);
  return out;
}

}  // namespace quelvara::mp3
