// The MP3 walk's use of the LAME music CRC (music_crc.h) on one stream: it
// keeps the frames left open by their own checks and, at the stream's end,
// settles them when the CRC matches exactly one combination of few enough
// (all then certain, unless a guessed frame of the stream was not kept), or
// else applies the matching combination the sound likes best (all stay
// guessed), when what is left of the work budget pays for that search
// (it only moves guesses, so it is skipped otherwise).
#ifndef QUELVARA_REPAIR_FORMATS_MP3_MUSIC_CRC_SETTLING_H_
#define QUELVARA_REPAIR_FORMATS_MP3_MUSIC_CRC_SETTLING_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "repair/formats/mp3/lame_tag.h"
#include "repair/formats/mp3/mp3_details.h"
#include "repair/formats/mp3/music_crc.h"
#include "repair/formats/mp3/pair_set.h"
#include "repair/formats/mp3/search_budget.h"
#include "repair/restoration/restoration_summary.h"

namespace quelvara::mp3 {

// Most open frames of one stream kept for the music CRC (2^8 combinations
// already pass its bound).
constexpr std::size_t kMaxOpenFrames = kMaxRankedFrames;

class MusicCrcSettling {
 public:
  MusicCrcSettling(PairSet& pairs, SearchBudget& budget, RestorationSummary& summary,
                   Mp3Details& details)
      : pairs_(pairs), budget_(budget), summary_(summary), details_(details) {}

  // A new stream: no LAME tag and no open frame yet.
  void StartStream();
  // The stream's LAME tag, read from the Info frame that ends at plain
  // offset `infoEnd`.
  void SetLameTag(const LameTag& tag, std::size_t infoEnd);
  // A guessed frame whose placements the music CRC may settle (past
  // kMaxOpenFrames, none is kept).
  void KeepOpen(OpenFrame frame);
  // A guessed frame that is not kept: the CRC can no longer make the
  // stream's frames certain.
  void MarkUnsettleable() { unsettleable_ = true; }
  // The stream ends at plain offset `end` (it began at `start`). Frames the
  // CRC settles leave `guessedPlain` (plain offsets of guessed frames).
  void Settle(std::size_t start, std::size_t end, std::vector<std::size_t>& guessedPlain);

 private:
  PairSet& pairs_;
  SearchBudget& budget_;
  RestorationSummary& summary_;
  Mp3Details& details_;
  std::vector<OpenFrame> open_;
  bool openTooMany_ = false;
  bool unsettleable_ = false;
  bool lame_ = false;
  std::uint32_t musicLength_ = 0;
  std::uint16_t musicCrc_ = 0;
  std::size_t infoEnd_ = 0;
};

}  // namespace quelvara::mp3

#endif  // QUELVARA_REPAIR_FORMATS_MP3_MUSIC_CRC_SETTLING_H_
