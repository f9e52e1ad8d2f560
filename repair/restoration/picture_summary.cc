#include "repair/restoration/picture_summary.h"

#include "repair/plain/crlf.h"

namespace quelvara {
namespace {

std::string N(std::int64_t n) { return std::to_string(n); }

std::string Crs(std::int64_t n) { return N(n) + (n == 1 ? " CR genuí" : " CR genuïns"); }

std::string Parts(const PartTally& parts) {
  const std::int64_t units = parts.certain + parts.guessed;
  std::string text = N(units) + (units == 1 ? " part: " : " parts: ") + N(parts.certain) +
                     (parts.certain == 1 ? " segura" : " segures");
  if (parts.guessed > 0) {
    text += " i " + N(parts.guessed) + (parts.guessed == 1 ? " endevinada" : " endevinades");
  }
  return text;
}

}  // namespace

RestorationSummary SummarizePicture(std::string_view format, std::string_view partKind,
                                    const PictureRestoration& restored,
                                    const std::vector<std::uint8_t>& damaged) {
  RestorationSummary s;
  s.format = std::string(format);
  s.recognised = restored.recognised;
  s.inputSize = static_cast<std::int64_t>(damaged.size());
  const PairCounts counts = CountPairs(damaged);
  s.pairs = counts.pairs;
  s.doubledRuns = counts.doubledRuns;
  s.plainSize = s.inputSize - s.pairs;
  s.outputSize = static_cast<std::int64_t>(restored.bytes.size());
  s.crsRestored = s.outputSize - s.plainSize;
  if (s.pairs == 0) {
    s.damage = DamageKind::kNoPairs;
  } else if (restored.recognised && restored.complete && restored.unitsGuessed == 0) {
    // Every chunk's declared length fits only one count of genuine CRs.
    s.damage = s.crsRestored > 0 ? DamageKind::kLeftAlone : DamageKind::kDoubled;
    s.evidence = DamageEvidence::kStructure;
  }
  if (restored.recognised) {
    // Counted by its parts (chunks, segments, entropy-coded stretches).
    PartTally& units = s.Part(partKind);
    units.count = restored.unitsCertain + restored.unitsGuessed;
    units.certain = restored.unitsCertain;
    units.guessed = restored.unitsGuessed;
    units.bytes = s.outputSize;
    if (!restored.complete) {
      // What follows the structure got the plain repair.
      s.Part(kLostStretches).count = 1;
      s.Part(kLostStretches).guessed = 1;
    }
  }
  return s;
}

std::string DescribePictureCheck(std::string_view kind, std::string_view /*option*/,
                                 std::string_view partKind, const RestorationSummary& s) {
  const std::string as = "com a " + std::string(kind) + ", ";
  if (s.crsRestored == 0) {
    return as + "no caldria tornar-hi cap CR (" +
           Parts(s.Part(partKind)) + ")";
  }
  return as + "s'hi tornarien " + Crs(s.crsRestored) + " (" +
         Parts(s.Part(partKind)) + ")";
}

std::string DescribePictureRestoration(std::string_view kind, std::string_view partKind,
                                       const RestorationSummary& s) {
  if (!s.recognised) {
    return "no s'hi ha trobat l'estructura d'un " + std::string(kind) +
           "; s'ha fet la reparació normal";
  }
  const std::string text = s.crsRestored == 0 ? std::string("no ha calgut tornar-hi cap CR")
                                              : "s'hi han tornat " + Crs(s.crsRestored);
  return text + " (" + Parts(s.Part(partKind)) + ")";
}

}  // namespace quelvara
