/*
 * Walks the plain bytes from front to back and settles the pairs of one part after another. Run
 * asks the stream search what starts at a position and hands it to Id3v2Tag, EndTag or Stream.
 * Each returns the plain offset where its part ends, or the position it was given if it could
 * settle nothing, and Run then treats the bytes up to the next anchor as lost. Decisions go into
 * the shared PairSet and counts into the summary and details; what frames_ gathered is taken over
 * when the walk ends.
 */
#include "repair/formats/mp3/part_walk.h"

#include <algorithm>
#include <utility>

#include "repair/formats/mp3/damage_kind.h"
#include "repair/formats/mp3/mp3_parts.h"
#include "repair/restoration/restore_control.h"

namespace quelvara::mp3 {
namespace {

// Everything a tag counted certain becomes a guess (its size was tied).
void AllGuessed(TagTally& tally) {
  // Moved rather than copied, so certain and guessed still add up to the same total.
  tally.units.guessed += tally.units.certain;
  tally.units.certain = 0;
  tally.pictures.guessed += tally.pictures.certain;
  tally.pictures.certain = 0;
}

void Add(PartTally& into, const PartTally& from) {
  into.count += from.count;
  into.certain += from.certain;
  into.guessed += from.guessed;
  into.bytes += from.bytes;
}

}  // namespace

PartWalk::PartWalk(PairSet& pairs, const HeaderReader& headers, const StreamSearch& search,
                   const Mp3RestoreHooks& hooks, SearchBudget& budget,
                   RestorationSummary& summary, Mp3Details& details)
    : pairs_(pairs), headers_(headers), search_(search), hooks_(hooks), budget_(budget),
      summary_(summary), details_(details),
      frames_(pairs, headers, search, hooks, budget, summary, details) {}

void PartWalk::Run() {
  const std::size_t n = pairs_.size();
  std::size_t pos = 0;
  bool streamSeen = false;
  while (pos < n) {
    budget_.Spend();
    Report(pos);
    const auto kind = search_.KindAt(pos);
    std::size_t next = pos;
    if (kind == StateKind::kId3v2) next = Id3v2Tag(pos);
    else if (kind == StateKind::kId3v1 || kind == StateKind::kApe) next = EndTag(pos, *kind);
    else if (kind == StateKind::kFrame && Good(pos)) {
      next = Stream(pos);
      streamSeen = true;
    }
    if (next > pos) {
      pos = next;
      continue;
    }
    // Lost: the plain repair up to the next place to walk from.
    const std::size_t anchor = std::max(pos + 1, search_.NextAnchor(pos + 1));
    // The anchor is at least pos + 1, so a lost stretch takes one byte or more and the loop comes
    // to an end; the cap keeps it inside the file.
    const std::size_t end = std::min(anchor, n);
    SettleSpan(pairs_, pos, end, 0);
    if (pairs_.Count(pos, end) > 0) ++lostWithPairs;
    else ++lostWithout;
    summary_.Part(kLostStretches).bytes += static_cast<std::int64_t>(end - pos);
    details_.bytesOutsideStream += static_cast<std::int64_t>(end - pos);
    // Counts only a loss after some stream and with bytes still to walk; a lost stretch that runs
    // to the end of the file is no resync.
    if (streamSeen && end < n) ++details_.resyncs;
    pos = end;
  }
  // Tags set leftEvidence during the walk, so it is merged here, while doubledEvidence comes from
  // the frames alone.
  leftEvidence = leftEvidence || frames_.leftEvidence;
  doubledEvidence = frames_.doubledEvidence;
  guessedPlain = std::move(frames_.guessedPlain);
}

void PartWalk::Report(std::size_t pos) {
  if (!reportProgress) {
    // Without progress reports this runs on each call, with no thinning out.
    RestoreCheckpoint();
    return;
  }
  // Thinned out here as well: a frame is a few hundred bytes.
  if (pos < lastReported_ + kProgressStep && pos != 0) return;
  lastReported_ = pos;
  // The last third of the first walk (stream_search.cc has the others).
  const auto n = static_cast<std::int64_t>(pairs_.size());
  // With n = 300000 and pos = 150000 this reports 750000 of 900000, halfway through the last
  // third.
  RestoreProgress(2 * n + static_cast<std::int64_t>(pos), 3 * n);
}

// Puts pos itself to the test used for the ends of parts, so a stream starts only where an end
// would be accepted. Run has already found a frame here, hence the fixed kind.
bool PartWalk::Good(std::size_t pos) const {
  Successor self;
  self.frames = search_.FramesFrom(pos);
  self.reachesEnd = search_.ReachesEnd(pos);
  self.kind = StateKind::kFrame;
  return StreamSearch::Good(self);
}

void PartWalk::AddTags(const TagTally& tally) {
  Add(summary_.Part(kTags), tally.units);
  Add(summary_.Part(kPictures), tally.pictures);
  // One per tag, however many of its units were guessed.
  if (tally.AnyGuessed()) ++details_.tagsGuessed;
}

std::size_t PartWalk::Id3v2Tag(std::size_t pos) {
  const auto tag = Id3v2At(pairs_, pos);
  if (!tag) return pos;
  const auto options = search_.Ends(pos, tag->whole);
  const bool noGoodEnd = options.empty() || !StreamSearch::Good(options.front());
  // Without a good end, only a tag at the very end of the file.
  if (noGoodEnd && !(pos + tag->whole == pairs_.size() && pairs_.Count(pos, pairs_.size()) == 0)) {
    return pos;
  }
  Successor chosen;
  bool tied = false;
  if (noGoodEnd) {
    // The tag ends exactly with the file and holds no pairs, so there is nothing to decide about
    // its length.
    chosen.end = pairs_.size();
  } else {
    chosen = options.front();
    tied = TiedEnds(options).size() > 1;
  }
  TagTally tally;
  SettleId3v2(pairs_, *tag, pos, chosen.end, chosen.genuine, hooks_, budget_, tally);
  if (tied) AllGuessed(tally);
  // A tied end proves nothing, as another end ranked just as well.
  if (TagProvesLeftAlone(chosen.genuine, !tied && (tally.sizesSettled || !tally.AnyGuessed()))) {
    leftEvidence = true;
  }
  AddTags(tally);
  ++details_.id3v2Tags;
  return chosen.end;
}

std::size_t PartWalk::EndTag(std::size_t pos, StateKind kind) {
  const auto options = search_.Successors(pos);
  // Unlike an ID3v2 tag, an end tag gets no exception at the end of the file: without a good end
  // the bytes count as lost.
  if (options.empty() || !StreamSearch::Good(options.front())) return pos;
  const Successor chosen = options.front();
  const bool tied = TiedEnds(options).size() > 1;
  TagTally tally;
  if (kind == StateKind::kId3v1) {
    SettleId3v1(pairs_, pos, chosen.end, chosen.genuine, tally);
    details_.id3v1Tag = true;
  } else {
    SettleApe(pairs_, pos, chosen.end, chosen.genuine, hooks_, budget_, tally);
    details_.apeTag = true;
    if (TagProvesLeftAlone(chosen.genuine, !tied && tally.sizesSettled)) leftEvidence = true;
  }
  // Has to come before AddTags, which adds the tally to the summary as it stands.
  if (tied) AllGuessed(tally);
  AddTags(tally);
  return chosen.end;
}

// Follows the frames from start, each one beginning where the last was settled to end, until no
// frame stands there or Choose gets no further. If even the first cannot be settled it returns
// start, which Run takes as lost.
std::size_t PartWalk::Stream(std::size_t start) {
  ++details_.streams;
  frames_.StartStream();
  std::size_t current = start;
  bool first = true;
  const std::size_t n = pairs_.size();
  for (;;) {
    const auto frame = headers_.At(current);
    if (!frame || search_.KindAt(current) != StateKind::kFrame) break;
    const auto options = search_.Successors(current);
    std::size_t end = current;
    if (options.empty()) {
      // Nothing follows: the frame's length is sure only without pairs.
      const std::size_t length = static_cast<std::size_t>(frame->header.frameLength);
      // The header's length is used only if the frame has no forced CR, fits in the file and holds
      // no pairs. A 417-byte frame at 1000 needs n to be at least 1417.
      if (frame->forcedCr == kNoForcedCr && current + length <= n &&
          pairs_.Count(current, current + length) == 0) {
        Successor only;
        only.end = current + length;
        end = frames_.Choose(current, *frame, {only}, first);
      }
      if (end > current) current = end;
      break;
    }
    end = frames_.Choose(current, *frame, options, first);
    if (end <= current) break;
    // A whole stream is a single step of Run, so without this call there would be no progress or
    // chance to stop until it ended.
    Report(end);
    first = false;
    current = end;
  }
  // Reached by every way out of the loop, so each StartStream gets its EndStream, even when
  // current is still start.
  frames_.EndStream(start, current);
  return current;
}

}  // namespace quelvara::mp3
