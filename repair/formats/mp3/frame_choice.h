// The frame choice of the MP3 walk: which of a frame's tied ends it takes
// and where in it the genuine CRs go. Every placement of the CRs the end
// requires is put to the frame checks (at most kMaxCombinations; past that
// only a few, for a guess that passes); the frame is certain when it had
// no choice or exactly one placement of all weighed passed. Placements
// that pass alike are ordered by the sound (sound_ranking.h), and a frame
// left open is kept for the music CRC (music_crc_settling.h). Frame by
// frame it also carries the stream's bit reservoir.
//
// Checks run cheapest first: the frame's CRC-16, the LAME tag's CRC, the
// side information and the bit reservoir, and only then the decoder (the
// layer hooks). Decoding is bounded by stretch: of each kStretchBytes of
// the input, the first openChoicesPerStretch frames that have a choice
// (kMaxOpenChoicesPerStretch unless the hooks say otherwise) are decoded
// and ranked; the stretch's later ones get the cheap checks alone (certain
// only where those leave one placement, else guessed, in the first
// placement that passes).
#ifndef QUELVARA_REPAIR_FORMATS_MP3_FRAME_CHOICE_H_
#define QUELVARA_REPAIR_FORMATS_MP3_FRAME_CHOICE_H_

#include <cstddef>
#include <vector>

#include "repair/formats/mp3/frame_chain.h"
#include "repair/formats/mp3/mp3_details.h"
#include "repair/formats/mp3/mp3_options.h"
#include "repair/formats/mp3/music_crc_settling.h"
#include "repair/formats/mp3/pair_set.h"
#include "repair/formats/mp3/search_budget.h"
#include "repair/formats/mp3/sound_ranking.h"
#include "repair/formats/mp3/stream_search.h"
#include "repair/restoration/restoration_summary.h"

namespace quelvara::mp3 {

class FrameChoice {
 public:
  FrameChoice(PairSet& pairs, const HeaderReader& headers, const StreamSearch& search,
              const Mp3RestoreHooks& hooks, SearchBudget& budget, RestorationSummary& summary,
              Mp3Details& details)
      : pairs_(pairs),
        headers_(headers),
        search_(search),
        hooks_(hooks),
        budget_(budget),
        summary_(summary),
        details_(details),
        ranking_(pairs, headers, search, hooks, budget, details),
        musicCrc_(pairs, budget, summary, details) {
    cheapHooks_.png = hooks.png;
    cheapHooks_.jpeg = hooks.jpeg;
  }

  // A new stream begins.
  void StartStream();
  // Settles the frame at plain offset `start` among the tied ones of its
  // possible `ends`; returns where it ends (`start` when no end fits).
  std::size_t Choose(std::size_t start, const FrameAt& frame, const std::vector<Successor>& ends,
                     bool firstOfStream);
  // The stream that began at plain offset `start` ends at `end`: the music
  // CRC settles what it can.
  void EndStream(std::size_t start, std::size_t end) {
    musicCrc_.Settle(start, end, guessedPlain);
  }

  // What the frames say of the damage kind (see PartWalk).
  bool leftEvidence = false;
  bool doubledEvidence = false;
  std::vector<std::size_t> guessedPlain;  // plain offsets of guessed frames

 private:
  // The main_data_begin of the frame at plain offset `end`, when it is
  // known for sure (-1 if not).
  int NextMainDataBegin(std::size_t end, const FrameAt& frame) const;

  PairSet& pairs_;
  const HeaderReader& headers_;
  const StreamSearch& search_;
  const Mp3RestoreHooks& hooks_;
  SearchBudget& budget_;
  RestorationSummary& summary_;
  Mp3Details& details_;
  Reservoir reservoir_;
  // The hooks without the frame checks and the ranking: the checks a frame
  // gets once its stretch has had its open choices decoded.
  Mp3RestoreHooks cheapHooks_;
  std::size_t stretch_ = static_cast<std::size_t>(-1);
  std::size_t openInStretch_ = 0;
  SoundRanking ranking_;
  MusicCrcSettling musicCrc_;
};

}  // namespace quelvara::mp3

#endif  // QUELVARA_REPAIR_FORMATS_MP3_FRAME_CHOICE_H_
