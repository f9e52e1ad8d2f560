// The MP3-aware repair. The plain repair takes out the CR of every CR LF
// pair, which is exact when the damaging conversion put a CR before every LF
// (an original CR LF became CR CR LF). A conversion that leaves an existing
// CR LF alone ("unix2dos -f" and text-mode transfers) is undone only in part:
// the plain repair also takes out the genuine CR of each original CR LF.
//
// This repair is the MP3 restoration (RestoreMp3, mp3_restoration.h): it
// walks the MPEG audio stream of the damaged file and uses the length that
// every frame header (and every ID3v2 frame, APEv2 item and ID3v1 tag)
// declares to work out how many of the CR LF pairs inside it had a genuine
// CR, and gives those CRs back:
//   - where a part holds exactly that many pairs (or the count is 0), the
//     answer is certain;
//   - otherwise the part's own structure decides where it can: the CRC-16
//     of a protected frame, a header byte 0x0D (which the plain repair
//     would leave as a reserved emphasis), the layer III side information
//     and bit reservoir, the CRC of a LAME tag, the checks given as hooks;
//     then the music CRC of the LAME tag, when it was tested on few enough
//     combinations to prove anything;
//   - a part still open after that is a guess, and counted as one; so is a
//     stretch where the stream was lost and that held pairs. Open frames
//     are ordered by their decoded sound and, past that bound, by the music
//     CRC and the sound together (music_crc.h).
// Bytes outside the MPEG stream, and files that are not MPEG audio, get the
// plain repair. For damage that doubled the CRs (told by the structure, or
// else by the count of CR CR LF runs), no CR is given back and the output
// is exactly the plain repair's.
//
// Mp3Restorer is this repair as a Restorer, for the whole-file job
// (restoration_job.h) and the registry: it runs RestoreMp3.
#ifndef QUELVARA_REPAIR_FORMATS_MP3_MP3_RESTORER_H_
#define QUELVARA_REPAIR_FORMATS_MP3_MP3_RESTORER_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "repair/formats/mp3/mp3_options.h"
#include "repair/formats/mp3/mp3_restoration.h"
#include "repair/restoration/restoration_summary.h"
#include "repair/restoration/restorer.h"

namespace quelvara {

class Mp3Restorer : public Restorer {
 public:
  // When `details` is given, every restoration also leaves there what the
  // walk did beyond the format-neutral summary (for tests and tools that
  // want the walk's own figures).
  // `hooks` are the checks the walk may call: audio frame checks, and the
  // restorers of pictures held in tags.
  explicit Mp3Restorer(mp3::Mp3Details* details = nullptr, Mp3RestoreHooks hooks = {})
      : details_(details), hooks_(hooks) {}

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
  mp3::Mp3Details* details_;
  Mp3RestoreHooks hooks_;
};

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FORMATS_MP3_MP3_RESTORER_H_
