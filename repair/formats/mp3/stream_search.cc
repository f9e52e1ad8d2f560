/*
 * Builds a table of every offset where a part may begin, and from it answers which ends a part can
 * have and how promising each is. The constructor scans forward to collect the states in offset
 * order, then values them from last to first by the best chain that follows. Lookups are binary
 * searches on that order, and both the valuing and the later queries get their ends from Span.
 * Queries that weigh ends or look for anchors draw on the shared budget although they are const,
 * so they can throw BudgetExceeded.
 */
#include "repair/formats/mp3/stream_search.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "repair/formats/mp3/mp3_options.h"
#include "repair/restoration/restore_control.h"

namespace quelvara::mp3 {
namespace {

constexpr std::size_t kId3v1Size = 128;
// Most starts kept for APEv2 tags that have only a footer, and offsets
// looked at for them beyond one per 8 bytes of the file.
constexpr std::size_t kFooterOnlyStarts = 4096;
constexpr std::size_t kFooterOnlySteps = 1 << 16;

}  // namespace

StreamSearch::StreamSearch(const PairSet& pairs, const HeaderReader& headers, bool doubled,
                           SearchBudget& budget)
    : pairs_(pairs), headers_(headers), doubled_(doubled), budget_(budget) {
  const std::size_t n = pairs.size();
  const std::size_t limit = n / kBytesPerState + 64;
  const std::uint8_t* p = pairs.plain();
  auto add = [&](std::size_t q, StateKind kind) {
    if (pos_.size() >= limit) throw std::length_error("too many places where a part may begin");
    pos_.push_back(q);
    kind_.push_back(kind);
  };
  // APEv2 tags with only a footer, anywhere in the file (at its end, before
  // an ID3v1 tag there, or between streams): the places where each may
  // begin, found back from its footer. The footers near the end are looked
  // at first; a stated number of offsets is looked at in all, after which
  // footers further on get no starts (their tags become lost stretches).
  std::vector<std::size_t> footers;
  // For n = 1000 the window starts at 1000 - 192 = 808, which takes in a 32-byte footer at the
  // very end (968) and one before an ID3v1 tag (840), with 32 bytes to spare. In a file under 192
  // bytes every footer counts as near the end.
  const std::size_t endWindow = n >= 32 + kId3v1Size + 32 ? n - 32 - kId3v1Size - 32 : 0;
  for (std::size_t f = 0; f + 32 <= n && footers.size() < kFooterOnlyStarts;) {
    const void* hit = ::memmem(p + f, n - f, "APETAGEX", 8);
    if (hit == nullptr) break;
    f = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - p);
    budget.Spend();
    footers.push_back(f);
    ++f;
  }
  std::stable_partition(footers.begin(), footers.end(),
                        [&](std::size_t f) { return f >= endWindow; });
  std::vector<ApeStart> footerOnly;
  std::size_t steps = n / 8 + kFooterOnlySteps;
  for (const std::size_t f : footers) {
    if (footerOnly.size() >= kFooterOnlyStarts || steps == 0) break;
    ApeFooterOnlyStarts(pairs, f, doubled, kFooterOnlyStarts - footerOnly.size(), &steps, budget,
                        footerOnly);
  }
  // One state per offset: the first tag found for a start keeps it.
  std::stable_sort(footerOnly.begin(), footerOnly.end(),
                   [](const ApeStart& x, const ApeStart& y) { return x.start < y.start; });
  // The stable sort left equal starts in the order they were found, and unique keeps the first, so
  // a footer near the end wins over an earlier one.
  footerOnly.erase(
      std::unique(footerOnly.begin(), footerOnly.end(),
                  [](const ApeStart& x, const ApeStart& y) { return x.start == y.start; }),
      footerOnly.end());
  // Runs parallel to footerOnly: the index `next` stored in footerIndex_ below finds the tag's
  // length here.
  for (const ApeStart& start : footerOnly) apeFooterWhole_.push_back(start.whole);
  std::size_t next = 0;
  // The first walk reports how far it got: this scan is the first third of
  // it, the values below the second, the part walk (part_walk.cc) the last.
  const auto step = [&](std::size_t done) {
    if (doubled) {
      RestoreCheckpoint();
    } else {
      RestoreProgress(static_cast<std::int64_t>(done), 3 * static_cast<std::int64_t>(n));
    }
  };
  // The bytes a part can begin with (a frame header, an ID3v2, ID3v1 or
  // APEv2 tag); the bytes between are passed over in a tight loop.
  static constexpr auto kMayBegin = [] {
    std::array<bool, 256> may{};
    may[0xFF] = may['I'] = may['T'] = may['A'] = true;
    return may;
  }();
  for (std::size_t chunk = 0; chunk < n; chunk += 0x10000) {
    step(chunk);
    const std::size_t chunkEnd = std::min(n, chunk + 0x10000);
    for (std::size_t q = chunk; q < chunkEnd; ++q) {
      while (next < footerOnly.size() && footerOnly[next].start < q) ++next;
      const std::size_t footer = next < footerOnly.size() ? footerOnly[next].start : n;
      // A footer-only start takes its offset whatever byte stands there. Skipping the switch keeps
      // it to one state per offset, which Index relies on.
      if (footer == q) {
        footerIndex_.push_back({pos_.size(), next});
        add(q, StateKind::kApe);
        continue;
      }
      // Stopping at the footer start keeps the tight loop from running past it, as its byte need
      // not be one of kMayBegin.
      const std::size_t stop = std::min(chunkEnd, footer);
      while (q < stop && !kMayBegin[p[q]]) ++q;
      if (q == stop) {
        --q;  // the footer, or the next chunk, comes next
        continue;
      }
      switch (p[q]) {
        case 0xFF: {
          const auto at = headers.At(q);
          // A header with a forced CR needs at least one genuine CR in its frame, and on doubled
          // damage there is none.
          if (at && !(doubled && at->forcedCr != kNoForcedCr)) add(q, StateKind::kFrame);
          break;
        }
        case 'I':
          if (Id3v2At(pairs, q)) add(q, StateKind::kId3v2);
          break;
        case 'T':
          if (Id3v1At(pairs, q)) add(q, StateKind::kId3v1);
          break;
        case 'A': {
          const auto ape = ApeAtPos(pairs, q);
          if (ape && ape->isHeader) add(q, StateKind::kApe);
          break;
        }
        default:
          break;
      }
    }
  }
  // The end state has the highest offset, so it closes the sorted list, and pos_ is never empty.
  add(n, StateKind::kEnd);
  budget.Spend(static_cast<std::int64_t>(n / 16));
  value_.assign(pos_.size(), 0);
  // Backwards, because Expand(i) reads the values of states after i. The low bit says whether the
  // chain reaches an end, the rest counts its frames: for frame, frame, ID3v1, end the values are
  // 5, 3, 1, 1.
  for (std::size_t i = pos_.size(); i-- > 0;) {
    if ((i & 0xFFF) == 0) step(n + (pos_.size() - i) * (n / pos_.size()));
    const auto options = Expand(i);
    std::uint32_t frames = 0;
    bool end = false;
    if (!options.empty()) {
      frames = options.front().frames;
      end = options.front().reachesEnd;
    }
    // The cap leaves room for the shift: 2^30 shifted by one still fits in 32 bits.
    if (kind_[i] == StateKind::kFrame) frames = std::min<std::uint32_t>(frames + 1, 1u << 30);
    // An ID3v2 tag closes a chain just as the end of the file does, so frames behind it do not
    // count for the stream before it.
    if (kind_[i] == StateKind::kEnd || kind_[i] == StateKind::kId3v2) {
      frames = 0;
      end = true;
    }
    value_[i] = (frames << 1) | (end ? 1u : 0u);
  }
}

