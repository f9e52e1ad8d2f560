// The MP3-aware repair. The plain repair takes out the CR of every CR LF
// pair, which is exact when the damaging conversion put a CR before every LF
// (an original CR LF became CR CR LF). A conversion that leaves an existing
// CR LF alone ("unix2dos -f" and text-mode transfers) is undone only in part:
// the plain repair also takes out the genuine CR of each original CR LF.
//
// This repair is the MP3 restoration of mp3_restoration.h: it walks the MPEG
// audio stream of the damaged file and uses the length that every frame
// header (and every ID3v2 frame, APEv2 item and ID3v1 tag) declares to work
// out how many of the CR LF pairs inside it had a genuine CR, and gives
// those CRs back:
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
// As a Restorer for the whole-file job (restoration_job.h) and the registry,
// this repair is Mp3Restorer (mp3_restorer.h).
#ifndef QUELVARA_REPAIR_FORMATS_MP3_MP3_REPAIR_H_
#define QUELVARA_REPAIR_FORMATS_MP3_MP3_REPAIR_H_

#include <cstdint>
#include <string>
#include <vector>

#include "repair/formats/mp3/mp3_restoration.h"

namespace quelvara {

// What the MP3-aware repair found and did (or, for the analysis, would do).
struct Mp3RepairSummary {
  std::int64_t inputSize = 0;
  // CR LF pairs in the input: the CRs the plain repair takes out.
  std::int64_t pairs = 0;
  // CR CR LF runs in the input (what doubled CRs make of an original CR LF).
  std::int64_t doubledRuns = 0;
  // The damage looks like doubled CRs: the runs above outnumber the CRs the
  // walk would give back, so none is given back (the output is the plain
  // repair's). Also set when the walk gives none back and such runs exist.
  bool doublingDetected = false;
  // Size of the plain repair's copy, and of this repair's.
  std::int64_t plainSize = 0;
  std::int64_t outputSize = 0;
  // Genuine CRs given back: outputSize - plainSize.
  std::int64_t crsRestored = 0;

  // Whether an MPEG audio stream was found at all. When false the output is
  // the plain repair's and the counts below are 0.
  bool mpegStream = false;
  // MPEG frames walked (the Xing/Info frame included).
  std::int64_t frames = 0;
  // Frames that had CRs given back or candidate pairs to decide.
  std::int64_t framesWithPairs = 0;
  // Frames whose repair is certain / a guess; certain + guessed == frames.
  std::int64_t framesCertain = 0;
  std::int64_t framesGuessed = 0;
  // Of the certain frames with a choice to make, those settled by their own
  // structure (CRC, side information, LAME tag CRC) and by the music CRC.
  std::int64_t framesSettledByStructure = 0;
  std::int64_t framesSettledByMusicCrc = 0;
  // Output offsets of the guessed frames (at most the first 1000).
  std::vector<std::int64_t> guessedFrameOffsets;

  // Tags and where the stream lies in the output.
  int id3v2Tags = 0;
  bool xingFrame = false;     // a Xing/Info frame opens the stream
  bool lameTag = false;       // ... carrying a LAME tag
  bool musicCrcMatches = false;  // the output matches the LAME music CRC
  bool id3v1Tag = false;
  bool apeTag = false;
  // Tags (ID3v2, ID3v1, APE) in which CRs were given back by a guess.
  int tagsGuessed = 0;
  // Output bytes outside the MPEG stream and its tags (plain repair there).
  std::int64_t bytesOutsideStream = 0;
  // Places where the walk lost the stream and found it again further on.
  int resyncs = 0;
  // The format-neutral account: what is certain and guessed by kind of
  // part, the damage kind and what it rests on, and a fallback's reason.
  RestorationSummary restoration;
};

// The whole repair in memory: `damaged` in, the repaired bytes out.
std::vector<std::uint8_t> RepairMp3Bytes(const std::vector<std::uint8_t>& damaged,
                                         Mp3RepairSummary* summary);
// The same with checks given as hooks (see mp3_restoration.h); `restoration`
// and `summary` may be null.
std::vector<std::uint8_t> RepairMp3Bytes(const std::vector<std::uint8_t>& damaged,
                                         const Mp3RestoreHooks& hooks,
                                         RestorationSummary* restoration,
                                         Mp3RepairSummary* summary);

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FORMATS_MP3_MP3_REPAIR_H_
