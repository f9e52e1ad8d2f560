// The walk of the MP3 restoration over the parts of a file, in order:
// ID3v2 tags, streams of MPEG audio frames, APEv2 and ID3v1 tags, and the
// stretches between where the stream was lost (the plain repair there).
// Each part takes the end the stream search (stream_search.h) ranks best,
// and so the count of CRs it lost; which of its pairs lost them is settled
// by the tags' own code (mp3_tags.h) or, for an audio frame, by the frame
// choice (frame_choice.h). The walk also gathers what the structure says
// of the damage kind.
#ifndef QUELVARA_REPAIR_FORMATS_MP3_PART_WALK_H_
#define QUELVARA_REPAIR_FORMATS_MP3_PART_WALK_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "repair/formats/mp3/frame_chain.h"
#include "repair/formats/mp3/frame_choice.h"
#include "repair/formats/mp3/mp3_details.h"
#include "repair/formats/mp3/mp3_options.h"
#include "repair/formats/mp3/mp3_tags.h"
#include "repair/formats/mp3/pair_set.h"
#include "repair/formats/mp3/search_budget.h"
#include "repair/formats/mp3/stream_search.h"
#include "repair/restoration/restoration_summary.h"

namespace quelvara::mp3 {

class PartWalk {
 public:
  PartWalk(PairSet& pairs, const HeaderReader& headers, const StreamSearch& search,
           const Mp3RestoreHooks& hooks, SearchBudget& budget, RestorationSummary& summary,
           Mp3Details& details);

  // Walks the whole file, deciding every pair, and counts the parts in the
  // summary and the details.
  void Run();

  // What the structure says of the damage kind: a part needed a genuine
  // CR, or holds a CR CR LF although it lost no CR.
  bool leftEvidence = false;
  bool doubledEvidence = false;
  // Stretches where the stream was lost, with and without pairs.
  std::int64_t lostWithPairs = 0;
  std::int64_t lostWithout = 0;
  std::vector<std::size_t> guessedPlain;  // plain offsets of guessed frames
  // Whether the walk reports how far it got (RestoreProgress) at its
  // steps, or only stops there when asked (a second walk of the same file).
  bool reportProgress = true;

 private:
  static constexpr std::size_t kProgressStep = 1 << 16;
  void Report(std::size_t pos);
  bool Good(std::size_t pos) const;
  void AddTags(const TagTally& tally);
  std::size_t Id3v2Tag(std::size_t pos);
  std::size_t EndTag(std::size_t pos, StateKind kind);
  std::size_t Stream(std::size_t start);

  PairSet& pairs_;
  const HeaderReader& headers_;
  const StreamSearch& search_;
  const Mp3RestoreHooks& hooks_;
  SearchBudget& budget_;
  RestorationSummary& summary_;
  Mp3Details& details_;
  FrameChoice frames_;
  std::size_t lastReported_ = 0;
};

}  // namespace quelvara::mp3

#endif  // QUELVARA_REPAIR_FORMATS_MP3_PART_WALK_H_
