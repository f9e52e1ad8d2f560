// Catalan texts about an MP3 restoration, for the tool and the window.
#ifndef QUELVARA_REPAIR_FORMATS_MP3_MP3_TEXTS_H_
#define QUELVARA_REPAIR_FORMATS_MP3_MP3_TEXTS_H_

#include <string>

#include "repair/restoration/restoration_summary.h"

namespace quelvara {

// What the MP3-aware repair would do to a checked file, as a clause that
// follows the verdict: "com a MP3, amb --mp3 s'hi tornarien 3 CR genuïns
// (200 trames: 200 segures)".
std::string DescribeMp3Check(const RestorationSummary& summary);

// What the MP3-aware repair did, after a repair with --mp3.
std::string DescribeMp3Restoration(const RestorationSummary& summary);

// The entry of --mp3 in the command line's help.
std::string Mp3OptionHelp();

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FORMATS_MP3_MP3_TEXTS_H_
