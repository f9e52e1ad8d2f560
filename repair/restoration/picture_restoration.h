// The outcome of restoring one picture, standalone or inside a tag.
#ifndef QUELVARA_REPAIR_RESTORATION_PICTURE_RESTORATION_H_
#define QUELVARA_REPAIR_RESTORATION_PICTURE_RESTORATION_H_

#include <cstdint>
#include <vector>

namespace quelvara {

struct PictureRestoration {
  // The bytes began as the format's do. When false, `bytes` is the plain
  // repair of the input and nothing else is set.
  bool recognised = false;
  // The restored picture, and any bytes after its end marker (plain repair).
  std::vector<std::uint8_t> bytes;
  // The structure was walked to its end marker.
  bool complete = false;
  std::int64_t pairs = 0;        // CR LF pairs in the input
  std::int64_t crsRestored = 0;  // genuine CRs given back
  // Units (chunks, segments, entropy-coded stretches) whose genuine CRs were
  // settled by a check (or that had none to settle) and by a guess.
  std::int64_t unitsCertain = 0;
  std::int64_t unitsGuessed = 0;
  // The choices, one per CR LF pair inside entropy-coded data (JPEG),
  // decided by a check that refused the other way (or by the given count),
  // made by ranking the placements that passed, and left to a guess.
  std::int64_t choicesByChecks = 0;
  std::int64_t choicesByRanking = 0;
  std::int64_t choicesGuessed = 0;
  // The plain repair of the input (every CR of a pair dropped) walked as a
  // picture: 1 when sound to its end, -1 when broken where the copy is
  // sound, 0 when not known.
  int plainRepairDecodes = 0;
  // Where the caller gave a count of genuine CRs: the restoration used
  // exactly that many.
  bool matchesGivenCount = true;
};

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_RESTORATION_PICTURE_RESTORATION_H_
