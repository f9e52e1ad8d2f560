// The ID3v2 tag before a FLAC stream and the stream's metadata blocks: each
// declares its length, so the damaged span it fills holds a known number of
// genuine CRs for each place where the next part may begin; the block's own
// form, or the picture restorers, decide which CRs.
#include <algorithm>
#include <cstring>
#include <string>

#include "repair/checksums/cr_placement_search.h"
#include "repair/formats/flac/flac_blocks.h"
#include "repair/formats/flac/flac_frame_header.h"
#include "repair/formats/flac/flac_walk.h"
#include "repair/formats/flac/span_restore.h"
#include "repair/restoration/restore_control.h"

namespace quelvara::flac {
namespace {

constexpr std::size_t kMaxReadings = 8;
// Placements of one block's genuine CRs tried against its form, and the
// restored bytes those tries may build in all.
constexpr std::int64_t kBlockChoices = 4096;
constexpr std::int64_t kBlockTryBytes = std::int64_t{1} << 26;
// Places to end one block tried, and calls of a picture restorer for one
// PICTURE block.
constexpr int kMaxEnds = 16;
constexpr int kMaxPictureTries = 4;


bool MarkerAt(std::span<const std::uint8_t> d, std::size_t at) {
  return at + 4 <= d.size() && std::memcmp(d.data() + at, "fLaC", 4) == 0;
}

// Every choice of `g` of `pairs`, in order, passed to visit(kept) until it
// returns false.
template <typename Visit>
void EachChoice(const std::vector<std::size_t>& pairs, std::size_t g, const Visit& visit) {
  // Needs g no larger than pairs.size(). With g = 0 the visitor is called once, with an empty
  // choice.
  std::vector<std::size_t> index(g);
  for (std::size_t i = 0; i < g; ++i) index[i] = i;
  std::vector<std::size_t> kept(g);
  while (true) {
    for (std::size_t i = 0; i < g; ++i) kept[i] = pairs[index[i]];
    if (!visit(kept)) return;
    // Steps back over the indices already at their highest value, then raises the one before and
    // resets those after it: with 4 pairs and g = 2, the choice 0,3 is followed by 1,2.
    std::size_t i = g;
    while (i > 0 && index[i - 1] == pairs.size() - g + i - 1) --i;
    if (i == 0) return;
    ++index[i - 1];
    for (std::size_t j = i; j < g; ++j) index[j] = index[j - 1] + 1;
  }
}

}  // namespace

// The choices a block's checks accepted (`checked`, up to 2 counted) and
// the one taken.
struct FlacWalk::BlockOutcome {
  // Reaching 2 means the checks cannot tell the choices apart, so the block is counted as guessed.
  int checked = 0;
  bool open = false;  // a place to end whose placement no check could test
  bool have = false;
  bool takenChecked = false;
  std::vector<std::uint8_t> bytes;  // the block taken, header included
  std::size_t end = 0;
  bool last = false;
  int type = -1;
  int ends = 0;  // places to end tried
  int pictureTries = 0;
  // The header of the choices offered next.
  bool offeredLast = false;
  int offeredType = -1;

