// When the MP3 restoration falls back on the plain repair: the invariants
// every run must hold, whose failure throws InvariantBroken, and the copy
// and summary of a fallback (for a broken invariant, an exhausted search
// budget or memory bound, or memory running out).
#ifndef QUELVARA_REPAIR_FORMATS_MP3_RESTORATION_FALLBACK_H_
#define QUELVARA_REPAIR_FORMATS_MP3_RESTORATION_FALLBACK_H_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "repair/formats/mp3/mp3_details.h"
#include "repair/restoration/restoration_summary.h"

namespace quelvara::mp3 {

// Thrown when an invariant of the walk fails; the entry falls back.
struct InvariantBroken : std::runtime_error {
  explicit InvariantBroken(const char* what) : std::runtime_error(what) {}
};

// Throws InvariantBroken unless `restored` is `damaged` less some CRs that
// stood before an LF (on `doubled` damage less all of them), every tally of
// `summary` adds up, and nothing is guessed in an input without pairs.
void CheckInvariants(const std::vector<std::uint8_t>& damaged,
                     const std::vector<std::uint8_t>& restored, bool doubled,
                     const RestorationSummary& summary);

// The plain repair of `damaged`, with `summary` and `details` made those of
// a fallback for `reason` (the counts of the input and the probes taken
// stay).
std::vector<std::uint8_t> FallBack(const std::vector<std::uint8_t>& damaged,
                                   const std::string& reason, RestorationSummary& summary,
                                   Mp3Details& details);

}  // namespace quelvara::mp3

#endif  // QUELVARA_REPAIR_FORMATS_MP3_RESTORATION_FALLBACK_H_
