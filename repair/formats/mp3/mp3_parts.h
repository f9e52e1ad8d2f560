// The kinds of part the MP3 restoration counts in its summary, in the
// order it names them (with kLostStretches last).
#ifndef QUELVARA_REPAIR_FORMATS_MP3_MP3_PARTS_H_
#define QUELVARA_REPAIR_FORMATS_MP3_MP3_PARTS_H_

#include <string_view>

#include "repair/restoration/restoration_summary.h"

namespace quelvara {

inline constexpr std::string_view kAudioFrames = "audio_frames";
// Tag frames and items: ID3v2 frames, APE items, ID3v1 tags.
inline constexpr std::string_view kTags = "tags";
// Pictures inside the tags.
inline constexpr std::string_view kPictures = "pictures";

// Names every kind in `summary`, so that each appears, in this order, even
// when none of its units was found.
inline void NameMp3Parts(RestorationSummary& summary) {
  for (std::string_view kind : {kAudioFrames, kTags, kPictures, kLostStretches}) {
    summary.Part(kind);
  }
}

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FORMATS_MP3_MP3_PARTS_H_
