// The search for the frame chain of the MP3 restoration, as dynamic
// programming over the places where a part can begin. Every plain offset
// where a frame header, an ID3v2, ID3v1 or APEv2 tag stands is a state;
// each is weighed once, from the end of the file back, by the longest
// chain of frames that follows it (a chain that reaches the end of the
// file, the end tags or a new ID3v2 tag counts as reaching further). The
// successors of a state are the states at the offsets its declared length
// can end at, one per count of CRs it may have lost: found by a binary
// search among the states, so no step costs more than the states it finds,
// and no loop runs over a size read from the file.
#ifndef QUELVARA_REPAIR_FORMATS_MP3_STREAM_SEARCH_H_
#define QUELVARA_REPAIR_FORMATS_MP3_STREAM_SEARCH_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "repair/formats/mp3/frame_chain.h"
#include "repair/formats/mp3/mp3_tags.h"
#include "repair/formats/mp3/pair_set.h"
#include "repair/formats/mp3/search_budget.h"

namespace quelvara::mp3 {

enum class StateKind : std::uint8_t { kFrame, kId3v2, kId3v1, kApe, kEnd };

// A frame chain counts as a stream from this many frames, or from two that
// reach the end.
constexpr std::uint32_t kStreamFrames = 4;
constexpr std::uint32_t kEndBonus = 4;

struct Successor {
  std::size_t end = 0;      // plain offset where the part ends
  std::size_t genuine = 0;  // CRs it lost
  std::uint32_t frames = 0; // frames of the chain after it
  bool reachesEnd = false;
  StateKind kind = StateKind::kEnd;  // of the state it ends at
  std::uint32_t Score() const { return frames + (reachesEnd ? kEndBonus : 0); }
};

// Most tied ends of one part weighed.
constexpr std::size_t kMaxTiedEnds = 8;

// The first ends of `options` (best first) that score as well as the
// first, at most kMaxTiedEnds.
std::vector<Successor> TiedEnds(const std::vector<Successor>& options);

class StreamSearch {
 public:
  // `doubled`: the damage put a CR before every LF, so no part lost a CR.
  // Throws BudgetExceeded, or std::length_error when the file holds more
  // possible part starts than the memory bound allows.
  StreamSearch(const PairSet& pairs, const HeaderReader& headers, bool doubled,
               SearchBudget& budget);

  // The kind of state at plain offset `pos`, if one begins there.
  std::optional<StateKind> KindAt(std::size_t pos) const;
  // The ways the part beginning at `pos` can end, each with the chain after
  // it, best first; ties keep the fewest CRs first.
  std::vector<Successor> Successors(std::size_t pos) const;
  // The same for a part of `length` original bytes at `pos` (a tag).
  std::vector<Successor> Ends(std::size_t pos, std::uint64_t length) const;
  // Whether a chain that goes on as `s` says is worth walking.
  static bool Good(const Successor& chain) {
    return chain.frames >= kStreamFrames ||
           (chain.reachesEnd && (chain.frames >= 2 || chain.kind != StateKind::kFrame));
  }
  // The first offset at or after `from` where a stream or a tag begins for
  // sure enough to walk from it (the file's size when there is none).
  std::size_t NextAnchor(std::size_t from) const;
  // Chain length from a frame state (0 for others).
  std::uint32_t FramesFrom(std::size_t pos) const;
  bool ReachesEnd(std::size_t pos) const;
  std::size_t states() const { return pos_.size(); }

 private:
  std::size_t Index(std::size_t pos) const;  // states_.size() when none
  std::uint64_t OriginalLength(std::size_t index) const;
  std::vector<Successor> Expand(std::size_t state) const;
  std::vector<Successor> Span(std::size_t start, std::uint64_t length, std::size_t forced,
                              const std::optional<FrameAt>& frame, std::size_t from) const;
  bool Anchor(std::size_t state) const;

  const PairSet& pairs_;
  const HeaderReader& headers_;
  bool doubled_;
  SearchBudget& budget_;
  std::vector<std::uint64_t> pos_;  // state offsets, ascending; the last is the end
  std::vector<std::uint32_t> value_;  // frames << 1 | reaches end
  std::vector<StateKind> kind_;
  // APEv2 tags with only a footer: (state index, index into the wholes).
  std::vector<std::pair<std::size_t, std::size_t>> footerIndex_;
  std::vector<std::uint64_t> apeFooterWhole_;
};

}  // namespace quelvara::mp3

#endif  // QUELVARA_REPAIR_FORMATS_MP3_STREAM_SEARCH_H_
