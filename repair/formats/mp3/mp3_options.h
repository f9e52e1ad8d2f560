// What the MP3 restoration is given and how far it may search: the checks
// it can call on whole candidate parts (Mp3RestoreHooks) and the bounds on
// its search and on the ranking of placements by sound. Every file of the
// walk takes them from here.
#ifndef QUELVARA_REPAIR_FORMATS_MP3_MP3_OPTIONS_H_
#define QUELVARA_REPAIR_FORMATS_MP3_MP3_OPTIONS_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "repair/formats/mp3/audio_check.h"
#include "repair/restoration/picture_restoration.h"

namespace quelvara {
namespace mp3 {

// Frames with a choice (open choices) whose placements are decoded and
// ranked, per stretch of kStretchBytes of the input; past that, the
// stretch's frames are weighed by the checks that need no decoder and
// guessed where those leave a choice.
constexpr std::size_t kStretchBytes = 64 << 10;
constexpr std::size_t kMaxOpenChoicesPerStretch = 8;

}  // namespace mp3

// Checks the restoration can call on whole candidate parts; a null hook
// leaves the choice it would settle open (guessed).
struct Mp3RestoreHooks {
  FrameCheck (*layer12)(const std::uint8_t* frame, std::size_t size) = nullptr;
  FrameCheck (*layer3)(const std::uint8_t* frame, std::size_t size, const std::uint8_t* reservoir,
                       std::size_t reservoirSize) = nullptr;
  // Roughness of the decoded sound of `frames[candidate]` in a run of
  // `count` whole frames of the stream (lower is more plausible), to order
  // placements that all passed the checks. Never makes a frame certain.
  double (*rank)(const std::span<const std::uint8_t>* frames, std::size_t count,
                 std::size_t candidate) = nullptr;
  PictureRestoration (*png)(std::span<const std::uint8_t> damaged,
                            std::int64_t genuineCrs) = nullptr;
  PictureRestoration (*jpeg)(std::span<const std::uint8_t> damaged,
                             std::int64_t genuineCrs) = nullptr;
  // Whether the decoder the frame checks and the ranking rely on could be
  // loaded (null: they rely on none). Asked after the walk, which then says
  // it ran with fewer checks when the answer is no.
  bool (*checksAvailable)() = nullptr;
  // Open choices decoded per stretch (mp3::kMaxOpenChoicesPerStretch);
  // tests of what the ranking does over many open frames lift it.
  std::size_t openChoicesPerStretch = mp3::kMaxOpenChoicesPerStretch;
  // The work allowance in steps (search_budget.h); -1: kProbesPerByte per
  // input byte and kProbesBase. Tests force a small one.
  std::int64_t workBudget = -1;
};

namespace mp3 {

constexpr std::int64_t kProbesPerByte = 64;
constexpr std::int64_t kProbesBase = 1 << 20;
// At most one search state per this many bytes of the plain repair.
constexpr std::size_t kBytesPerState = 16;
constexpr std::size_t kMaxCombinations = 256;
// The ranking of placements that pass every check by the decoded sound:
// at most kMaxRankedPlacements placements of one frame are decoded, each in
// a run of kRankFramesBefore frames, the frame and kRankFramesAfter frames;
// at most kMaxRankedFramesPerFile frames of a file are ranked, the rest take
// the first placement that passed.
constexpr std::size_t kMaxRankedPlacements = 8;
constexpr std::size_t kRankFramesBefore = 4;
constexpr std::size_t kRankFramesAfter = 2;
constexpr std::size_t kMaxRankedFramesPerFile = 1024;

// The LAME music CRC has 16 bits: it settles a set of open choices only when
// it tested at most this many combinations (a wrong match then has odds of
// at most 1 in 256).
constexpr std::uint64_t kMaxMusicCrcCombinations = 256;

}  // namespace mp3
}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FORMATS_MP3_MP3_OPTIONS_H_
