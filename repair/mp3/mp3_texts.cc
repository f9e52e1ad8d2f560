/*
 * Turns a RestorationSummary into the Catalan sentences shown for the MP3 repair, and supplies the
 * help text of --mp3. The check speaks of what the repair would do and the restoration of what it
 * did; both end with the same frame tally in brackets.
 */
#include "repair/mp3/mp3_texts.h"

#include <cstdint>

namespace quelvara {
namespace {

std::string N(std::int64_t n) { return std::to_string(n); }

// Each number picks its own singular or plural, and guessed frames are named only when there are
// some: 3 frames, 2 of them certain, give "3 trames: 2 segures i 1 endevinada".
std::string Frames(const PartTally& frames) {
  std::string text = N(frames.count) + (frames.count == 1 ? " trama" : " trames") + ": " +
                     N(frames.certain) + (frames.certain == 1 ? " segura" : " segures");
  if (frames.guessed > 0) {
    text += " i " + N(frames.guessed) + (frames.guessed == 1 ? " endevinada" : " endevinades");
  }
  return text;
}

}  // namespace

std::string DescribeMp3Check(const RestorationSummary& s) {
  if (s.crsRestored == 0) {
    return "com a MP3, amb --mp3 no caldria tornar-hi cap CR (" + Frames(s.audioFrames) + ")";
  }
  return "com a MP3, amb --mp3 s'hi tornarien " + N(s.crsRestored) +
         (s.crsRestored == 1 ? " CR genuí" : " CR genuïns") + " (" + Frames(s.audioFrames) + ")";
}

std::string DescribeMp3Restoration(const RestorationSummary& s) {
  // Tested before the CR count, so that input without MPEG audio is not reported as audio that
  // needed no CR.
  if (!s.recognised) return "no s'hi ha trobat àudio MPEG; s'ha fet la reparació normal";
  std::string text = s.crsRestored == 0
                         ? std::string("no ha calgut tornar-hi cap CR")
                         : "s'hi han tornat " + N(s.crsRestored) +
                               (s.crsRestored == 1 ? " CR genuí" : " CR genuïns");
  return text + " (" + Frames(s.audioFrames) + ")";
}

std::string Mp3OptionHelp() {
  return "      --mp3         repara seguint el flux d'àudio MPEG i hi torna els CR\n"
         "                     genuïns que la reparació normal trauria\n";
}

}  // namespace quelvara
