/*
 * Turns the counts in a RestorationSummary into Catalan clauses, worded as a forecast for a check
 * and in the past tense for a finished repair. Both share one parenthesised breakdown, built from
 * the tallies by the helpers in the unnamed namespace. Nothing here changes the summary or keeps
 * state between calls.
 */
#include "repair/formats/mp3/mp3_texts.h"
#include "repair/formats/mp3/mp3_parts.h"

#include <cstdint>

namespace quelvara {
namespace {

std::string N(std::int64_t number) { return std::to_string(number); }

// "200 segures i 1 endevinada" for one kind of part.
std::string Tally(const PartTally& tally) {
  // The certain count is printed even when it is zero, and zero takes the plural: 0 certain and 1
  // guessed gives "0 segures i 1 endevinada".
  std::string text = N(tally.certain) + (tally.certain == 1 ? " segura" : " segures");
  if (tally.guessed > 0) {
    text += " i " + N(tally.guessed) + (tally.guessed == 1 ? " endevinada" : " endevinades");
  }
  return text;
}

std::string Frames(const PartTally& frames) {
  return N(frames.count) + (frames.count == 1 ? " trama" : " trames") + ": " + Tally(frames);
}

// Every kind of part that was walked, split into what a check decided and
// what was guessed.
std::string Parts(const RestorationSummary& summary) {
  // Audio frames come first and are listed even at zero, so the later clauses can each start with
  // "; ". The other kinds are left out when their count is zero: 16 frames and 6 tags, all
  // certain, give "16 trames: 16 segures; 6 etiquetes: 6 segures".
  std::string text = Frames(summary.Part(kAudioFrames));
  if (summary.Part(kTags).count > 0) {
    text += "; " + N(summary.Part(kTags).count) +
            (summary.Part(kTags).count == 1 ? " etiqueta: " : " etiquetes: ") +
            Tally(summary.Part(kTags));
  }
  if (summary.Part(kPictures).count > 0) {
    text += "; " + N(summary.Part(kPictures).count) +
            (summary.Part(kPictures).count == 1 ? " imatge: " : " imatges: ") +
            Tally(summary.Part(kPictures));
  }
  if (summary.Part(kLostStretches).count > 0) {
    text +=
        "; " + N(summary.Part(kLostStretches).count) +
        (summary.Part(kLostStretches).count == 1 ? " tram sense flux, amb la reparació normal: "
                                                 : " trams sense flux, amb la reparació normal: ") +
        Tally(summary.Part(kLostStretches));
  }
  return text;
}

}  // namespace

// Zero CRs gets its own sentence, but the breakdown follows in both cases, so guesses stay visible
// even when nothing would be restored.
std::string DescribeMp3Check(const RestorationSummary& summary) {
  if (summary.crsRestored == 0) {
    return "com a MP3, no caldria tornar-hi cap CR (" + Parts(summary) + ")";
  }
  return "com a MP3, s'hi tornarien " + N(summary.crsRestored) +
         (summary.crsRestored == 1 ? " CR genuí" : " CR genuïns") + " (" + Parts(summary) + ")";
}

std::string DescribeMp3Restoration(const RestorationSummary& summary) {
  // Returns before any count is read, so an unrecognised file gets no breakdown.
  if (!summary.recognised) return "no s'hi ha trobat àudio MPEG; s'ha fet la reparació normal";
  std::string text = summary.crsRestored == 0
                         ? std::string("no ha calgut tornar-hi cap CR")
                         : "s'hi han tornat " + N(summary.crsRestored) +
                               (summary.crsRestored == 1 ? " CR genuí" : " CR genuïns");
  return text + " (" + Parts(summary) + ")";
}

std::string Mp3OptionHelp() {
  // The text ends with its own newline.
  return "      --mp3         repara seguint el flux d'àudio MPEG i hi torna els CR\n"
         "                     genuïns que la reparació normal trauria\n";
}

}  // namespace quelvara
