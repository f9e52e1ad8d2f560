// Pictures inside tags (APIC, or PIC in v2.2, also inside a chapter, and
// APEv2 binary items such as "Cover Art (Front)"): the fields before the
// picture hold no CR to give back, and the picture itself goes to the
// restorer of its format through the png and jpeg hooks, with the count of
// CRs it lost (its container's declared size gives it). The hook's answer
// is checked against the plain bytes and that count before it is taken;
// a picture is certain only where the restorer settled every unit of it
// with exactly that count. A picture with no choice (no CR lost, or every
// pair's) is settled by the count and not decoded.
#ifndef QUELVARA_REPAIR_FORMATS_MP3_TAG_PICTURES_H_
#define QUELVARA_REPAIR_FORMATS_MP3_TAG_PICTURES_H_

#include <cstddef>
#include <optional>

#include "repair/formats/mp3/mp3_options.h"
#include "repair/formats/mp3/pair_set.h"
#include "repair/formats/mp3/search_budget.h"

namespace quelvara::mp3 {

// Settles a picture frame's content at plain span [start, end), which lost
// `genuine` CRs: the fields before the picture hold no candidate, and the
// picture goes to its format's restorer. Empty when nothing recognised it.
std::optional<bool> SettlePictureFrame(PairSet& pairs, int major, std::size_t start,
                                       std::size_t end, std::size_t genuine,
                                       const Mp3RestoreHooks& hooks, SearchBudget& budget);

// The same for an APEv2 binary item's value at plain span [start, end): a
// file name ended by a 0x00, then the picture.
std::optional<bool> SettleApePicture(PairSet& pairs, std::size_t start, std::size_t end,
                                     std::size_t genuine, const Mp3RestoreHooks& hooks,
                                     SearchBudget& budget);

// The picture bytes at plain span [start, end) themselves, which lost
// `genuine` CRs: empty when no hook recognises them.
std::optional<bool> SettlePicture(PairSet& pairs, std::size_t start, std::size_t end,
                                  std::size_t genuine, const Mp3RestoreHooks& hooks,
                                  SearchBudget& budget);

}  // namespace quelvara::mp3

#endif  // QUELVARA_REPAIR_FORMATS_MP3_TAG_PICTURES_H_
