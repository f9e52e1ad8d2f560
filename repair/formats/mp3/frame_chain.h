// The audio frames of the MP3 restoration: where a frame header stands in
// the plain repair's bytes (a 0x0D header byte and free-format streams
// included), and the checks that tell a right placement of genuine CRs in
// one frame from a wrong one (frame CRC-16, layer III side information and
// bit reservoir, the LAME tag's own CRC, and the audio checks given as hooks).
#ifndef QUELVARA_REPAIR_FORMATS_MP3_FRAME_CHAIN_H_
#define QUELVARA_REPAIR_FORMATS_MP3_FRAME_CHAIN_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "repair/formats/mp3/mp3_options.h"
#include "repair/formats/mp3/mpeg_header.h"
#include "repair/formats/mp3/pair_set.h"

namespace quelvara::mp3 {

constexpr std::size_t kNoForcedCr = static_cast<std::size_t>(-1);

struct FrameAt {
  FrameHeader header;
  // A header byte 0x0D followed by an LF: the plain repair leaves an LF in
  // the emphasis bits (the reserved value 2), which proves the CR genuine.
  // The candidate's plain offset, or kNoForcedCr.
  std::size_t forcedCr = kNoForcedCr;
  bool freeFormat = false;
  // Key of the stream: version, layer, sample rate, free format or not.
  std::uint32_t streamKey = 0;
};

// Most free-format headers looked at to measure the frame length, and the
// longest free-format frame measured.
constexpr std::size_t kFreeFormatSamples = 256;
constexpr std::size_t kMaxFreeFormatLength = 4096;

class HeaderReader {
 public:
  explicit HeaderReader(const PairSet& pairs);
  // The frame header at plain offset `pos`, if any.
  std::optional<FrameAt> At(std::size_t pos) const;
  // The measured free-format frame length (no padding), 0 if none.
  int freeLength() const { return freeLength_; }

 private:
  std::optional<FrameAt> Parse(const std::uint8_t* bytes, std::size_t available) const;
  void MeasureFreeFormat();

  const PairSet& pairs_;
  int freeLength_ = 0;
  std::uint32_t freeKey_ = 0;
};

// Where a Xing/Info frame's LAME tag lies.
struct XingInfo {
  bool present = false;
  std::size_t lameOffset = 0;  // 0 when there is no LAME tag
};
XingInfo FindXing(const FrameHeader& header, const std::uint8_t* frame, std::size_t size);
bool LameTagCrcMatches(const std::uint8_t* frame, std::size_t lameOffset);
std::uint32_t BigEndian(const std::uint8_t* bytes, int count);

// Layer III bit reservoir, in bytes of main data counted from the stream's
// first frame, and the last main-data bytes for the layer III hook.
struct Reservoir {
  bool known = false;
  std::int64_t dataEndBits = 0;
  std::int64_t areaStart = 0;
  std::vector<std::uint8_t> tail;  // at most 511 bytes
};

enum class FrameVerdict { kFails, kPasses, kCannotTell };

// Every check of one candidate original frame `f`, cheapest first; the
// hooks only when every other check passed. `nextSide` is the
// main_data_begin of the next frame when it is known for sure (-1 if not).
// `hookCalls`, when given, counts the calls of a frame check hook.
FrameVerdict CheckFrame(const FrameHeader& header, const std::vector<std::uint8_t>& frame,
                        const Reservoir& reservoir, int nextMainDataBegin, bool firstOfStream,
                        const Mp3RestoreHooks& hooks, int* hookCalls = nullptr);

// Moves the reservoir past frame `f`.
void AdvanceReservoir(Reservoir& reservoir, const FrameHeader& header,
                      const std::vector<std::uint8_t>& frame);

// All ways of choosing `count` of `items` items, ascending, at most `limit`;
// `complete` tells whether that was all of them.
std::vector<std::vector<std::size_t>> Combinations(std::size_t items, std::size_t count,
                                                   std::size_t limit, bool* complete);

}  // namespace quelvara::mp3

#endif  // QUELVARA_REPAIR_FORMATS_MP3_FRAME_CHAIN_H_
