// The walk behind RestoreFlac (flac_restore.h), shared by its parts: the
// tag and the metadata blocks (flac_metadata_walk.cc), the frames
// (flac_frame_walk.cc) and the whole (flac_restore.cc).
#ifndef QUELVARA_REPAIR_FORMATS_FLAC_FLAC_WALK_H_
#define QUELVARA_REPAIR_FORMATS_FLAC_FLAC_WALK_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "repair/formats/flac/flac_restore.h"
#include "repair/formats/ogg/restored_reading.h"

namespace quelvara::flac {

// The walk ran out of its allowance of CRC choices.
struct AllowanceSpent {};

class FlacWalk {
 public:
  FlacWalk(std::span<const std::uint8_t> damaged, const FlacRestoreHooks& hooks, RestorationSummary& summary);

  // Each walks from `at` and returns where it stopped, appending the
  // restored bytes to out(). Tag() returns `at` when there is no tag;
  // Blocks() returns 0 when the stream's metadata is not found.
  std::size_t Tag(std::size_t at);
  std::size_t Blocks(std::size_t at);
  std::size_t Frames(std::size_t at);

  std::vector<std::uint8_t>& out() { return out_; }
  // A part settled by a check kept a genuine CR: in the metadata, and in
  // the frames (which the MD5 check may overrule).
  bool provedLeftAlone() const { return provedLeftAlone_; }
  bool framesProvedLeftAlone() const { return framesProvedLeftAlone_; }
  // STREAMINFO's MD5 of the audio (all zeros when the encoder left it out).
  const std::array<std::uint8_t, 16>& md5() const { return md5_; }

 private:
  struct BlockOutcome;
  // Whether what stands at `q` may follow a block (another block header, or
  // after the last one a frame or the end), looking `depth` blocks on.
  bool NextFitsAfterBlock(std::size_t q, bool last, int depth) const;
  void TryBlock(const media::RestoredReading& header, int type, std::size_t length, std::size_t q,
                std::size_t genuine, BlockOutcome& outcome);
  void TryPicture(const media::RestoredReading& header, std::size_t length, std::size_t q,
                  std::size_t genuine, BlockOutcome& outcome);
  // Spends `choices` of the allowance; throws AllowanceSpent when it runs out.
  void Spend(std::int64_t choices);

  std::span<const std::uint8_t> d_;
  const FlacRestoreHooks& hooks_;
  RestorationSummary& summary_;
  std::vector<std::uint8_t> out_;
  std::int64_t allowance_;
  std::size_t tableBound_;
  // Bytes the look past a block's next header may still scan (it keeps a
  // file of many short blocks linear).
  mutable std::int64_t lookahead_;
  bool provedLeftAlone_ = false;
  bool framesProvedLeftAlone_ = false;
  std::array<std::uint8_t, 16> md5_{};
  std::vector<std::uint8_t> streamInfo_;  // its 34 bytes, once walked
};

// The first `g` CR positions of `pairs` (a placement for a unit no check
// settles that keeps its declared length).
std::vector<std::size_t> FirstPairs(const std::vector<std::size_t>& pairs, std::size_t g);

// How many restored bytes an ID3v2 header needs (10), judged on the bytes
// read so far, or 0 when they cannot begin one.
std::size_t Id3HeaderWant(const std::vector<std::uint8_t>& b);

// The bytes an ID3v2 tag holds after its 10-byte header (a footer
// included), from a reading of that header.
std::size_t Id3TagSize(const std::vector<std::uint8_t>& header);

// Readings of an ID3v2 header at `at` tried, each CR LF pair in it either way.
constexpr std::size_t kMaxHeaderReadings = 8;

}  // namespace quelvara::flac

#endif  // QUELVARA_REPAIR_FORMATS_FLAC_FLAC_WALK_H_