  // The first choice offered is held until one passes its check; the first to pass then stays.
  // Later passes only raise `checked`, which takes away the certainty but not the bytes.
  void Offer(std::vector<std::uint8_t> restored, std::size_t at, bool passed) {
    if (passed) ++checked;
    if (!have || (passed && !takenChecked)) {
      bytes = std::move(restored);
      end = at;
      have = true;
      takenChecked = passed;
      last = offeredLast;
      type = offeredType;
    }
  }
};

// The default guess when nothing tells the placements apart: the earliest g pairs keep their CR,
// which gives the right length though perhaps the wrong places.
std::vector<std::size_t> FirstPairs(const std::vector<std::size_t>& pairs, std::size_t g) {
  return std::vector<std::size_t>(pairs.begin(), pairs.begin() + static_cast<long>(std::min(g, pairs.size())));
}

// The budgets grow with the input so that work stays in proportion to it. The table bound is at
// least 131072 and passes that only above 4 MiB of input; the lookahead is four times the size
// plus 1 MiB.
FlacWalk::FlacWalk(std::span<const std::uint8_t> damaged, const FlacRestoreHooks& hooks,
                   RestorationSummary& summary)
    : d_(damaged),
      hooks_(hooks),
      summary_(summary),
      allowance_(kFlacChoiceBase + kFlacChoicesPerByte * static_cast<std::int64_t>(damaged.size())),
      tableBound_(std::max<std::size_t>(1 << 17, damaged.size() / 32)),
      lookahead_(static_cast<std::int64_t>(damaged.size()) * 4 + (std::int64_t{1} << 20)) {
  out_.reserve(damaged.size());
}

// Blocks and frames draw on the same allowance. Spending it down to exactly 0 is allowed; below
// that the exception leaves the walk, and RestoreFlac falls back to the plain restoration.
void FlacWalk::Spend(std::int64_t choices) {
  allowance_ -= choices;
  if (allowance_ < 0) throw AllowanceSpent{};
}

// Tries the readings of the ID3v2 header and looks for "fLaC" where the tag's size may end.
// Without a fit it returns `at` unchanged and writes nothing, so Blocks can look for the marker at
// the same place.
std::size_t FlacWalk::Tag(std::size_t at) {
  std::vector<media::RestoredReading> readings;
  media::ReadRestored(d_, at, Id3HeaderWant, kMaxHeaderReadings, readings);
  int fits = 0;
  std::vector<std::uint8_t> taken;
  std::size_t takenEnd = 0;
  bool single = false;
  for (const media::RestoredReading& r : readings) {
    const std::vector<std::uint8_t>& b = r.bytes;
    const std::size_t size = Id3TagSize(b);
    const std::size_t h = r.end;
    // Restoring only takes CRs out, so a tag longer than the damaged bytes left cannot fit.
    if (h + size > d_.size()) continue;
    ScanEnds(d_, h, size, [&](std::size_t q, std::size_t g) {
      if (!MarkerAt(d_, q)) return true;
      const std::vector<std::size_t> pairs = media::PairsWithin(d_, h, q);
      if (++fits == 1) {
        taken = b;
        AppendSpan(d_, h, q, FirstPairs(pairs, g), taken);
        takenEnd = q;
        // With none or all of the pairs keeping their CR there is only one placement. Otherwise
        // the tag has no check to settle it and is counted as guessed, even when a single end
        // fits.
        single = g == 0 || g == pairs.size();
      }
      return fits < 2;
    });
  }
  if (fits == 0) return at;
  PartTally& tags = summary_.Part(kFlacTags);
  ++tags.count;
  ++(fits == 1 && single ? tags.certain : tags.guessed);
  tags.bytes += static_cast<std::int64_t>(taken.size());
  out_.insert(out_.end(), taken.begin(), taken.end());
  return takenEnd;
}

// Tells whether a block may end at q, by what stands there. Blocks asks with depth 1, so a
// following header must itself lead to a plausible next part, which weeds out chance matches.
bool FlacWalk::NextFitsAfterBlock(std::size_t q, bool last, int depth) const {
  if (last) return q == d_.size() || !FrameHeadersAt(d_, q, nullptr).empty();
  // Another block header of a known type after STREAMINFO, whose length
  // leads, depth levels on, to what may follow it.
  std::vector<media::RestoredReading> readings;
  media::ReadRestored(d_, q, BlockHeaderWant, 4, readings);
  for (const media::RestoredReading& r : readings) {
    const BlockHeader next = DecodeBlockHeader(r.bytes);
    if (next.type < kPadding || next.type > kPicture || next.length > d_.size() - r.end) continue;
    // Once the lookahead budget cannot cover the next block, its header alone is accepted. This
    // bounds the rescanning of long blocks at the price of a weaker test.
    if (depth == 0 || lookahead_ < static_cast<std::int64_t>(next.length)) return true;
    lookahead_ -= static_cast<std::int64_t>(next.length);
    bool fits = false;
    ScanEnds(d_, r.end, next.length, [&](std::size_t end, std::size_t) {
      fits = NextFitsAfterBlock(end, next.last, depth - 1);
      return !fits;
    });
    if (fits) return true;
  }
  return false;
}

// Offers the block ending at q with g of its pairs keeping their CR. BlockFits judges the
// placements when there are few enough to build; otherwise an unchecked guess is offered.
void FlacWalk::TryBlock(const media::RestoredReading& header, int type, std::size_t length, std::size_t q,
                        std::size_t g, BlockOutcome& outcome) {
  const std::size_t h = header.end;
  const std::vector<std::size_t> pairs = media::PairsWithin(d_, h, q);
  auto restored = [&](const std::vector<std::size_t>& kept) {
    std::vector<std::uint8_t> body;
    body.reserve(length);
    AppendSpan(d_, h, q, kept, body);
    return body;
  };
  auto offer = [&](const std::vector<std::uint8_t>& body, bool passed) {
    std::vector<std::uint8_t> all = header.bytes;
    all.insert(all.end(), body.begin(), body.end());
    outcome.Offer(std::move(all), q, passed);
  };
  // Nothing to choose here: one body is possible, and it is offered whether or not it fits.
  if (g == 0 || g == pairs.size()) {
    const std::vector<std::uint8_t> body = restored(g == 0 ? std::vector<std::size_t>{} : pairs);
    offer(body, BlockFits(type, body));
    return;
  }
  const std::int64_t choices = checksums::CappedBinomial(static_cast<std::int64_t>(pairs.size()),
                                                         static_cast<std::int64_t>(g), kBlockChoices);
  // Both limits matter: 3 of 30 pairs is 4060 choices and passes the first, but with a 20000-byte
  // block that is 81 million bytes, over the 2^26 allowed.
  if (choices > kBlockChoices || choices * static_cast<std::int64_t>(length) > kBlockTryBytes) {
    // An untested end may hold the true block, so `open` keeps the result from being certain even
    // if another end passes.
    outcome.open = true;
    offer(restored(FirstPairs(pairs, g)), false);
    return;
  }
  // A choice built costs its bytes: one allowance unit per 16.
  Spend(choices * (1 + static_cast<std::int64_t>(length) / 16));
  bool any = false;
  EachChoice(pairs, g, [&](const std::vector<std::size_t>& kept) {
    RestoreCheckpoint();
    const std::vector<std::uint8_t> body = restored(kept);
    if (BlockFits(type, body)) {
      offer(body, true);
      any = true;
    }
    // A second pass already proves the form ambiguous, so further choices would cost time and
    // change nothing.
    return outcome.checked < 2;
  });
  // Every placement was tested and failed, so `open` stays unset: an end that passes later can
  // still be certain, and it replaces this guess.
  if (!any) offer(restored(FirstPairs(pairs, g)), false);
}

// Reads the fields before the picture data first, since they may hold some of the g genuine CRs.
// What is left of g goes to the data, which a PNG or JPEG restorer places where a hook is given.
void FlacWalk::TryPicture(const media::RestoredReading& header, std::size_t length, std::size_t q,
                          std::size_t g, BlockOutcome& outcome) {
  std::vector<media::RestoredReading> fields;
  media::ReadRestored(
      d_, header.end, [&](const std::vector<std::uint8_t>& f) { return PictureFieldsWant(f, length); },
      kMaxReadings, fields);
  for (const media::RestoredReading& f : fields) {
    if (f.end > q || f.kept.size() > g) continue;
    // Restorer calls are costly, so they are capped for the block as a whole, over all its ends
    // and header readings.
    if (outcome.pictureTries >= kMaxPictureTries) {
      outcome.open = true;
      return;
    }
    const std::size_t gData = g - f.kept.size();
    const std::size_t dataLength = PictureLength(f.bytes);
    const std::vector<std::size_t> pairs = media::PairsWithin(d_, f.end, q);
    // The fields declare the data's length, which must agree with the span: 1000 damaged bytes
    // with 10 pairs, 2 of them keeping their CR, restore to 992.
    if (gData > pairs.size() || (q - f.end) - pairs.size() + gData != dataLength) continue;
    std::vector<std::uint8_t> all = header.bytes;
    all.insert(all.end(), f.bytes.begin(), f.bytes.end());
    const std::string mime = PictureMime(f.bytes);
    auto* restore = mime == "image/png" ? hooks_.png
                    : mime == "image/jpeg" || mime == "image/jpg" ? hooks_.jpeg
                                                                  : nullptr;
    if (restore != nullptr) {
      ++outcome.pictureTries;
      PictureRestoration picture = restore(d_.subspan(f.end, q - f.end), static_cast<std::int64_t>(gData));
      // A result of another length would shift everything after it in the block, so it is dropped
      // in favour of the placement by length below.
      if (picture.bytes.size() == dataLength) {
        all.insert(all.end(), picture.bytes.begin(), picture.bytes.end());
        outcome.Offer(std::move(all), q,
                      picture.recognised && picture.complete && picture.unitsGuessed == 0 &&
                          picture.matchesGivenCount);
        continue;
      }
    }
    // No restorer for it, or one that did not keep its length: the length
    // alone settles it when all or none of its pairs keep their CR.
    const bool single = gData == 0 || gData == pairs.size();
    if (!single) outcome.open = true;
    AppendSpan(d_, f.end, q, FirstPairs(pairs, gData), all);
    outcome.Offer(std::move(all), q, single);
  }
}

// Returns where the walk stopped, which is where Frames starts. 0 means no marker; it cannot be
// mistaken for success, which returns at least 4.
std::size_t FlacWalk::Blocks(std::size_t at) {
  if (!MarkerAt(d_, at)) return 0;
  out_.insert(out_.end(), d_.begin() + static_cast<long>(at), d_.begin() + static_cast<long>(at) + 4);
  at += 4;
  while (at < d_.size()) {
    RestoreProgress(static_cast<std::int64_t>(at), static_cast<std::int64_t>(d_.size()));
    std::vector<media::RestoredReading> readings;
    media::ReadRestored(d_, at, BlockHeaderWant, kMaxReadings, readings);
    BlockOutcome outcome;
    for (const media::RestoredReading& r : readings) {
      const BlockHeader header = DecodeBlockHeader(r.bytes);
      if (header.length > d_.size() - r.end) continue;
      ScanEnds(d_, r.end, header.length, [&](std::size_t q, std::size_t g) {
        // The cheap test of what follows comes first, so that placements are built only for ends
        // that could be right.
        if (!NextFitsAfterBlock(q, header.last, 1)) return true;
        // The 17th plausible end is not tried, and since it could be the true one the block is
        // left open.
        if (++outcome.ends > kMaxEnds) {
          outcome.open = true;
          return false;
        }
        outcome.offeredLast = header.last;
        outcome.offeredType = header.type;
        if (header.type == kPicture) {
          TryPicture(r, header.length, q, g, outcome);
        } else {
          TryBlock(r, header.type, header.length, q, g, outcome);
        }
        return outcome.checked < 2;
      });
    }
    if (!outcome.have) break;  // no block fits here
    // Certain needs one accepted choice, that choice being the one taken, and no end left
    // untested.
    const bool certain = outcome.checked == 1 && outcome.takenChecked && !outcome.open;
    const int type = outcome.type;
    PartTally& tally = summary_.Part(type == kPicture ? kFlacPictures : kFlacBlocks);
    ++tally.count;
    ++(certain ? tally.certain : tally.guessed);
    tally.bytes += static_cast<std::int64_t>(outcome.bytes.size());
    // The span without its pairs' CRs is the least it can restore to; what the block has beyond
    // that is its genuine CRs. A span of 100 with 5 pairs restored to 97 bytes kept 97 - 95 = 2.
    const std::size_t restoredCrs = outcome.bytes.size() - (outcome.end - at - media::PairsWithin(d_, at, outcome.end).size());
    if (certain && restoredCrs > 0) provedLeftAlone_ = true;
    if (type == kStreamInfo && outcome.bytes.size() == kBlockHeaderSize + 34) {
      // The MD5 is the last 16 of STREAMINFO's 34 bytes. RestoreFlac reads it for the final check,
      // while Frames passes the whole block to FrameDecodes.
      std::copy(outcome.bytes.begin() + kBlockHeaderSize + 18, outcome.bytes.end(), md5_.begin());
      streamInfo_.assign(outcome.bytes.begin() + kBlockHeaderSize, outcome.bytes.end());
    }
    out_.insert(out_.end(), outcome.bytes.begin(), outcome.bytes.end());
    at = outcome.end;
    if (outcome.last) break;
  }
  return at;
}

// Returns 10 for a prefix that may still begin a tag, even an empty one, and 0 once a byte rules
// it out. The four size bytes carry 7 bits each, so a set top bit is refused.
std::size_t Id3HeaderWant(const std::vector<std::uint8_t>& b) {
  static const char kId3[] = "ID3";
  for (std::size_t i = 0; i < b.size() && i < 3; ++i) {
    if (b[i] != static_cast<std::uint8_t>(kId3[i])) return 0;
  }
  for (std::size_t i = 6; i < b.size() && i < 10; ++i) {
    if (b[i] >= 0x80) return 0;
  }
  return 10;
}

// Needs the 10 header bytes and does not count them: size bytes 00 00 02 01 give 2 * 128 + 1 =
// 257, or 267 with a footer.
std::size_t Id3TagSize(const std::vector<std::uint8_t>& b) {
  std::size_t size = (std::size_t{b[6]} << 21) | (std::size_t{b[7]} << 14) |
                     (std::size_t{b[8]} << 7) | b[9];
  if (b[5] & 0x10) size += 10;  // a footer
  return size;
}

}  // namespace quelvara::flac
