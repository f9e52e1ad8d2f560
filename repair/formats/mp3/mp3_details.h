// What the MP3 restoration did beyond the format-neutral summary: the
// walk's own figures, for the MP3 summary the command line prints, tests
// and tools.
#ifndef QUELVARA_REPAIR_FORMATS_MP3_MP3_DETAILS_H_
#define QUELVARA_REPAIR_FORMATS_MP3_MP3_DETAILS_H_

#include <cstdint>
#include <vector>

namespace quelvara {
namespace mp3 {

struct Mp3Details {
  std::int64_t framesWithPairs = 0;
  std::int64_t framesSettledByStructure = 0;
  std::int64_t framesSettledByMusicCrc = 0;
  std::vector<std::int64_t> guessedFrameOffsets;  // output offsets, first 1000
  int id3v2Tags = 0;
  bool xingFrame = false;
  bool lameTag = false;
  bool musicCrcMatches = false;
  bool id3v1Tag = false;
  bool apeTag = false;
  int tagsGuessed = 0;  // tags with a tag frame or item guessed
  std::int64_t bytesOutsideStream = 0;
  int resyncs = 0;
  int streams = 0;
  // The damage was taken for doubled CRs (or nothing decided it, no CR was
  // given back and the input holds CR CR LF runs): the copy is the plain
  // repair's.
  bool doublingDetected = false;
  std::int64_t probes = 0;  // search steps taken (for tests of the bounds)
  std::int64_t framesRanked = 0;  // guessed frames ordered by the decoded sound
  std::int64_t rankDecodes = 0;   // frame decodes those rankings took
  std::int64_t decoderChecks = 0;  // calls of the frame check hooks
  // Stretches whose later frames with a choice were weighed without a
  // decoder, past kMaxOpenChoicesPerStretch.
  std::int64_t stretchesUndecoded = 0;
};

}  // namespace mp3
}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FORMATS_MP3_MP3_DETAILS_H_
