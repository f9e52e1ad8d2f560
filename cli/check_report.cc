/*
 * Turns the CR and LF counts of a file, plus whatever a structure walk or a byte sample adds, into
 * Catalan sentences and one-line JSON objects. StructureDamage first decides whether the walk's
 * finding may be used; DescribeVerdict, VerdictUsesStructure and CheckJson all ask it, so people
 * and scripts get the same answer from a walk. When it answers kUnknown, the counts decide through
 * JudgeDamage, and ReadStatistics may refine that. Nothing is kept between calls: the text is
 * built from the arguments and returned, and the caller prints it.
 */
#include "cli/check_report.h"

#include <cstdio>

#include "repair/files/utf8.h"

namespace quelvara {
namespace {

std::string N(std::int64_t n) { return std::to_string(n); }

// "1 CR", "3 CR": the byte names take no plural.
std::string Plural(std::int64_t n, const char* one, const char* many) {
  // Only 1 takes the singular; 0 goes with the plural form.
  return N(n) + " " + (n == 1 ? one : many);
}

// Both damaged verdicts share one key, and CheckJson tells them apart with its "exact" field.
// Scripts read these keys, so changing one changes the output format.
const char* VerdictKey(DamageVerdict verdict) {
  switch (verdict) {
    case DamageVerdict::kNothingToRepair: return "nothing_to_repair";
    case DamageVerdict::kNotDamaged: return "not_damaged";
    case DamageVerdict::kDamagedExact:
    case DamageVerdict::kDamagedMaybeInexact: return "damaged";
  }
  return "";
}

// The damage kind a walk of the structure decided, or kUnknown.
DamageKind StructureDamage(const DamageCounts& c, const RestorationSummary* s) {
  // The null test comes first so that the others can read the summary. A walk that did not
  // recognise the format, fell back or rests on statistics counts for as little as no walk.
  if (!s || !s->recognised || s->fellBack || s->evidence != DamageEvidence::kStructure) {
    return DamageKind::kUnknown;
  }
  // Bare LFs where the structure needs CRs: the other direction.
  if (s->damage == DamageKind::kCrsRemoved && s->crsPutBack > 0 && c.lfWithoutCr > 0) {
    return DamageKind::kCrsRemoved;
  }
  // Has to stay below the CRs-removed case: those files have bare LFs, and counts like those of
  // "a\nb\nc\r\nd\n" are judged not damaged, so this line would turn them away.
  if (!LooksDamaged(JudgeDamage(c))) return DamageKind::kUnknown;
  // A left-alone finding needs at least one restored CR. With crsRestored at 0 the answer falls to
  // kUnknown and the counts speak instead.
  if (s->damage == DamageKind::kLeftAlone && s->crsRestored > 0) return DamageKind::kLeftAlone;
  if (s->damage == DamageKind::kDoubled) return DamageKind::kDoubled;
  return DamageKind::kUnknown;
}

}  // namespace

std::string DescribeVerdict(const DamageCounts& c, const RestorationSummary* structure,
                            const ByteSpread* spread) {
  // Any kind but kUnknown implies a non-null `structure`, which is why the cases below read it
  // without a test.
  switch (StructureDamage(c, structure)) {
    case DamageKind::kLeftAlone: {
      const std::int64_t guessed = structure->Guessed();
      return "malmès: cada LF té un CR al davant (" + Plural(c.lf, "LF", "LF") +
             ") i l'estructura mostra que la conversió va deixar com estaven els CR LF que ja "
             "hi havia: la reparació normal en trauria CR genuïns; la reparació automàtica hi torna " +
             Plural(structure->crsRestored, "CR genuí", "CR genuïns") +
             (guessed == 0 ? std::string(" i no hi endevina res")
                           : " i n'hi endevina " + Plural(guessed, "part", "parts"));
    }
    case DamageKind::kCrsRemoved: {
      // The sentence mixes two sources: lfWithoutCr comes from the byte counts, crsPutBack from
      // the walk. They need not match: 3 bare LFs out of 4 can go with 4 CRs put back.
      const std::int64_t guessed = structure->Guessed();
      return "malmès: se n'han tret CR genuïns (" + N(c.lfWithoutCr) + " dels " +
             Plural(c.lf, "LF", "LF") + (c.lfWithoutCr == 1 ? " no té" : " no tenen") +
             " cap CR al davant, i l'estructura mostra que n'hi calen): la reparació automàtica "
             "hi torna " + Plural(structure->crsPutBack, "CR", "CR") +
             (guessed == 0 ? std::string(" i no hi endevina res")
                           : " i n'hi endevina " + Plural(guessed, "part", "parts"));
    }
    case DamageKind::kDoubled:
      return "malmès: cada LF té un CR al davant (" + Plural(c.lf, "LF", "LF") +
             ") i l'estructura mostra que la conversió també va doblar els CR que ja hi eren: "
             "la reparació serà exacta";
    // kUnknown ends up here and leaves the verdict to the counts.
    default:
      break;
  }
  switch (JudgeDamage(c)) {
    case DamageVerdict::kNothingToRepair:
      return "res a reparar: no té cap LF";
    case DamageVerdict::kNotDamaged:
      // Every CR before an LF is taken as good here, and a repair would remove each of them.
      // "a\nb\r\nc\r\n" has 1 bare LF out of 3, so the sentence announces 2 good CRs lost.
      return "no sembla malmès: " + N(c.lfWithoutCr) + " dels " + Plural(c.lf, "LF", "LF") +
             (c.lfWithoutCr == 1 ? " no té" : " no tenen") + " cap CR al davant; " +
             (c.crLf == 0 ? std::string("una reparació el deixaria igual")
                          : "una reparació li trauria " + Plural(c.crLf, "CR bo", "CR bons"));
    case DamageVerdict::kDamagedExact:
      return "malmès: cada LF té un CR al davant (" + Plural(c.lf, "LF", "LF") +
             ") i la conversió també va doblar els CR que ja hi eren (" +
             Plural(c.crCrLf, "CR CR LF", "CR CR LF") + "): la reparació serà exacta";
    case DamageVerdict::kDamagedMaybeInexact:
      // Has to come before the sentences below, which leave open whether CR LF pairs were left
      // alone. Without a spread the test is skipped and the counts alone choose the wording.
      if (spread && ReadStatistics(c, *spread) == StatisticsShow::kLeftAlone) {
        return "malmès: cada LF té un CR al davant (" + Plural(c.lf, "LF", "LF") +
               ") i, per l'estadística, la conversió va deixar com estaven els CR LF que ja hi "
               "havia (els bytes es reparteixen com en unes dades comprimides, i una conversió "
               "que dobla els CR n'hi hauria deixat uns " + N(static_cast<std::int64_t>(
                   DoubledRunsOfEvenBytes(c))) + " CR CR LF, no " + N(c.crCrLf) +
               "): la reparació normal en traurà CR bons";
      }
      // Some runs, but not enough to prove doubling, as in "a\r\r\nb\r\n" with one. A single run
      // has its own sentence because article and verb change too, which Plural cannot do.
      if (c.crCrLf > 0) {
        return "malmès: cada LF té un CR al davant (" + Plural(c.lf, "LF", "LF") + "), però " +
               (c.crCrLf == 1
                    ? std::string("l'únic CR CR LF que hi ha no prova que la conversió doblés "
                                  "els CR (un original en pot tenir algun per atzar)")
                    : "els " + N(c.crCrLf) + " CR CR LF que hi ha no proven que la conversió "
                      "doblés els CR (un original en pot tenir uns quants per atzar)") +
               ": si va deixar com estaven els CR LF que ja hi havia, la reparació també en traurà uns "
               "quants CR bons";
      }
      return "malmès: cada LF té un CR al davant (" + Plural(c.lf, "LF", "LF") +
             "), però no hi ha cap CR CR LF: si la conversió va deixar com estaven els CR LF "
             "que ja hi havia, la reparació també en traurà uns quants CR bons";
  }
  return "";
}

// Takes no spread: the byte sample only matters once the structure has answered kUnknown.
bool VerdictUsesStructure(const DamageCounts& counts, const RestorationSummary* structure) {
  return StructureDamage(counts, structure) != DamageKind::kUnknown;
}

std::string HealthyInputWarning(const std::string& name, const DamageCounts& c) {
  switch (JudgeDamage(c)) {
    case DamageVerdict::kNothingToRepair:
      return "«" + name + "»: no semblava malmès (no té cap LF); la còpia és igual que "
             "l'original";
    case DamageVerdict::kNotDamaged:
      return "«" + name + "»: no semblava malmès (" + N(c.lfWithoutCr) + " dels " +
             Plural(c.lf, "LF", "LF") + (c.lfWithoutCr == 1 ? " no té" : " no tenen") +
             " cap CR al davant); s'ha escrit la còpia igualment, " +
             (c.crLf == 0 ? std::string("i és igual que l'original")
                          : std::string(c.crLf == 1 ? "però li falta " : "però li falten ") +
                                Plural(c.crLf, "CR bo", "CR bons") +
                                " de l'original");
    // A damaged input gets no warning; Warn in the tool prints nothing for an empty string.
    case DamageVerdict::kDamagedExact:
    case DamageVerdict::kDamagedMaybeInexact:
      break;
  }
  return "";
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8SequenceLength(text, i);
    // No valid sequence starts at this byte. Only one byte is skipped, so a good character right
    // after a bad byte is still found.
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Longer sequences are copied whole, so the escapes below only ever deal with single bytes.
    if (length > 1) {
      out.append(text, i, length);
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
    i += length;
  }
  return out + "\"";
}

std::string CheckJson(const std::string& name, const CheckResult& result,
                      const std::string& failure, const RestorationSummary* structure) {
  std::string json = "{\"file\":" + JsonString(name);
  // Only a name that lost bytes to U+FFFD in "file" gets this field; two such names could
  // otherwise look the same.
  if (!IsValidUtf8(name)) {
    // The name's exact bytes, for a script that must open the file again.
    json += ",\"file_hex\":\"";
    static const char kHex[] = "0123456789abcdef";
    for (unsigned char c : name) {
      // High four bits first, then the low four, so the name "a\xff" gives 61ff. The loop variable
      // is unsigned because a negative char would index before the table.
      json += kHex[c >> 4];
      json += kHex[c & 15];
    }
    json += "\"";
  }
  // A failed check closes the object here, before any count is read. `failure` is used on this
  // path only.
  if (!result.ok) return json + ",\"verdict\":\"error\",\"error\":" + JsonString(failure) + "}";
  const DamageCounts& c = result.counts;
  const DamageVerdict verdict = JudgeDamage(c);
  // The verdict from the counts would say not_damaged for a file with bare LFs, so this kind
  // writes its own verdict along with its "exact", "damage" and "evidence" fields.
  if (StructureDamage(c, structure) == DamageKind::kCrsRemoved) {
    json += ",\"verdict\":\"damaged\",\"exact\":false,\"damage\":\"crs_removed\","
            "\"evidence\":\"structure\",\"crs_put_back\":" + N(structure->crsPutBack);
  } else {
    json += ",\"verdict\":\"" + std::string(VerdictKey(verdict)) + "\"";
  }
  if (LooksDamaged(verdict)) {
    const DamageKind byStructure = StructureDamage(c, structure);
    // The statistics are consulted only when the structure is silent, the same precedence
    // DescribeVerdict follows.
    const bool statisticsLeftAlone = byStructure == DamageKind::kUnknown &&
                                     ReadStatistics(c, result.spread) == StatisticsShow::kLeftAlone;
    const bool statistics = verdict == DamageVerdict::kDamagedExact || statisticsLeftAlone;
    // The structure wins both ways: doubling it proves is exact even if the counts are in doubt,
    // and another kind it proves is not exact even if the counts say kDamagedExact.
    const bool exact = byStructure == DamageKind::kDoubled ||
                       (byStructure == DamageKind::kUnknown &&
                        verdict == DamageVerdict::kDamagedExact);
    const char* damage = byStructure == DamageKind::kLeftAlone || statisticsLeftAlone
                             ? "left_alone"
                         : exact ? "doubled"
                                 : "undecided";
    const char* evidence = byStructure != DamageKind::kUnknown ? "structure"
                           : statistics                        ? "statistics"
                                                               : "none";
    json += std::string(",\"exact\":") + (exact ? "true" : "false") + ",\"damage\":\"" +
            damage + "\",\"evidence\":\"" + evidence + "\"";
  }
  // "crs_removed" here is the number of CRs a plain repair takes out, one per CR LF. As a value of
  // "damage" the same word means that the conversion removed CRs.
  json += ",\"bytes\":" + N(c.bytes) + ",\"lf\":" + N(c.lf) + ",\"cr_lf\":" + N(c.crLf) +
          ",\"lf_without_cr\":" + N(c.lfWithoutCr) + ",\"cr_cr_lf\":" + N(c.crCrLf) +
          ",\"crs_removed\":" + N(c.crLf) + ",\"message\":" + JsonString(DescribeVerdict(c, structure, &result.spread)) +
          "}";
  return json;
}

std::string RestorationJson(const RestorationSummary& s, const std::string& message) {
  // Each kind of part under its restorer's own name, in its order.
  std::string parts;
  for (const SummaryPart& part : s.parts) {
    const PartTally& t = part.tally;
    // The comma goes before every entry but the first, so a summary without parts yields an empty
    // object.
    parts += (parts.empty() ? "" : ",") + JsonString(part.kind) + ":{\"count\":" + N(t.count) +
             ",\"certain\":" + N(t.certain) + ",\"guessed\":" + N(t.guessed) +
             ",\"bytes\":" + N(t.bytes) + "}";
  }
  // "guessed" adds up guessed parts over all kinds, not bytes. "doubling" follows the damage kind
  // alone, whatever the evidence for it.
  return "{\"crs_restored\":" + N(s.crsRestored) + ",\"parts\":{" + parts + "}" +
         ",\"guessed\":" + N(s.Guessed()) + ",\"doubling\":" +
         (s.damage == DamageKind::kDoubled ? "true" : "false") +
         ",\"message\":" + JsonString(message) + "}";
}

}  // namespace quelvara
