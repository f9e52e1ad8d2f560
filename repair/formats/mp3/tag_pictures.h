// Pictures inside ID3v2 tags (APIC, or PIC in v2.2): the fields before
// the picture hold no CR to give back, and the picture itself goes to the
// restorer of its format through the png and jpeg hooks, whose answer is
// checked against the plain bytes before it is taken.
#ifndef QUELVARA_REPAIR_FORMATS_MP3_TAG_PICTURES_H_
#define QUELVARA_REPAIR_FORMATS_MP3_TAG_PICTURES_H_

#include <cstddef>
#include <optional>

#include "repair/formats/mp3/mp3_options.h"
#include "repair/formats/mp3/pair_set.h"

namespace quelvara::mp3 {

// Settles a picture frame's content at plain span [start, end), which lost
// `genuine` CRs: the fields before the picture hold no candidate, and the
// picture goes to its format's restorer. Empty when nothing recognised it.
std::optional<bool> SettlePictureFrame(PairSet& pairs, int major, std::size_t start,
                                       std::size_t end, std::size_t genuine,
                                       const Mp3RestoreHooks& hooks);

}  // namespace quelvara::mp3

#endif  // QUELVARA_REPAIR_FORMATS_MP3_TAG_PICTURES_H_
