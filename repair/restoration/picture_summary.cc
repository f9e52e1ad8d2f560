/*
 * Turns the outcome of a picture restoration into the format-neutral summary, and that summary
 * into Catalan sentences. SummarizePicture derives sizes and damage from the input and the
 * restored bytes, then files the units, the entropy-coded choices and an unfinished end as tallies
 * by kind. The describing functions work from the summary alone, so they need the same `partKind`
 * it was made with. AllCertain picks between their firm and hedged wordings.
 */
#include "repair/restoration/picture_summary.h"

#include "repair/plain/crlf.h"

namespace quelvara {
namespace {

std::string N(std::int64_t n) { return std::to_string(n); }

// Calls the CRs genuine outright, so the callers use it only under AllCertain; otherwise they
// print the bare number.
std::string Crs(std::int64_t n) { return N(n) + (n == 1 ? " CR genuí" : " CR genuïns"); }

// The total is certain plus guessed, not the tally's `count`: 3 and 1 give "4 parts: 3 segures i 1
// endevinada".
std::string Parts(const PartTally& parts) {
  const std::int64_t units = parts.certain + parts.guessed;
  std::string text = N(units) + (units == 1 ? " part: " : " parts: ") + N(parts.certain) +
                     (parts.certain == 1 ? " segura" : " segures");
  if (parts.guessed > 0) {
    text += " i " + N(parts.guessed) + (parts.guessed == 1 ? " endevinada" : " endevinades");
  }
  return text;
}

// Every kind of part the summary holds, in its order: the units, the
// choices in entropy-coded data, and what followed the structure.
std::string AllParts(std::string_view partKind, const RestorationSummary& s) {
  std::string text = Parts(s.Part(partKind));
  for (const SummaryPart& part : s.parts) {
    const PartTally& t = part.tally;
    // Written whenever this kind is present, even with a zero count, so SummarizePicture adds it
    // only when there were choices.
    if (part.kind == kEntropyPairs) {
      text += "; dels " + N(t.count) + (t.count == 1 ? " CR LF" : " CR LF") +
              " de les dades codificades, " + N(t.certain) +
              (t.certain == 1 ? " l'han decidit" : " els han decidit") + " les comprovacions";
      if (t.guessed > 0) text += " i " + N(t.guessed) + (t.guessed == 1 ? " és endevinat" : " són endevinats");
    } else if (part.kind == kLostStretches && t.count > 0) {
      text += "; i el que segueix on l'estructura es perd, amb la reparació normal (" + N(t.guessed) +
              (t.guessed == 1 ? " tram endevinat)" : " trams endevinats)");
    }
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
  // Taken from the sizes, not from `restored.crsRestored`: 100 bytes with 10 pairs have a plain
  // size of 90, so a copy of 93 kept 3 CRs. An unrecognised input holds its plain repair and gives
  // 0.
  s.crsRestored = s.outputSize - s.plainSize;
  if (s.pairs == 0) {
    // Tested first: without pairs there is no CR to judge, whatever the walk found. When no branch
    // applies, `damage` and `evidence` keep their defaults.
    s.damage = DamageKind::kNoPairs;
  } else if (restored.recognised && restored.complete && restored.unitsGuessed == 0) {
    // Every chunk's declared length fits only one count of genuine CRs.
    s.damage = s.crsRestored > 0 ? DamageKind::kLeftAlone : DamageKind::kDoubled;
    s.evidence = DamageEvidence::kStructure;
  } else if (restored.recognised && restored.plainRepairDecodes < 0) {
    // The plain repair breaks the picture where the copy is sound: some
    // CRs were genuine.
    s.damage = DamageKind::kLeftAlone;
    s.evidence = DamageEvidence::kStructure;
  }
  // That the plain repair decodes to its end is no evidence of doubling:
  // a JPEG's entropy-coded data less a genuine CR mostly decodes too.
  if (restored.recognised) {
    // Counted by its parts (chunks, segments, entropy-coded stretches).
    PartTally& units = s.Part(partKind);
    units.count = restored.unitsCertain + restored.unitsGuessed;
    units.certain = restored.unitsCertain;
    units.guessed = restored.unitsGuessed;
    units.bytes = s.outputSize;
    const std::int64_t choices = restored.choicesByChecks + restored.choicesByRanking + restored.choicesGuessed;
    if (choices > 0) {
      PartTally& pairs = s.Part(kEntropyPairs);
      pairs.count = choices;
      pairs.certain = restored.choicesByChecks;
      // A ranking picks among placements that all passed, so it counts as a guess: 5 by checks, 2
      // by ranking and 1 guessed give 8 choices, 5 certain and 3 guessed.
      pairs.guessed = restored.choicesByRanking + restored.choicesGuessed;
    }
    if (!restored.complete) {
      // What follows the structure got the plain repair.
      s.Part(kLostStretches).count = 1;
      // The whole rest counts as one guessed stretch, however long it is.
      s.Part(kLostStretches).guessed = 1;
    }
  }
  return s;
}

std::string DescribePictureCheck(std::string_view kind, std::string_view /*option*/,
                                 std::string_view partKind, const RestorationSummary& s) {
  const std::string as = "com a " + std::string(kind) + ", ";
  const std::string parts = " (" + AllParts(partKind, s) + ")";
  if (s.crsRestored == 0) {
    // No CR restored is not proof that none was needed, so the firm sentence also requires every
    // part to be certain.
    return as + (s.AllCertain() ? std::string("no caldria tornar-hi cap CR")
                                : std::string("no s'hi tornaria cap CR, però no és segur que no n'hi calgués cap")) +
           parts;
  }
  // The verb agrees with the number; 3 certain CRs in a PNG read "com a PNG, s'hi tornarien 3 CR
  // genuïns", followed by the parts.
  return as + (s.crsRestored == 1 ? "s'hi tornaria " : "s'hi tornarien ") +
         (s.AllCertain() ? Crs(s.crsRestored) : N(s.crsRestored) + " CR, però la còpia podria no ser exacta") +
         parts;
}

std::string DescribePictureRestoration(std::string_view kind, std::string_view partKind,
                                       const RestorationSummary& s) {
  // Returns before AllParts, since an unrecognised input has no tallies to list.
  if (!s.recognised) {
    return "no s'hi ha trobat l'estructura d'un " + std::string(kind) +
           "; s'ha fet la reparació normal";
  }
  const std::string parts = " (" + AllParts(partKind, s) + ")";
  if (s.crsRestored == 0) {
    return (s.AllCertain() ? std::string("no ha calgut tornar-hi cap CR")
                           : std::string("no s'hi ha tornat cap CR, però no és segur que no n'hi calgués cap")) +
           parts;
  }
  return (s.crsRestored == 1 ? "s'hi ha tornat " : "s'hi han tornat ") +
         (s.AllCertain() ? Crs(s.crsRestored) : N(s.crsRestored) + " CR, però la còpia pot no ser exacta") + parts;
}

}  // namespace quelvara
