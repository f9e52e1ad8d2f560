// The MP3-aware repair (mp3_repair.h) as a Restorer: runs RepairMp3Bytes and
// reports what it found in the format-neutral RestorationSummary.
#ifndef QUELVARA_REPAIR_MP3_MP3_RESTORER_H_
#define QUELVARA_REPAIR_MP3_MP3_RESTORER_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "repair/mp3/mp3_repair.h"
#include "repair/restoration_summary.h"
#include "repair/restorer.h"

namespace quelvara {

// The RestorationSummary that stands for `mp3`:
//   format "mp3"; recognised when an MPEG stream was found;
//   audioFrames: every frame walked, certain and guessed ones (bytes not
//     measured, 0);
//   tags: the ID3v2, ID3v1 and APE tags found, those with CRs given back by
//     a guess counted as guessed;
//   lostStretches: the places where the walk lost the stream (resyncs) and
//     the output bytes outside the stream and its tags;
//   damage kDoubled (evidence kStatistics) when the CR CR LF runs showed
//     doubled CRs, kNoPairs without any CR LF pair, kLeftAlone (evidence
//     kStructure) when genuine CRs were given back, kUnknown otherwise.
RestorationSummary SummarizeMp3(const Mp3RepairSummary& mp3);

class Mp3Restorer : public Restorer {
 public:
  // When `detail` is given, every restoration also leaves the MP3-specific
  // summary there (for tests and tools that want the walk's own figures).
  explicit Mp3Restorer(Mp3RepairSummary* detail = nullptr) : detail_(detail) {}

  std::string_view name() const override { return "mp3"; }
  // MPEG audio has no signature at a fixed place, so the head must show
  // real evidence: an ID3v2 tag at the start, or several frame headers of
  // one stream in a row, each where the one before says it ends, in the
  // head as it is or with the CR of each CR LF taken out. The registry asks
  // this restorer after those of formats with a signature.
  bool Recognises(std::span<const std::uint8_t> head, std::int64_t size) const override;
  std::vector<std::uint8_t> Restore(const std::vector<std::uint8_t>& damaged,
                                    RestorationSummary* summary) const override;
  std::string DescribeCheck(const RestorationSummary& summary) const override;
  std::string DescribeRestoration(const RestorationSummary& summary) const override;
  std::string OptionHelp() const override;

 private:
  Mp3RepairSummary* detail_;
};

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_MP3_MP3_RESTORER_H_