// Returns pos_.size() when no state begins at `pos`; callers must test for that before indexing.
std::size_t StreamSearch::Index(std::size_t pos) const {
  const auto it = std::lower_bound(pos_.begin(), pos_.end(), pos);
  if (it == pos_.end() || *it != pos) return pos_.size();
  return static_cast<std::size_t>(it - pos_.begin());
}

std::optional<StateKind> StreamSearch::KindAt(std::size_t pos) const {
  const std::size_t i = Index(pos);
  if (i == pos_.size()) return std::nullopt;
  return kind_[i];
}

std::uint64_t StreamSearch::OriginalLength(std::size_t index) const {
  const std::size_t q = pos_[index];
  switch (kind_[index]) {
    case StateKind::kFrame:
      // Dereferenced unchecked: the scan made this a frame state only because At gave a header
      // here. The same holds for ApeAtPos below, once the footer-only tags are ruled out.
      return static_cast<std::uint64_t>(headers_.At(q)->header.frameLength);
    case StateKind::kId3v1:
      return kId3v1Size;
    case StateKind::kApe: {
      // footerIndex_ was filled during the forward scan, so it is sorted by state index and can be
      // searched this way.
      const auto found = std::lower_bound(footerIndex_.begin(), footerIndex_.end(), index,
                                          [](const std::pair<std::size_t, std::size_t>& e,
                                             std::size_t state) { return e.first < state; });
      if (found != footerIndex_.end() && found->first == index)
        return apeFooterWhole_[found->second];
      return ApeAtPos(pairs_, q)->whole;
    }
    default:
      return 0;
  }
}

std::vector<Successor> StreamSearch::Expand(std::size_t state) const {
  const StateKind kind = kind_[state];
  if (kind == StateKind::kEnd || kind == StateKind::kId3v2) return {};
  std::optional<FrameAt> frame;
  std::size_t forced = 0;
  if (kind == StateKind::kFrame) {
    frame = headers_.At(pos_[state]);
    forced = frame->forcedCr != kNoForcedCr ? 1 : 0;
  }
  return Span(pos_[state], OriginalLength(state), forced, frame, state + 1);
}

