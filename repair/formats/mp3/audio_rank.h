// Ranks placements of genuine CRs in a frame that every check lets pass, by
// how plausible the decoded sound is: a wrong placement shifts coded bits,
// and what the decoder then makes of them is, as a rule, a sound that
// steps away from the sound around it and back, in some bands, for a
// granule or two. This never proves a placement; it only orders guesses.
#ifndef QUELVARA_REPAIR_FORMATS_MP3_AUDIO_RANK_H_
#define QUELVARA_REPAIR_FORMATS_MP3_AUDIO_RANK_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace quelvara {

// A run of whole frames of one stream in stream order, as the original held
// them: `frames[candidate]` is the frame whose placement is weighed, the
// frames before it give the decoder its bit reservoir and the overlap of its
// transform, those after it decode main data that may lie in the candidate.
// Returns the roughness of the decoded sound from the candidate on (lower
// is more plausible); comparable only between runs that differ in the
// candidate frame alone. Infinity when the run cannot be decoded at all.
// The roughness: the decoded sound is cut into blocks of 576 samples (the
// granules of layers II and III) from the candidate's first sample on, and
// each block's spectrum (a 512-point transform, in 32 bands of equal width)
// is compared with the block before's: the sum of the differences of the
// bands' log energies, from the block just before the candidate to the end
// of the run, for each channel and, where there are two, for their sum and
// their difference (where joint stereo puts a wrong bit, and where the
// channels of music mostly agree); a frame the decoder refuses or a
// granule it complains of, from the candidate on, adds 10^6.
// Decodes `count` frames, once, and takes one transform per plane (one,
// or four for two channels) and block from the candidate on, plus one
// block before.
double FrameRoughness(const std::span<const std::uint8_t>* frames, std::size_t count,
                      std::size_t candidate);

// The score variants measured by bench/audio_rank_bench.cc; FrameRoughness
// uses kChannelMidSideSteps. "The decoder's complaints" are the frames it refuses
// and the granules it finds not coming out even, from the candidate on:
// each outweighs any difference of sound.
enum class RoughnessScore {
  kFirstDifferences,  // energy of the sample-to-sample differences
  kFeatureJump,       // distance of three band energies from the frames before
  kDifferenceJump,    // the same, the differences' energy alone
  kEnergyJump,        // the same, the samples' energy alone
  kSoundOnly,         // kFeatureJump, the decoder's complaints left out
  kSpectrumJump,      // distance of each granule's spectrum (16 bands) from the frames before
  kSpectrumJumpComplaints,  // the same, with the decoder's complaints
  kChannelSpectrumJump,     // the same, each channel apart, in 32 bands
  kSpectrumSteps,  // the steps of the spectrum (16 bands) from granule to granule, with complaints
  kChannelSteps16,  // the same, each channel apart
  kChannelSteps,    // the same in 32 bands
  kChannelStepsSoundOnly,  // kChannelSteps, the decoder's complaints left out
  kMidSideSteps,           // kChannelSteps on the sum and the difference of two channels
  kChannelMidSideSteps,    // kChannelSteps on the channels, their sum and their difference
};
inline constexpr int kRoughnessScores = 14;
double FrameRoughnessWith(RoughnessScore score, const std::span<const std::uint8_t>* frames,
                          std::size_t count, std::size_t candidate);

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FORMATS_MP3_AUDIO_RANK_H_
