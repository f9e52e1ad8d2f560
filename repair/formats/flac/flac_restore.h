// Restoration of a FLAC file damaged by the conversion.
//   - Metadata blocks declare their lengths: the length of each says how
//     many of its CR LF pairs had a genuine CR, and the block's own form
//     (STREAMINFO's ranges, the lengths of VORBIS_COMMENT's text fields,
//     SEEKTABLE's order, PADDING's zeros) where they stand, where it can;
//     a PICTURE block's picture goes to the picture restorers given as
//     hooks, with the count of genuine CRs its length gives.
//   - Audio frames declare no length: a frame ends where the next frame's
//     sync code begins with a header whose CRC-8 holds and whose number
//     follows. Its CRC-16 over the whole frame then settles both how many
//     CRs were genuine (the fewest that meet it) and where they stand.
//   - Last, libFLAC decodes the copy and checks the MD5 of the audio that
//     STREAMINFO holds: when it fails, no frame is counted certain.
// An ID3v2 tag before the stream is walked by its length. Units that no
// check settles, or that two choices fit, are guesses; bytes after the last
// frame that fits get the plain repair.
//
// Bounds: CRC choices tried are capped at kFlacChoiceBase + kFlacChoicesPerByte
// per input byte, and one frame's at kFlacFrameChoices; past the whole cap
// the copy falls back to the plain repair.
#ifndef QUELVARA_REPAIR_FORMATS_FLAC_FLAC_RESTORE_H_
#define QUELVARA_REPAIR_FORMATS_FLAC_FLAC_RESTORE_H_

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "repair/restoration/picture_restoration.h"
#include "repair/restoration/restoration_summary.h"

namespace quelvara {

inline constexpr std::string_view kFlacTags = "tags";
inline constexpr std::string_view kFlacBlocks = "metadata_blocks";
inline constexpr std::string_view kFlacPictures = "pictures";
inline constexpr std::string_view kFlacFrames = "frames";

inline constexpr std::int64_t kFlacChoiceBase = std::int64_t{1} << 22;
inline constexpr std::int64_t kFlacChoicesPerByte = 16;
inline constexpr std::int64_t kFlacFrameChoices = std::int64_t{1} << 20;

// The restorers of pictures a PICTURE block may hold; null ones leave the
// picture to the block's length alone.
struct FlacRestoreHooks {
  PictureRestoration (*png)(std::span<const std::uint8_t> damaged, std::int64_t genuineCrs) = nullptr;
  PictureRestoration (*jpeg)(std::span<const std::uint8_t> damaged, std::int64_t genuineCrs) = nullptr;
};

// True when `head` begins with "fLaC", or with an ID3v2 tag that "fLaC"
// follows (where the conversion's CRs inside the tag may have moved it).
bool LooksLikeFlac(std::span<const std::uint8_t> head);

// The restored copy of `damaged`; fills in every field of `*summary`.
std::vector<std::uint8_t> RestoreFlac(std::span<const std::uint8_t> damaged, const FlacRestoreHooks& hooks,
                                      RestorationSummary* summary);

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FORMATS_FLAC_FLAC_RESTORE_H_