// For a part of known length at an offset that need not be a state itself. No frame is passed on,
// so the ends are not filtered by stream key.
std::vector<Successor> StreamSearch::Ends(std::size_t pos, std::uint64_t length) const {
  const auto from = std::upper_bound(pos_.begin(), pos_.end(), pos) - pos_.begin();
  return Span(pos, length, 0, std::nullopt, static_cast<std::size_t>(from));
}

std::vector<Successor> StreamSearch::Span(std::size_t start, std::uint64_t length,
                                          std::size_t forced, const std::optional<FrameAt>& frame,
                                          std::size_t from) const {
  std::vector<Successor> out;
  budget_.Spend();
  const std::size_t n = pairs_.size();
  // Where the part ends if it holds no genuine CR; each genuine CR missing from the plain bytes
  // moves the end back by one. With start 1000, length 417 and 3 pairs in the span, ends from 1414
  // to 1417 are tried, or to 1416 if a CR is forced, and a state at 1415 means 2 genuine CRs.
  const std::uint64_t nominalEnd = start + length;
  const std::size_t clipped = static_cast<std::size_t>(std::min<std::uint64_t>(nominalEnd, n));
  const std::size_t most = pairs_.Count(start, clipped);
  // Even with every pair's CR genuine, the part would run past the end of the file.
  if (nominalEnd > static_cast<std::uint64_t>(n) + most) return out;
  const std::size_t lo =
      std::max<std::size_t>(start + 1, static_cast<std::size_t>(nominalEnd - most));
  const std::size_t hi = static_cast<std::size_t>(std::min<std::uint64_t>(nominalEnd - forced, n));
  auto it = std::lower_bound(pos_.begin() + static_cast<std::ptrdiff_t>(from), pos_.end(), lo);
  for (; it != pos_.end() && *it <= hi; ++it) {
    budget_.Spend();
    const std::size_t j = static_cast<std::size_t>(it - pos_.begin());
    const std::size_t e = pos_[j];
    const std::size_t g = static_cast<std::size_t>(nominalEnd - e);
    if (doubled_ && g > 0) continue;
    // Counted again up to `e`, since pairs between this end and the nominal one cannot supply its
    // CRs.
    if (g > pairs_.Count(start, e)) continue;
    const StateKind next = kind_[j];
    if (frame && next == StateKind::kFrame) {
      const auto other = headers_.At(e);
      if (!other || other->streamKey != frame->streamKey) continue;
    }
    Successor s;
    s.end = e;
    s.genuine = g;
    s.frames = value_[j] >> 1;
    s.reachesEnd = (value_[j] & 1) != 0;
    s.kind = next;
    out.push_back(s);
  }
  // Best first, which front() and TiedEnds depend on. At equal scores the fewest genuine CRs win,
  // which is the furthest end.
  std::stable_sort(out.begin(), out.end(), [](const Successor& a, const Successor& b) {
    if (a.Score() != b.Score()) return a.Score() > b.Score();
    return a.genuine < b.genuine;
  });
  return out;
}

std::vector<Successor> StreamSearch::Successors(std::size_t pos) const {
  const std::size_t i = Index(pos);
  if (i == pos_.size()) return {};
  return Expand(i);
}

std::uint32_t StreamSearch::FramesFrom(std::size_t pos) const {
  const std::size_t i = Index(pos);
  return i == pos_.size() ? 0 : value_[i] >> 1;
}

bool StreamSearch::ReachesEnd(std::size_t pos) const {
  const std::size_t i = Index(pos);
  return i != pos_.size() && (value_[i] & 1) != 0;
}

// Tells a place worth resuming at from a chance match. A single frame that reaches the end is not
// enough, two are; a tag needs only a chain that ends well or is long.
bool StreamSearch::Anchor(std::size_t state) const {
  const std::uint32_t frames = value_[state] >> 1;
  const bool end = (value_[state] & 1) != 0;
  switch (kind_[state]) {
    case StateKind::kFrame:
      return frames >= kStreamFrames || (end && frames >= 2);
    case StateKind::kId3v1:
    case StateKind::kApe:
      return end || frames >= kStreamFrames;
    default:
      return true;
  }
}

// Includes `from` itself. The end state is an anchor, so for any offset within the file the loop
// finds one.
std::size_t StreamSearch::NextAnchor(std::size_t from) const {
  auto it = std::lower_bound(pos_.begin(), pos_.end(), from);
  for (; it != pos_.end(); ++it) {
    budget_.Spend();
    const std::size_t i = static_cast<std::size_t>(it - pos_.begin());
    if (Anchor(i)) return pos_[i];
  }
  return pairs_.size();
}

// Expects options sorted as Span leaves them, so the first lower score ends the ties. An empty
// list gives an empty result, as front() is reached only inside the loop.
std::vector<Successor> TiedEnds(const std::vector<Successor>& options) {
  std::vector<Successor> tied;
  for (const Successor& option : options) {
    if (option.Score() != options.front().Score() || tied.size() >= kMaxTiedEnds) break;
    tied.push_back(option);
  }
  return tied;
}

}  // namespace quelvara::mp3
