/*
 * Runs the MP3 restoration in memory and flattens its two accounts, the format-neutral summary and
 * the MP3 details, into one Mp3RepairSummary. Both entry points end in the same RestoreMp3 call;
 * the shorter one passes empty hooks, so a choice only a hook could settle stays a guess. The
 * bytes returned do not depend on which summaries the caller asks for.
 */
#include "repair/formats/mp3/mp3_repair.h"

#include <algorithm>

#include "repair/formats/mp3/mp3_parts.h"
#include "repair/formats/mp3/mp3_restoration.h"

namespace quelvara {
namespace {

// The MP3 summary the command line prints, from the restoration's.
void Describe(const RestorationSummary& r, const mp3::Mp3Details& d, Mp3RepairSummary& s) {
  s = Mp3RepairSummary{};
  s.inputSize = r.inputSize;
  s.pairs = r.pairs;
  s.doubledRuns = r.doubledRuns;
  // An unknown kind counts as doubling only when no CR was given back and CR CR LF runs exist:
  // with 3 such runs and crsRestored 0 it is true, with crsRestored 1 it is false.
  s.doublingDetected = r.damage == DamageKind::kDoubled ||
                       (r.damage == DamageKind::kUnknown && r.crsRestored == 0 && r.doubledRuns > 0);
  s.plainSize = r.plainSize;
  s.outputSize = r.outputSize;
  s.crsRestored = r.crsRestored;
  s.mpegStream = r.recognised && r.Part(kAudioFrames).count > 0;
  s.frames = r.Part(kAudioFrames).count;
  s.framesWithPairs = d.framesWithPairs;
  s.framesCertain = r.Part(kAudioFrames).certain;
  s.framesGuessed = r.Part(kAudioFrames).guessed;
  s.framesSettledByStructure = d.framesSettledByStructure;
  s.framesSettledByMusicCrc = d.framesSettledByMusicCrc;
  s.guessedFrameOffsets = d.guessedFrameOffsets;
  s.id3v2Tags = d.id3v2Tags;
  s.xingFrame = d.xingFrame;
  s.lameTag = d.lameTag;
  s.musicCrcMatches = d.musicCrcMatches;
  s.id3v1Tag = d.id3v1Tag;
  s.apeTag = d.apeTag;
  s.tagsGuessed = d.tagsGuessed;
  s.bytesOutsideStream = d.bytesOutsideStream;
  s.resyncs = d.resyncs;
  s.restoration = r;
}

}  // namespace

std::vector<std::uint8_t> RepairMp3Bytes(const std::vector<std::uint8_t>& damaged,
                                         Mp3RepairSummary* summary) {
  return RepairMp3Bytes(damaged, Mp3RestoreHooks{}, nullptr, summary);
}

std::vector<std::uint8_t> RepairMp3Bytes(const std::vector<std::uint8_t>& damaged,
                                         const Mp3RestoreHooks& hooks,
                                         RestorationSummary* restoration,
                                         Mp3RepairSummary* summary) {
  // Both accounts are collected even when the caller wants neither, since Describe reads the two
  // together.
  RestorationSummary r;
  mp3::Mp3Details d;
  std::vector<std::uint8_t> out = RestoreMp3(damaged, hooks, &r, &d);
  if (summary) Describe(r, d, *summary);
  if (restoration) *restoration = r;
  return out;
}

}  // namespace quelvara
