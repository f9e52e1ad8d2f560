// The search for the genuine CRs of one stretch of entropy-coded data (the
// bytes after an SOS header, up to the next marker other than RSTn), which
// has no length to go by.
//
// Placements are tried count by count, fewest genuine CRs first: each is
// walked by the strict baseline check (baseline_check.h) or, for other
// kinds of JPEG, decoded by libjpeg-turbo (decoder_check.h), and rejected
// when the check or the decoder complains inside the stretch. Either stops
// at its first complaint, and the bytes it had read by then tell which
// pairs can be to blame: only pairs before that point are tried next, so a
// wrong placement prunes every placement that shares its start. The search
// stops one count past the first that passes (or at the count given), so
// that a second passing count shows as ambiguity; a placement with more
// genuine CRs than the fewest that pass is not looked for. The stretch is
// certain when exactly one placement of that fewest count passes and every
// placement with fewer was rejected.
#ifndef QUELVARA_REPAIR_FORMATS_JPEG_STRETCH_SEARCH_H_
#define QUELVARA_REPAIR_FORMATS_JPEG_STRETCH_SEARCH_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "repair/formats/jpeg/decoder_check.h"

namespace quelvara::jpeg {

struct EntropyStretch {
  // The whole damaged input, and the stretch: damaged[start, end).
  std::span<const std::uint8_t> damaged;
  std::size_t start = 0;
  std::size_t end = 0;
  // The CR positions of the stretch's CR LF pairs, ascending (at least one).
  std::span<const std::size_t> pairs;
  // The input as restored up to the stretch.
  const std::vector<std::uint8_t>* restoredBefore = nullptr;
  // How many of its pairs keep their CR, where known; else -1.
  std::int64_t wanted = -1;
  // The SOS markers in the whole input (each decode walks every scan).
  int scans = 0;
};

struct StretchPlacement {
  std::vector<std::size_t> genuine;  // CR positions kept, ascending
  bool certain = false;
};

// The placement of the fewest genuine CRs that passes, or where none does
// the one that went furthest before a complaint.
StretchPlacement PlaceStretchCrs(const EntropyStretch& stretch, std::int64_t memoryLimit, DecodeBudget& budget);

}  // namespace quelvara::jpeg

#endif  // QUELVARA_REPAIR_FORMATS_JPEG_STRETCH_SEARCH_H_
