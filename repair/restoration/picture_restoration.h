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
  // Where the caller gave a count of genuine CRs: the restoration used
  // exactly that many.
  bool matchesGivenCount = true;
};

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_RESTORATION_PICTURE_RESTORATION_H_
