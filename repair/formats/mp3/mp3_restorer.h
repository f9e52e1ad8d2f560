// The MP3-aware repair (mp3_repair.h) as a Restorer: runs RepairMp3Bytes and
// reports what it found in the format-neutral RestorationSummary.
#ifndef QUELVARA_REPAIR_FORMATS_MP3_MP3_RESTORER_H_
#define QUELVARA_REPAIR_FORMATS_MP3_MP3_RESTORER_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "repair/formats/mp3/mp3_repair.h"
#include "repair/restoration/restoration_summary.h"
#include "repair/restoration/restorer.h"

namespace quelvara {

class Mp3Restorer : public Restorer {
 public:
  // When `detail` is given, every restoration also leaves the MP3-specific
  // summary there (for tests and tools that want the walk's own figures).
  // `hooks` are the checks the walk may call: audio frame checks, and the
  // restorers of pictures held in tags.
  explicit Mp3Restorer(Mp3RepairSummary* detail = nullptr, Mp3RestoreHooks hooks = {})
      : detail_(detail), hooks_(hooks) {}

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
  Mp3RestoreHooks hooks_;
};

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FORMATS_MP3_MP3_RESTORER_H_
