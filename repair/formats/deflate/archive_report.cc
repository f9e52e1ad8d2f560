/*
 * Turns the result of an archive walk into the repaired bytes, a filled-in RestorationSummary and
 * Catalan sentences describing it. FinishArchive rebuilds the output from the CR positions the
 * walk kept, checks it against the damaged input and works out which kind of damage explains it.
 * When the search ran out of budget or that check fails, ArchiveFallBack takes over and drops the
 * CR of every pair. The two Describe functions read the finished summary, so they come after
 * either path.
 */
#include "repair/formats/deflate/archive_report.h"

#include <algorithm>

#include "repair/plain/crlf.h"
#include "repair/plain/crlf_pairs.h"

namespace quelvara::archive {
namespace {

// The final false picks the masculine endings in Tally, to agree with "tram".
constexpr PartName kLost{kLostStretches, "tram fora de l'estructura, amb la reparació normal",
                         "trams fora de l'estructura, amb la reparació normal", false};

// Wipes the whole summary before counting, so anything a caller wants to keep, such as
// `recognised`, must be saved or set again afterwards. `plainSize` is the size with no pair's CR
// left: 100 bytes holding 5 pairs give 95.
void CountInput(const ArchiveFormat& format, const std::vector<std::uint8_t>& damaged, RestorationSummary& s) {
  s = RestorationSummary{};
  s.format = std::string(format.name);
  s.inputSize = static_cast<std::int64_t>(damaged.size());
  const PairCounts counts = CountPairs(damaged);
  s.pairs = counts.pairs;
  s.doubledRuns = counts.doubledRuns;
  s.plainSize = s.inputSize - s.pairs;
}

// The input less some CRs that stood before an LF.
bool IsInputLessSomeCrs(const std::vector<std::uint8_t>& damaged, const std::vector<std::uint8_t>& out) {
  std::size_t j = 0;
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    // A pair's CR may be missing from the output, and counts as dropped unless CR LF stands at
    // `j`. For CR CR LF against CR LF, the first CR matches, the second is skipped and the LF
    // matches, so the result is true.
    if (IsCrLfAt(damaged, i) && !(j < out.size() && out[j] == kCR && j + 1 < out.size() && out[j + 1] == kLF)) {
      continue;
    }
    if (j >= out.size() || out[j] != damaged[i]) return false;
    ++j;
  }
  // Output bytes left over after the input ends also fail the check.
  return j == out.size();
}

std::string N(std::int64_t n) { return std::to_string(n); }

// Number and gender follow the counts, and zero takes the plural: a lost stretch with count 1,
// certain 0 and guessed 1 ends in ": 0 segurs i 1 endevinat". The guessed half is left out when it
// is zero.
std::string Tally(const PartName& name, const PartTally& t) {
  std::string text = N(t.count) + " " + std::string(t.count == 1 ? name.one : name.many) + ": " + N(t.certain) +
                     (name.feminine ? (t.certain == 1 ? " segura" : " segures") : (t.certain == 1 ? " segur" : " segurs"));
  if (t.guessed > 0) {
    text += " i " + N(t.guessed) +
            (name.feminine ? (t.guessed == 1 ? " endevinada" : " endevinades")
                           : (t.guessed == 1 ? " endevinat" : " endevinats"));
  }
  return text;
}

std::string Parts(const ArchiveFormat& format, const RestorationSummary& s) {
  std::string text = Tally(format.units, s.Part(format.units.kind));
  if (!format.extra.kind.empty() && s.Part(format.extra.kind).count > 0) {
    text += "; " + Tally(format.extra, s.Part(format.extra.kind));
  }
  if (s.Part(kLostStretches).count > 0) text += "; " + Tally(kLost, s.Part(kLostStretches));
  return text;
}

std::string Crs(std::int64_t n) { return N(n) + (n == 1 ? " CR genuí" : " CR genuïns"); }

}  // namespace

// `summary` must not be null, and its `recognised` must already be set: it is read before the
// reset and put back, since the descriptions depend on it.
std::vector<std::uint8_t> ArchiveFallBack(const ArchiveFormat& format, const std::vector<std::uint8_t>& damaged,
                                          const std::string& reason, FallbackCause cause,
                                          RestorationSummary* summary) {
  RestorationSummary& s = *summary;
  const bool recognised = s.recognised;
  CountInput(format, damaged, s);
  s.recognised = recognised;
  s.damage = s.pairs == 0 ? DamageKind::kNoPairs : DamageKind::kUnknown;
  s.fellBack = true;
  s.fallbackReason = reason;
  s.fallbackCause = cause;
  s.Part(format.units.kind);
  PartTally& lost = s.Part(kLostStretches);
  lost.count = 1;
  // The whole file counts as one lost stretch. Without pairs no byte is removed, so the stretch is
  // certain; with any pair it is a guess.
  lost.guessed = s.pairs > 0 ? 1 : 0;
  lost.certain = 1 - lost.guessed;
  lost.bytes = s.plainSize;
  std::vector<std::uint8_t> out;
  out.reserve(damaged.size());
  AppendWithoutPairCrs(damaged, 0, damaged.size(), out);
  s.outputSize = static_cast<std::int64_t>(out.size());
  s.crsRestored = 0;
  return out;
}

