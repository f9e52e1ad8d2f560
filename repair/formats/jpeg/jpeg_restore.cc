// The JPEG restorer walks the damaged bytes marker by marker.
//
// A marker segment declares its length: for each count g of genuine CRs
// among its pairs the segment ends at one place, and only counts after
// which a marker follows (an SOS header: whose size fits its component
// count) are kept. A unique count with all or none of the pairs genuine
// settles the segment; any other placement is a guess.
//
// The entropy-coded data after an SOS header has no length. Where the walk
// decodes its kind (Huffman-coded, sequential or progressive), each of its
// CR LF pairs is settled by decoding (scan_search.h), within an allowance
// of kBlocksPerByte blocks decoded per input byte plus kBlocksBase; other
// kinds are searched by stretch_search.h with libjpeg-turbo, within one
// budget per file of kMaxDecodes decodes and of kWorkPerByte work. Where
// an allowance runs out, what is left is guessed.
//
// The copy is then checked whole, by the walk's own decoder and by
// libjpeg-turbo; where either complains, no scan is counted as certain. The
// plain repair is walked too: that it decodes to the end of every scan is
// evidence that no CR was genuine, that it breaks evidence that some were.
#include "repair/formats/jpeg/jpeg_restore.h"

#include <algorithm>
#include <vector>

#include <memory>

#include "repair/formats/jpeg/decoder_check.h"
#include "repair/formats/jpeg/jpeg_tables.h"
#include "repair/formats/jpeg/picture_check.h"
#include "repair/formats/jpeg/scan_decoder.h"
#include "repair/formats/jpeg/scan_search.h"
#include "repair/formats/jpeg/stretch_search.h"
#include "repair/restoration/restore_control.h"
#include "repair/plain/crlf.h"
#include "repair/plain/crlf_pairs.h"

namespace quelvara {
namespace {

using Span = std::span<const std::uint8_t>;

constexpr int kMaxDecodes = 1024;
constexpr std::int64_t kWorkPerByte = 16;
constexpr std::int64_t kWorkBase = std::int64_t{4} << 20;
constexpr std::int64_t kBlocksPerByte = 8;
constexpr std::int64_t kBlocksBase = std::int64_t{1} << 20;
// The walk's decoder keeps a few numbers per block: pictures with more
// blocks than this many per input byte (plus kMaxBlocksBase) go to
// libjpeg-turbo instead.
constexpr std::int64_t kMaxBlocksPerByte = 2;
constexpr std::int64_t kMaxBlocksBase = std::int64_t{1} << 16;
// A progressive picture's coefficients take 256 bytes per block (those the
// scans committed and a scan's own): they are kept for up to one block per
// two input bytes plus this many (real pictures have far fewer per byte).
constexpr std::int64_t kCoefficientBlocksBase = std::int64_t{1} << 16;
class JpegWalk {
 public:
  JpegWalk(Span d, std::int64_t genuineCrs, bool reportProgress)
      : d_(d), given_(genuineCrs), progress_(reportProgress), pairs_(CrLfPairPositions(d)) {
    blocksLeft_ = kBlocksPerByte * static_cast<std::int64_t>(d.size()) + kBlocksBase;
    maxBlocks_ = kMaxBlocksPerByte * static_cast<std::int64_t>(d.size()) + kMaxBlocksBase;
    budget_.decodes = kMaxDecodes;
    budget_.work = kWorkPerByte * static_cast<std::int64_t>(d.size()) + kWorkBase;
    memoryLimit_ = 64 * static_cast<std::int64_t>(d.size()) + (std::int64_t{16} << 20);
    for (std::size_t i = 0; i + 1 < d.size(); ++i) scans_ += d[i] == 0xFF && d[i + 1] == 0xDA;
  }

  PictureRestoration Run();

 private:
  bool Segment(std::size_t& at, std::uint8_t marker);
  void Stretch(std::size_t& at);
  bool DecodedStretch(std::size_t s, std::size_t end, std::span<const std::size_t> pairs,
                      std::int64_t wanted);
  void Emit(std::size_t from, std::size_t to, const std::vector<std::size_t>& genuine);
  void Step(std::size_t at) const;
  void Validate();

