/*
 * Turns the tallies of a unit-by-unit restoration into sizes, a damage verdict and Catalan report
 * text. A walk that reaches its end can hand the leftover bytes to AppendLostTail; one that gives
 * up calls FallBackToPlain, which replaces both output and summary. FinishUnitSummary derives its
 * figures from the input and the output size, and reads s.recognised and s.AllCertain(), so those
 * must be settled before it runs. The two Describe functions only read the finished summary.
 */
#include "repair/formats/ogg/unit_summary.h"

#include "repair/plain/crlf.h"

namespace quelvara::media {
namespace {

std::string N(std::int64_t n) { return std::to_string(n); }

std::string Crs(std::int64_t n) { return N(n) + (n == 1 ? " CR genuí" : " CR genuïns"); }

std::string Tally(const PartTally& tally) {
  std::string text = N(tally.certain) + (tally.certain == 1 ? " segura" : " segures");
  if (tally.guessed > 0) {
    text += " i " + N(tally.guessed) + (tally.guessed == 1 ? " endevinada" : " endevinades");
  }
  return text;
}

// Kinds with a count of zero are left out, and lost stretches come last with wording of their own.
// Three pages, two certain and one guessed, give "3 pàgines: 2 segures i 1 endevinada".
std::string Parts(std::span<const PartWords> words, const RestorationSummary& s) {
  std::string text;
  for (const PartWords& w : words) {
    const PartTally& tally = s.Part(w.kind);
    if (tally.count == 0) continue;
    if (!text.empty()) text += "; ";
    text += N(tally.count) + " " + std::string(tally.count == 1 ? w.singular : w.plural) + ": " +
            Tally(tally);
  }
  const PartTally& lost = s.Part(kLostStretches);
  if (lost.count > 0) {
    if (!text.empty()) text += "; ";
    text += N(lost.count) +
            (lost.count == 1 ? " tram fora de l'estructura, amb la reparació normal: "
                             : " trams fora de l'estructura, amb la reparació normal: ") +
            Tally(lost);
  }
  return text;
}

}  // namespace

void FinishUnitSummary(std::span<const std::uint8_t> damaged, std::int64_t outputSize,
                       bool provedLeftAlone, RestorationSummary& s) {
  s.inputSize = static_cast<std::int64_t>(damaged.size());
  const PairCounts counts = CountPairs(damaged);
  s.pairs = counts.pairs;
  s.doubledRuns = counts.doubledRuns;
  // The plain repair drops one CR per pair, so any output beyond that size is CRs put back: 100
  // bytes with 10 pairs give 90, and an output of 93 means 3 restored.
  s.plainSize = s.inputSize - s.pairs;
  s.outputSize = outputSize;
  s.crsRestored = s.outputSize - s.plainSize;
  // Unknown without evidence stands unless a branch below proves more; having no pairs is tested
  // first and needs no recognised structure.
  s.damage = DamageKind::kUnknown;
  s.evidence = DamageEvidence::kNone;
  if (s.pairs == 0) {
    s.damage = DamageKind::kNoPairs;
  } else if (s.recognised && provedLeftAlone) {
    s.damage = DamageKind::kLeftAlone;
    s.evidence = DamageEvidence::kStructure;
  } else if (s.recognised && s.AllCertain() && s.crsRestored == 0 && s.doubledRuns > 0) {
    s.damage = DamageKind::kDoubled;
    s.evidence = DamageEvidence::kStructure;
  }
}

void AppendLostTail(std::span<const std::uint8_t> damaged, std::size_t at,
                    std::vector<std::uint8_t>& out, RestorationSummary& summary) {
  if (at >= damaged.size()) return;
  // out may already hold restored units, so only its growth is counted as lost bytes.
  const std::size_t before = out.size();
  AppendWithoutPairCrs(damaged, at, damaged.size(), out);
  PartTally& lost = summary.Part(kLostStretches);
  lost.count = 1;
  lost.guessed = 1;
  lost.bytes = static_cast<std::int64_t>(out.size() - before);
}

std::vector<std::uint8_t> FallBackToPlain(std::span<const std::uint8_t> damaged,
                                          std::string_view format, std::string_view reason,
                                          FallbackCause cause, RestorationSummary& summary) {
  std::vector<std::uint8_t> out;
  out.reserve(damaged.size());
  AppendWithoutPairCrs(damaged, 0, damaged.size(), out);
  // The reset below would wipe this flag, and the report texts still need to know whether the
  // structure was found.
  const bool recognised = summary.recognised;
  summary = RestorationSummary{};
  summary.format = std::string(format);
  summary.recognised = recognised;
  summary.fellBack = true;
  summary.fallbackReason = std::string(reason);
  summary.fallbackCause = cause;
  PartTally& lost = summary.Part(kLostStretches);
  lost.count = 1;
  lost.bytes = static_cast<std::int64_t>(out.size());
  FinishUnitSummary(damaged, lost.bytes, false, summary);
  // Needs the pair count just filled in: with no pairs no CR was dropped, so the stretch is
  // certain, otherwise it is one guess.
  lost.guessed = summary.pairs > 0 ? 1 : 0;
  lost.certain = 1 - lost.guessed;
  return out;
}

std::string DescribeUnitsCheck(std::string_view kindName, std::span<const PartWords> words,
                               const RestorationSummary& s) {
  // No option named: the default repair restores the format too.
  const std::string as = "com a " + std::string(kindName) + ",";
  if (s.crsRestored == 0) return as + " no caldria tornar-hi cap CR (" + Parts(words, s) + ")";
  return as + " s'hi tornarien " + Crs(s.crsRestored) + " (" + Parts(words, s) + ")";
}

std::string DescribeUnitsRestoration(std::string_view kindName, std::span<const PartWords> words,
                                     const RestorationSummary& s) {
  // The tallies are not reported here, since without a structure there are no units to list.
  if (!s.recognised) {
    return "no s'hi ha trobat l'estructura d'un " + std::string(kindName) +
           "; s'ha fet la reparació normal";
  }
  const std::string text = s.crsRestored == 0 ? std::string("no ha calgut tornar-hi cap CR")
                                              : "s'hi han tornat " + Crs(s.crsRestored);
  return text + " (" + Parts(words, s) + ")";
}

}  // namespace quelvara::media
