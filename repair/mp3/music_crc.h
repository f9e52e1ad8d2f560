// The LAME tag's music CRC: a 16-bit CRC over the audio after the Info
// frame. It can settle a set of frames left open by their own checks, but
// only with few combinations: a CRC of 16 bits matches one wrong choice in
// 65536 by chance, so with more than kMaxMusicCrcCombinations combinations
// tested a match proves nothing and the frames stay guessed.
#ifndef QUELVARA_REPAIR_MP3_MUSIC_CRC_H_
#define QUELVARA_REPAIR_MP3_MUSIC_CRC_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "repair/mp3/pair_set.h"

namespace quelvara::mp3 {

// A frame whose placement of genuine CRs is still open: its plain span,
// and the placements that passed its checks (plain offsets of the
// candidates given a CR), [0] the one applied now.
struct OpenFrame {
  std::size_t start = 0, end = 0;
  std::vector<std::vector<std::size_t>> alternatives;
};

// The LAME CRC of plain span [a, b) as the current decisions give it.
std::uint16_t DecidedLameCrc(const PairSet& pairs, std::size_t a, std::size_t b);

struct MusicCrcOutcome {
  std::uint64_t combinations = 0;  // combinations the CRC was tested on
  int matches = 0;                 // of those that matched (up to 2)
  std::vector<std::size_t> pick;   // for a single match: alternative per frame
};

// Tests every combination of the open frames' alternatives against
// `expected`, the CRC of plain span [a, b) (which holds every open frame),
// when there are at most kMaxMusicCrcCombinations of them; otherwise
// returns the count and no match.
MusicCrcOutcome TestMusicCrc(const PairSet& pairs, std::size_t a, std::size_t b,
                             const std::vector<OpenFrame>& open, std::uint16_t expected);

// Past that bound the music CRC still ranks: one combination that matches
// it, found by dynamic programming over the 65536 CRC values (at most
// kMaxRankedFrames frames and kMaxRankedChoices alternatives in all), is
// likelier right than one that does not. The frames stay guessed.
constexpr std::size_t kMaxRankedFrames = 512;
constexpr std::size_t kMaxRankedChoices = 4096;
std::optional<std::vector<std::size_t>> RankByMusicCrc(const PairSet& pairs, std::size_t a,
                                                       std::size_t b,
                                                       const std::vector<OpenFrame>& open,
                                                       std::uint16_t expected);

}  // namespace quelvara::mp3

#endif  // QUELVARA_REPAIR_MP3_MUSIC_CRC_H_
