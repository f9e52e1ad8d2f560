// The LAME tag's music CRC: a 16-bit CRC over the audio after the Info
// frame. It can settle a set of frames left open by their own checks, but
// only with few combinations: a CRC of 16 bits matches one wrong choice in
// 65536 by chance, so with more than kMaxMusicCrcCombinations combinations
// tested a match proves nothing and the frames stay guessed.
#ifndef QUELVARA_REPAIR_FORMATS_MP3_MUSIC_CRC_H_
#define QUELVARA_REPAIR_FORMATS_MP3_MUSIC_CRC_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "repair/formats/mp3/pair_set.h"

namespace quelvara::mp3 {

// A frame whose placement of genuine CRs is still open: its plain span,
// the placements that passed its checks (plain offsets of the candidates
// given a CR), [0] the one applied now, and what taking each costs against
// the ranking by sound (cost[0] == 0; empty: all cost 0).
struct OpenFrame {
  std::size_t start = 0, end = 0;
  std::vector<std::vector<std::size_t>> alternatives;
  std::vector<std::uint32_t> cost;
};

// The costs of a frame's alternatives from their roughness by sound (lower
// is more plausible; NaN where an alternative was not ranked), in units of
// one 256th of the roughness of the least rough: taking one twice as rough
// costs kCostPerRoughnessRatio. The least rough costs 0, one the decoder
// complained of about kMaxAlternativeCost, one not ranked as much as the
// runner-up; with fewer than two ranked, every one costs 0.
constexpr std::uint32_t kCostPerRoughnessRatio = 256;
constexpr std::uint32_t kMaxAlternativeCost = 1u << 20;
std::vector<std::uint32_t> SoundCosts(const std::vector<double>& roughness);

// The LAME CRC of plain span [start, end) as the current decisions give it.
std::uint16_t DecidedLameCrc(const PairSet& pairs, std::size_t start, std::size_t end);

struct MusicCrcOutcome {
  std::uint64_t combinations = 0;  // combinations the CRC was tested on
  int matches = 0;                 // of those that matched (up to 2)
  std::vector<std::size_t> pick;   // for a single match: alternative per frame
};

// Tests every combination of the open frames' alternatives against
// `expected`, the CRC of plain span [start, end) (which holds every open frame),
// when there are at most kMaxMusicCrcCombinations of them; otherwise
// returns the count and no match.
MusicCrcOutcome TestMusicCrc(const PairSet& pairs, std::size_t start, std::size_t end,
                             const std::vector<OpenFrame>& open, std::uint16_t expected);

// Past that bound the music CRC and the sound choose together: of the
// combinations whose music CRC matches, the one of least total cost, found
// by dynamic programming over the 65536 CRC values (at most kMaxRankedFrames
// frames, kMaxRankedChoices alternatives in all and 256 in one frame).
// Time: at most 65536 steps per alternative (about 0.1 s for 1024 and
// 0.3 s for 4096 alternatives on one core of the build machine), and a
// sixteenth of that more for the cheap values first; memory: 64 KiB per
// frame, 32 MiB at the bound, and 512 KiB (for the cheap values, 3 bytes
// per value reached per frame, 4096 values at most). The frames stay
// guessed.
constexpr std::size_t kMaxRankedFrames = 512;
constexpr std::size_t kMaxRankedChoices = 4096;
// Where several matches cost the least, the choice is the one whose last
// frame takes the earliest alternative, then the frame before it, and so
// on. The values reached at little cost are searched first, under bounds
// from 16 up to 2^18 (most matches cost little beyond the frames' own
// alternatives), and over every value only when none of those matches or
// they reach too many values; both give the same choice.
struct JointChoice {
  std::vector<std::size_t> pick;  // alternative per frame
  std::uint64_t cost = 0;         // the sum of their costs
};
// How the choice is searched for: as said above, or (for tests) over every
// value alone or over the cheap values alone (nothing where those do not
// settle it).
enum class JointSearch { kCheapValuesFirst, kEveryValue, kCheapValuesOnly };
std::optional<JointChoice> CheapestMusicCrcMatch(
    const PairSet& pairs, std::size_t start, std::size_t end, const std::vector<OpenFrame>& open,
    std::uint16_t expected, JointSearch search = JointSearch::kCheapValuesFirst);
// The same on the changes to the CRC themselves: deltas[k][j] is what
// alternative j of frame k changes it by, costs[k][j] what taking it
// costs (0 past the end of costs[k]), `target` the change wanted. Within
// the bounds above.
std::optional<JointChoice> CheapestChangeMatch(
    const std::vector<std::vector<std::uint16_t>>& deltas,
    const std::vector<std::vector<std::uint32_t>>& costs, std::uint16_t target,
    JointSearch search = JointSearch::kCheapValuesFirst);

}  // namespace quelvara::mp3

#endif  // QUELVARA_REPAIR_FORMATS_MP3_MUSIC_CRC_H_