std::vector<std::uint8_t> FinishArchive(const ArchiveFormat& format, const std::vector<std::uint8_t>& damaged,
                                        ArchiveWalk& walk, RestorationSummary* summary) {
  RestorationSummary& s = *summary;
  // Set before the budget check because ArchiveFallBack takes the flag from the summary;
  // CountInput then clears it, hence the second assignment below.
  s.recognised = walk.recognised;
  if (walk.exhausted) {
    return ArchiveFallBack(format, damaged, "search budget exceeded", FallbackCause::kWorkBudget, summary);
  }
  CountInput(format, damaged, s);
  s.recognised = walk.recognised;
  // The walk may have recorded positions out of order or twice; AppendKeepingCrs is given them
  // ascending and without repeats.
  std::sort(walk.kept.begin(), walk.kept.end());
  walk.kept.erase(std::unique(walk.kept.begin(), walk.kept.end()), walk.kept.end());
  std::vector<std::uint8_t> out;
  out.reserve(damaged.size());
  AppendKeepingCrs(damaged, 0, damaged.size(), walk.kept, out);
  if (!IsInputLessSomeCrs(damaged, out)) {
    return ArchiveFallBack(format, damaged, "the kept CRs are not all of CR LF pairs", FallbackCause::kStructure,
                           summary);
  }
  s.outputSize = static_cast<std::int64_t>(out.size());
  // With the check passed, the output differs from the plain size just by the pair CRs kept: 97
  // bytes against a plain size of 95 means 2 restored.
  s.crsRestored = s.outputSize - s.plainSize;
  if (walk.recognised) {
    s.Part(format.units.kind) = walk.units;
    if (!format.extra.kind.empty()) s.Part(format.extra.kind) = walk.extra;
  }
  if (walk.lost.count > 0 || !walk.recognised) {
    PartTally& lost = s.Part(kLostStretches);
    lost = walk.lost;
    // For an unrecognised file the walk's own tally is overwritten, and the whole output becomes a
    // single lost stretch.
    if (!walk.recognised) {
      lost.count = 1;
      lost.guessed = s.pairs > 0 ? 1 : 0;
      lost.certain = 1 - lost.guessed;
      lost.bytes = s.outputSize;
    }
  }
  // Where no branch below applies, for example all parts certain but neither kept CRs nor doubled
  // runs, the damage stays as the reset summary had it.
  if (s.pairs == 0) {
    s.damage = DamageKind::kNoPairs;
  } else if (walk.recognised && s.AllCertain()) {
    // Every CRC holds: with genuine CRs kept, only the damage that left
    // the pairs alone explains it; with none kept and CR CR LF runs there,
    // only the doubling one does.
    if (s.crsRestored > 0) {
      s.damage = DamageKind::kLeftAlone;
      s.evidence = DamageEvidence::kStructure;
    } else if (s.doubledRuns > 0) {
      s.damage = DamageKind::kDoubled;
      s.evidence = DamageEvidence::kStructure;
    }
  } else if (walk.recognised && walk.countsSettled && s.crsRestored > 0) {
    // Some placements are guesses, but the lengths alone need these CRs.
    s.damage = DamageKind::kLeftAlone;
    s.evidence = DamageEvidence::kStructure;
  }
  // The reason is recorded here without setting `fellBack`, as the output still comes from the
  // kept positions.
  if (!walk.brokenReason.empty() && !walk.recognised) {
    s.fallbackReason = walk.brokenReason;
  }
  return out;
}

std::string DescribeArchiveCheck(const ArchiveFormat& format, const RestorationSummary& s) {
  // No option named: the default repair restores the format too.
  const std::string as = "com a " + std::string(format.kind) + ",";
  if (s.crsRestored == 0) return as + " no caldria tornar-hi cap CR (" + Parts(format, s) + ")";
  return as + " s'hi tornarien " + Crs(s.crsRestored) + " (" + Parts(format, s) + ")";
}

std::string DescribeArchiveRestoration(const ArchiveFormat& format, const RestorationSummary& s) {
  // Tested before `fellBack`, so an unrecognised file that also fell back gets this message,
  // without the tallies.
  if (!s.recognised) {
    return "no s'hi ha trobat l'estructura d'un arxiu " + std::string(format.kind) + "; s'ha fet la reparació normal";
  }
  if (s.fellBack) return "s'ha fet la reparació normal (" + Parts(format, s) + ")";
  const std::string text =
      s.crsRestored == 0 ? std::string("no ha calgut tornar-hi cap CR") : "s'hi han tornat " + Crs(s.crsRestored);
  return text + " (" + Parts(format, s) + ")";
}

}  // namespace quelvara::archive