  Span d_;
  std::int64_t given_;
  bool progress_;
  jpeg::JpegTables tables_;
  bool tablesSound_ = true;
  std::unique_ptr<jpeg::PictureBlocks> blocks_;
  std::int64_t blocksLeft_ = 0;
  std::int64_t maxBlocks_ = 0;
  std::int64_t stretchesCertain_ = 0;
  std::vector<std::size_t> pairs_;
  jpeg::DecodeBudget budget_;
  std::int64_t memoryLimit_ = 0;
  int scans_ = 0;
  PictureRestoration r_;
};

// Appends d_[from, to) with the CRs at `genuine` kept and every other pair's
// CR dropped.
void JpegWalk::Emit(std::size_t from, std::size_t to, const std::vector<std::size_t>& genuine) {
  AppendKeepingCrs(d_, from, to, genuine, r_.bytes);
  r_.crsRestored += static_cast<std::int64_t>(genuine.size());
}

// A marker segment at `at` (the FF); false when no count fits.
bool JpegWalk::Segment(std::size_t& at, std::uint8_t marker) {
  struct Fit {
    std::vector<std::size_t> genuine;
    std::size_t end;
    bool allOrNone;
  };
  std::vector<Fit> fits;
  for (const FieldReading& len : ReadFixedField(d_, at + 2, 2)) {
    const std::size_t declared = ReadBigEndian16(len.bytes.data());
    if (declared < 2) continue;
    const std::size_t L = declared - 2;
    const std::size_t q = len.end;
    const std::size_t k = FirstPairAtOrAfter(pairs_, q);
    for (std::size_t g = 0; g <= L; ++g) {
      const std::size_t need = q + L - g;
      const std::size_t m = PairsInsideStretch(pairs_, k, need);
      if (m < g) break;
      const std::size_t e = need + m;
      if (e > d_.size()) continue;
      bool fitsHere;
      if (marker == 0xDA) {
        // SOS: 1 + 2 * Ns + 3 bytes after the length, Ns the first of them.
        std::size_t ns = q < d_.size() ? d_[q] : 0;
        if (IsCrLfAt(d_, q)) ns = g > 0 ? kCR : kLF;  // the first pair kept or not
        fitsHere = ns >= 1 && ns <= 4 && L == 4 + 2 * ns && e < d_.size();
      } else {
        fitsHere = e < d_.size() && d_[e] == 0xFF;
      }
      if (!fitsHere) continue;
      Fit f;
      f.genuine.assign(len.genuineAt.begin(), len.genuineAt.begin() + len.genuine);
      for (std::size_t i = 0; i < g; ++i) f.genuine.push_back(pairs_[k + i]);
      f.end = e;
      f.allOrNone = g == 0 || g == m;
      fits.push_back(std::move(f));
      if (fits.size() > 16) break;
    }
  }
  if (fits.empty()) return false;
  // Fewest genuine CRs first: a doubled damage then reads as it stands.
  std::stable_sort(fits.begin(), fits.end(),
                   [](const Fit& a, const Fit& b) { return a.genuine.size() < b.genuine.size(); });
  const Fit& f = fits.front();
  if (fits.size() == 1 && f.allOrNone) {
    ++r_.unitsCertain;
  } else {
    ++r_.unitsGuessed;
  }
  const std::size_t out = r_.bytes.size();
  Emit(at, f.end, f.genuine);
  at = f.end;
  // The tables as restored, for the decoding of the scans.
  if (r_.bytes.size() >= out + 4 && !tables_.Apply(marker, std::span(r_.bytes).subspan(out + 4))) {
    tablesSound_ = false;
  }
  const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
  if (frame) {
    blocks_.reset();
    if (tables_.frame().decodable && jpeg::PictureBlocks::CountBlocks(tables_.frame()) <= maxBlocks_) {
      // A progressive picture's coefficients, for ranking the placements of
      // its scans of AC values by the picture they give, where they are few
      // enough for the input's size.
      const std::int64_t blocks = jpeg::PictureBlocks::CountBlocks(tables_.frame());
      const bool coefficients = tables_.frame().progressive &&
                                blocks <= kCoefficientBlocksBase + static_cast<std::int64_t>(d_.size()) / 2;
      blocks_ = std::make_unique<jpeg::PictureBlocks>(tables_.frame(), coefficients);
    }
  }
  return true;
}

// The stretch settled by decoding it, where the walk decodes its kind.
bool JpegWalk::DecodedStretch(std::size_t s, std::size_t end, std::span<const std::size_t> pairs,
                              std::int64_t wanted) {
  if (!tablesSound_ || !blocks_ || !tables_.ScanDecodable() || end >= d_.size()) return false;
  const jpeg::ScanBytes bytes{d_, s, end, pairs};
  const jpeg::ScanChoices c = jpeg::SearchScan(tables_, *blocks_, bytes, wanted, blocksLeft_);
  blocks_->CommitScan(tables_.scan());
  std::vector<std::size_t> genuine;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (c.keep[i]) genuine.push_back(pairs[i]);
  }
  r_.choicesByChecks += c.byChecks;
  r_.choicesByRanking += c.byRanking;
  r_.choicesGuessed += c.guessed;
  if (c.certain() || pairs.empty()) {
    ++r_.unitsCertain;
    ++stretchesCertain_;
  } else {
    ++r_.unitsGuessed;
  }
  Emit(s, end, genuine);
  return true;
}

// The entropy-coded data from `at` to the next marker other than RSTn.
void JpegWalk::Stretch(std::size_t& at) {
  const std::size_t s = at;
  std::size_t end = s;
  while (end + 1 < d_.size()) {
    if (d_[end] == 0xFF) {
      const std::uint8_t x = d_[end + 1];
      if (x != 0x00 && x != 0xFF && !(x >= 0xD0 && x <= 0xD7)) break;
    }
    ++end;
  }
  if (end + 1 >= d_.size()) end = d_.size();
  const std::size_t k0 = FirstPairAtOrAfter(pairs_, s);
  const std::size_t p = FirstPairAtOrAfter(pairs_, end) - k0;
  const std::size_t* pr = pairs_.data() + k0;
  at = end;
  // The count is known when this stretch is the last part before EOI.
  std::int64_t wanted = -1;
  if (given_ >= 0 && end + 1 < d_.size() && d_[end] == 0xFF && d_[end + 1] == 0xD9) {
    wanted = given_ - r_.crsRestored;
    if (wanted < 0 || wanted > static_cast<std::int64_t>(p)) wanted = -1;
  }
  if (DecodedStretch(s, end, std::span<const std::size_t>(pr, p), wanted)) return;
  if (p == 0) {
    ++r_.unitsCertain;
    Emit(s, end, {});
    return;
  }
  r_.choicesGuessed += static_cast<std::int64_t>(p);  // counted as settled below only when certain
  if (wanted == 0) {
    ++r_.unitsCertain;
    ++stretchesCertain_;
    r_.choicesGuessed -= static_cast<std::int64_t>(p);
    r_.choicesByChecks += static_cast<std::int64_t>(p);
    Emit(s, end, {});
    return;
  }
  jpeg::EntropyStretch stretch;
  stretch.damaged = d_;
  stretch.start = s;
  stretch.end = end;
  stretch.pairs = std::span<const std::size_t>(pr, p);
  stretch.restoredBefore = &r_.bytes;
  stretch.wanted = wanted;
  stretch.scans = scans_;
  const jpeg::StretchPlacement placement = jpeg::PlaceStretchCrs(stretch, memoryLimit_, budget_);
  if (placement.certain) {
    ++r_.unitsCertain;
    ++stretchesCertain_;
    r_.choicesGuessed -= static_cast<std::int64_t>(p);
    r_.choicesByChecks += static_cast<std::int64_t>(p);
  } else {
    ++r_.unitsGuessed;
  }
  Emit(s, end, placement.genuine);
}

PictureRestoration JpegWalk::Run() {
  r_.pairs = static_cast<std::int64_t>(pairs_.size());
  r_.recognised = true;
  r_.bytes.reserve(d_.size());
  r_.bytes.push_back(0xFF);
  r_.bytes.push_back(0xD8);
  std::size_t at = 2;
  while (at + 1 < d_.size() && d_[at] == 0xFF) {
    Step(at);
    while (at + 2 < d_.size() && d_[at + 1] == 0xFF) {
      r_.bytes.push_back(0xFF);  // fill bytes
      ++at;
    }
    const std::uint8_t marker = d_[at + 1];
    if (marker == 0xD9) {
      Emit(at, at + 2, {});
      at += 2;
      r_.complete = true;
      break;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      Emit(at, at + 2, {});
      at += 2;
      continue;
    }
    if (marker == 0x00 || marker == 0xD8 || !Segment(at, marker)) break;
    if (marker == 0xDA) Stretch(at);
  }
  // Bytes after the end marker, or after the point where the walk stopped,
  // get the plain repair; their CRs are not counted as restored. After the
  // end marker, pairs there make one more unit, a guess.
  if (r_.complete && FirstPairAtOrAfter(pairs_, at) < pairs_.size()) ++r_.unitsGuessed;
  Emit(at, d_.size(), {});
  if (given_ >= 0) r_.matchesGivenCount = r_.crsRestored == given_;
  Validate();
  Step(d_.size());
  return r_;
}

void JpegWalk::Step(std::size_t at) const {
  if (progress_) {
    RestoreProgress(static_cast<std::int64_t>(at), static_cast<std::int64_t>(d_.size()));
  } else {
    RestoreCheckpoint();
  }
}

// The copy checked whole, and the plain repair walked for the evidence of
// the damage.
void JpegWalk::Validate() {
  if (pairs_.empty()) return;
  const jpeg::PictureCheck own = jpeg::CheckPicture(r_.bytes, maxBlocks_);
  const std::int64_t choices = r_.choicesByChecks + r_.choicesByRanking + r_.choicesGuessed;
  if (r_.complete && choices > 0) {
    // libjpeg-turbo's decoder, as far as the coefficients, with its
    // warnings taken as complaints; a budget of its own.
    jpeg::DecodeBudget once{std::int64_t{1} << 62, 1};
    const jpeg::Decoded dec = jpeg::Decode(r_.bytes, 0, memoryLimit_, once);
    const bool sound = own != jpeg::PictureCheck::kBroken && dec.verdict == jpeg::Verdict::kClean;
    if (!sound) {
      r_.unitsCertain -= stretchesCertain_;
      r_.unitsGuessed += stretchesCertain_;
      r_.choicesGuessed += r_.choicesByChecks;
      r_.choicesByChecks = 0;
    }
  }
  jpeg::PictureCheck plain = own;
  if (r_.crsRestored > 0) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(d_.size());
    AppendWithoutPairCrs(d_, 0, d_.size(), bytes);
    plain = jpeg::CheckPicture(bytes, maxBlocks_);
  }
  // A broken plain repair is evidence only where the copy is sound.
  const bool copySound = r_.complete && own == jpeg::PictureCheck::kSound;
  r_.plainRepairDecodes = plain == jpeg::PictureCheck::kSound                 ? 1
                          : plain == jpeg::PictureCheck::kBroken && copySound ? -1
                                                                                : 0;
}

}  // namespace

bool LooksLikeJpeg(std::span<const std::uint8_t> head) {
  return head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

PictureRestoration RestoreJpeg(std::span<const std::uint8_t> damaged, std::int64_t genuineCrs) {
  return RestoreJpeg(damaged, genuineCrs, false);
}

PictureRestoration RestoreJpeg(std::span<const std::uint8_t> damaged, std::int64_t genuineCrs,
                               bool reportProgress) {
  if (!LooksLikeJpeg(damaged)) {
    PictureRestoration result;
    AppendWithoutPairCrs(damaged, 0, damaged.size(), result.bytes);
    return result;
  }
  return JpegWalk(damaged, genuineCrs, reportProgress).Run();
}

}  // namespace quelvara
