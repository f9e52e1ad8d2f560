#include "repair/formats/mp3/mp3_texts.h"
#include "repair/formats/mp3/mp3_parts.h"

#include <cstdint>

namespace quelvara {
namespace {

std::string N(std::int64_t n) { return std::to_string(n); }

// "200 segures i 1 endevinada" for one kind of part.
std::string Tally(const PartTally& t) {
  std::string text = N(t.certain) + (t.certain == 1 ? " segura" : " segures");
  if (t.guessed > 0) {
    text += " i " + N(t.guessed) + (t.guessed == 1 ? " endevinada" : " endevinades");
  }
  return text;
}

std::string Frames(const PartTally& frames) {
  return N(frames.count) + (frames.count == 1 ? " trama" : " trames") + ": " + Tally(frames);
}

// Every kind of part that was walked, split into what a check decided and
// what was guessed.
std::string Parts(const RestorationSummary& s) {
  std::string text = Frames(s.Part(kAudioFrames));
  if (s.Part(kTags).count > 0) {
    text += "; " + N(s.Part(kTags).count) + (s.Part(kTags).count == 1 ? " etiqueta: " : " etiquetes: ") +
            Tally(s.Part(kTags));
  }
  if (s.Part(kPictures).count > 0) {
    text += "; " + N(s.Part(kPictures).count) + (s.Part(kPictures).count == 1 ? " imatge: " : " imatges: ") +
            Tally(s.Part(kPictures));
  }
  if (s.Part(kLostStretches).count > 0) {
    text += "; " + N(s.Part(kLostStretches).count) +
            (s.Part(kLostStretches).count == 1 ? " tram sense flux, amb la reparació normal: "
                                        : " trams sense flux, amb la reparació normal: ") +
            Tally(s.Part(kLostStretches));
  }
  return text;
}

}  // namespace

std::string DescribeMp3Check(const RestorationSummary& s) {
  if (s.crsRestored == 0) {
    return "com a MP3, no caldria tornar-hi cap CR (" + Parts(s) + ")";
  }
  return "com a MP3, s'hi tornarien " + N(s.crsRestored) +
         (s.crsRestored == 1 ? " CR genuí" : " CR genuïns") + " (" + Parts(s) + ")";
}

std::string DescribeMp3Restoration(const RestorationSummary& s) {
  if (!s.recognised) return "no s'hi ha trobat àudio MPEG; s'ha fet la reparació normal";
  std::string text = s.crsRestored == 0
                         ? std::string("no ha calgut tornar-hi cap CR")
                         : "s'hi han tornat " + N(s.crsRestored) +
                               (s.crsRestored == 1 ? " CR genuí" : " CR genuïns");
  return text + " (" + Parts(s) + ")";
}

std::string Mp3OptionHelp() {
  return "      --mp3         repara seguint el flux d'àudio MPEG i hi torna els CR\n"
         "                     genuïns que la reparació normal trauria\n";
}

}  // namespace quelvara
