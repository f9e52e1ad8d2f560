// The ranking by decoded sound in the MP3 walk: among the placements of
// genuine CRs in one frame that passed every check as well as the one
// picked, the walk takes the one whose decoded sound, in a run with the
// frames before and after it, is the least rough (the rank hook). At most
// kMaxRankedPlacements placements of a frame and kMaxRankedFramesPerFile
// frames of a file are ranked. The ranking never makes a frame certain.
#ifndef QUELVARA_REPAIR_FORMATS_MP3_SOUND_RANKING_H_
#define QUELVARA_REPAIR_FORMATS_MP3_SOUND_RANKING_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "repair/formats/mp3/frame_chain.h"
#include "repair/formats/mp3/mp3_options.h"
#include "repair/formats/mp3/mp3_details.h"
#include "repair/formats/mp3/pair_set.h"
#include "repair/formats/mp3/search_budget.h"
#include "repair/formats/mp3/stream_search.h"

namespace quelvara::mp3 {

// One end a frame may have and the placements of its genuine CRs weighed
// there: those that passed the checks (plain offsets of the candidates
// given a CR) with each one's verdict, and the first one tried.
struct WeighedEnd {
  Successor end;
  std::vector<std::vector<std::size_t>> passing;
  std::vector<FrameVerdict> verdicts;
  std::vector<std::size_t> firstGiven;
  std::size_t combinations = 0;
  bool complete = true;  // every placement was tried
};

class SoundRanking {
 public:
  SoundRanking(const PairSet& pairs, const HeaderReader& headers, const StreamSearch& search,
               const Mp3RestoreHooks& hooks, SearchBudget& budget, Mp3Details& details)
      : pairs_(pairs), headers_(headers), search_(search), hooks_(hooks), budget_(budget),
        details_(details) {}

  // A new stream: no frame before the next one.
  void StartStream() { framesBefore_.clear(); }
  // The frame just settled, the last of those before the next one.
  void Remember(const std::vector<std::uint8_t>& frame);

  // Among the placements of `weighed` (the ends of the frame at plain
  // offset `start`) whose verdict is that of the one picked, takes the one
  // whose decoded sound is the least rough, moving `pickEnd` and
  // `pickPlacement` to it; `roughness` gets the score of each placement
  // ranked (NaN for the rest).
  void Rank(std::size_t start, const FrameAt& frame, const std::vector<WeighedEnd>& weighed,
            std::size_t& pickEnd, std::size_t& pickPlacement,
            std::vector<std::vector<double>>& roughness);

 private:
  // The frames after plain offset `end` as the search would take them, at
  // most kRankFramesAfter.
  std::vector<std::vector<std::uint8_t>> FramesAfter(std::size_t end, const FrameAt& frame) const;

  const PairSet& pairs_;
  const HeaderReader& headers_;
  const StreamSearch& search_;
  const Mp3RestoreHooks& hooks_;
  SearchBudget& budget_;
  Mp3Details& details_;
  std::vector<std::vector<std::uint8_t>> framesBefore_;  // the last frames settled
};

}  // namespace quelvara::mp3

#endif  // QUELVARA_REPAIR_FORMATS_MP3_SOUND_RANKING_H_
