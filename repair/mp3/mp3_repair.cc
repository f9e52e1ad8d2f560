#include "repair/mp3/mp3_repair.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include "repair/mp3/crc16.h"
#include "repair/mp3/mpeg_header.h"
#include "repair/output_path.h"
#include "repair/posix_file_api.h"
#include "repair/safe_output.h"

namespace quelvara {
namespace {

using mp3::FrameHeader;
using mp3::ParseFrameHeader;

constexpr std::uint8_t kCR = 0x0D;
constexpr std::uint8_t kLF = 0x0A;

// Frames that must follow a header, each at the length its predecessor
// declares, before the header is taken as the start of a stream.
constexpr int kChainDepth = 3;
// Most choices of pairs tried within one frame, and most alternatives kept
// per guessed frame for the music CRC.
constexpr std::size_t kMaxCombinations = 256;
constexpr std::size_t kMaxAlternatives = 64;
constexpr std::size_t kMaxGuessedOffsets = 1000;

// A 16-bit linear map over GF(2), as the images of the 16 unit vectors.
struct LinearMap {
  std::array<std::uint16_t, 16> column{};
  std::uint16_t Apply(std::uint16_t v) const {
    std::uint16_t out = 0;
    for (int i = 0; i < 16; ++i) {
      if (v & (1u << i)) out ^= column[static_cast<std::size_t>(i)];
    }
    return out;
  }
  LinearMap Then(const LinearMap& next) const {  // next after this
    LinearMap out;
    for (std::size_t i = 0; i < 16; ++i) out.column[i] = next.Apply(column[i]);
    return out;
  }
};

// The LAME CRC state after `count` more zero bytes, as a linear map.
LinearMap ZeroBytes(std::uint64_t count) {
  LinearMap step;
  for (std::size_t i = 0; i < 16; ++i) {
    step.column[i] = mp3::LameCrcStep(static_cast<std::uint16_t>(1u << i), 0);
  }
  LinearMap result;
  for (std::size_t i = 0; i < 16; ++i) result.column[i] = static_cast<std::uint16_t>(1u << i);
  while (count > 0) {
    if (count & 1) result = result.Then(step);
    step = step.Then(step);
    count >>= 1;
  }
  return result;
}

std::uint32_t BigEndian(const std::uint8_t* b, int count) {
  std::uint32_t v = 0;
  for (int i = 0; i < count; ++i) v = (v << 8) | b[i];
  return v;
}

bool Syncsafe(const std::uint8_t* b, int count, std::uint32_t* value) {
  std::uint32_t v = 0;
  for (int i = 0; i < count; ++i) {
    if (b[i] & 0x80) return false;
    v = (v << 7) | b[i];
  }
  *value = v;
  return true;
}

// Where the LAME tag lies in a Xing/Info frame, if the frame has one.
struct XingInfo {
  bool present = false;
  std::size_t lameOffset = 0;  // 0 when there is no LAME tag
};

XingInfo FindXing(const FrameHeader& h, const std::uint8_t* f, std::size_t size) {
  XingInfo info;
  if (h.layer != 3) return info;
  // After the side information; LAME puts it there even in a frame with a
  // CRC word, two bytes early.
  std::size_t x = static_cast<std::size_t>(h.dataOffset() + h.sideInfoSize());
  auto isXing = [&](std::size_t at) {
    return at + 8 <= size &&
           (std::memcmp(f + at, "Xing", 4) == 0 || std::memcmp(f + at, "Info", 4) == 0);
  };
  if (!isXing(x)) {
    x = static_cast<std::size_t>(4 + h.sideInfoSize());
    if (!isXing(x)) return info;
  }
  info.present = true;
  const std::uint32_t flags = BigEndian(f + x + 4, 4);
  std::size_t lame = x + 8;
  if (flags & 1) lame += 4;
  if (flags & 2) lame += 4;
  if (flags & 4) lame += 100;
  if (flags & 8) lame += 4;
  if (lame + 36 <= size &&
      (std::memcmp(f + lame, "LAME", 4) == 0 || std::memcmp(f + lame, "Lavc", 4) == 0 ||
       std::memcmp(f + lame, "Lavf", 4) == 0 || std::memcmp(f + lame, "L3.9", 4) == 0)) {
    info.lameOffset = lame;
  }
  return info;
}

bool LameTagCrcMatches(const std::uint8_t* f, std::size_t lame) {
  const std::uint16_t crc = mp3::LameCrc(0, f, lame + 34);
  return crc == BigEndian(f + lame + 34, 2);
}

class Mp3StreamWalk {
 public:
  Mp3StreamWalk(const std::vector<std::uint8_t>& damaged, Mp3RepairSummary* summary)
      : summary_(*summary) {
    p_.reserve(damaged.size());
    const std::size_t size = damaged.size();
    for (std::size_t i = 0; i < size; ++i) {
      if (damaged[i] == kCR && i + 1 < size && damaged[i + 1] == kLF) {
        if (i > 0 && damaged[i - 1] == kCR) ++summary_.doubledRuns;
        cand_.push_back(p_.size());
        continue;
      }
      p_.push_back(damaged[i]);
    }
    restore_.assign(cand_.size(), 0);
    // APEv2 footers near the end of the file, where a footer-only tag ends.
    const std::size_t plainSize = p_.size();
    const std::size_t lowest = plainSize >= 32 + 128 ? plainSize - 32 - 128 : 0;
    for (std::size_t f = lowest; f + 32 <= plainSize; ++f) {
      if (std::memcmp(p_.data() + f, "APETAGEX", 8) == 0 && !(p_[f + 23] & 0x20)) {
        apeFooters_.push_back(f);
      }
    }
    summary_.inputSize = static_cast<std::int64_t>(size);
    summary_.pairs = static_cast<std::int64_t>(cand_.size());
    summary_.plainSize = static_cast<std::int64_t>(p_.size());
  }

  std::vector<std::uint8_t> Run() {
    Walk();
    ResolveByMusicCrc();
    // Doubled CRs turn each original CR LF into CR CR LF, and then the plain
    // repair is exact. Where such runs outnumber the CRs the walk would give
    // back, the damage is taken to be doubling and nothing is given back.
    const auto given = static_cast<std::int64_t>(std::count(restore_.begin(), restore_.end(), 1));
    if (summary_.doubledRuns > 0 && summary_.doubledRuns > given) {
      summary_.doublingDetected = true;
      std::fill(restore_.begin(), restore_.end(), 0);
      for (Frame& frame : frames_) frame.guessed = false;
      summary_.tagsGuessed = 0;
    }
    std::vector<std::uint8_t> out = Output();
    summary_.outputSize = static_cast<std::int64_t>(out.size());
    summary_.crsRestored = summary_.outputSize - summary_.plainSize;
    summary_.framesGuessed = 0;
    summary_.guessedFrameOffsets.clear();
    for (const Frame& f : frames_) {
      if (!f.guessed) continue;
      ++summary_.framesGuessed;
      if (summary_.guessedFrameOffsets.size() < kMaxGuessedOffsets) {
        summary_.guessedFrameOffsets.push_back(static_cast<std::int64_t>(OutputOffset(f.start)));
      }
    }
    summary_.frames = static_cast<std::int64_t>(frames_.size());
    summary_.framesCertain = summary_.frames - summary_.framesGuessed;
    summary_.mpegStream = !frames_.empty();
    if (lame_) summary_.musicCrcMatches = MusicCrcOf(out) == musicCrc_;
    return out;
  }

 private:
  // One frame of the stream as walked: its span in the plain bytes, its
  // candidate pairs (indices into cand_) and, for a guessed frame, the
  // choices that were left open.
  struct Frame {
    std::size_t start = 0, end = 0;
    int length = 0;
    std::size_t first = 0, last = 0;  // candidates [first, last)
    bool guessed = false;
    std::vector<std::vector<std::size_t>> alternatives;  // [0] is applied
  };

  struct Tail {
    bool ok = false;
    std::size_t apeStart = 0, apeEnd = 0;  // plain span of an APE tag
    int apeGiven = 0;
    std::size_t v1Start = 0;               // plain start of an ID3v1 tag
    bool v1 = false;
    int v1Given = 0;
  };

  std::size_t CandIndex(std::size_t pos) const {
    return static_cast<std::size_t>(std::lower_bound(cand_.begin(), cand_.end(), pos) -
                                    cand_.begin());
  }
  std::size_t CountCands(std::size_t a, std::size_t b) const {
    return b <= a ? 0 : CandIndex(b) - CandIndex(a);
  }
  std::optional<FrameHeader> HeaderAt(std::size_t pos) const {
    if (pos >= p_.size()) return std::nullopt;
    return ParseFrameHeader(p_.data() + pos, p_.size() - pos);
  }
  bool Matches(const std::uint8_t* text, std::size_t pos, std::size_t count) const {
    return pos + count <= p_.size() && std::memcmp(p_.data() + pos, text, count) == 0;
  }

  // The original bytes of plain span [a, b) with CRs put back before the
  // candidates in `given` (indices into cand_, ascending).
  std::vector<std::uint8_t> Materialize(std::size_t a, std::size_t b,
                                        const std::vector<std::size_t>& given) const {
    std::vector<std::uint8_t> out;
    out.reserve(b - a + given.size());
    std::size_t g = 0;
    for (std::size_t i = a; i < b; ++i) {
      while (g < given.size() && cand_[given[g]] < i) ++g;
      if (g < given.size() && cand_[given[g]] == i) out.push_back(kCR);
      out.push_back(p_[i]);
    }
    return out;
  }

  void Give(const std::vector<std::size_t>& given) {
    for (std::size_t index : given) restore_[index] = 1;
  }
  void Take(std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) restore_[i] = 0;
  }

  // All ways of choosing `count` of the candidates [first, last), in
  // lexicographic order, at most kMaxCombinations of them.
  static std::vector<std::vector<std::size_t>> Combinations(std::size_t first, std::size_t last,
                                                            std::size_t count) {
    std::vector<std::vector<std::size_t>> all;
    const std::size_t n = last - first;
    if (count > n) return all;
    std::vector<std::size_t> pick(count);
    for (std::size_t i = 0; i < count; ++i) pick[i] = i;
    while (all.size() < kMaxCombinations) {
      std::vector<std::size_t> chosen(count);
      for (std::size_t i = 0; i < count; ++i) chosen[i] = first + pick[i];
      all.push_back(std::move(chosen));
      std::size_t i = count;
      while (i > 0 && pick[i - 1] == n - count + i - 1) --i;
      if (i == 0) break;
      ++pick[i - 1];
      for (std::size_t j = i; j < count; ++j) pick[j] = pick[j - 1] + 1;
    }
    return all;
  }

  // --- End tags -----------------------------------------------------------

  // Whether plain span [pos, end of file) is made of end tags only: nothing,
  // an ID3v1 tag, an APEv2 tag, or an APEv2 tag then an ID3v1 tag.
  Tail TailAt(std::size_t pos) const {
    Tail tail;
    const std::size_t size = p_.size();
    if (pos > size) return tail;
    if (pos == size) {
      tail.ok = true;
      return tail;
    }
    auto v1Fits = [&](std::size_t at, Tail* t) {
      if (at == size) return true;
      if (!Matches(reinterpret_cast<const std::uint8_t*>("TAG"), at, 3)) return false;
      const std::size_t plain = size - at;
      if (plain > 128) return false;
      const std::size_t given = 128 - plain;
      if (given > CountCands(at, size)) return false;
      t->v1 = true;
      t->v1Start = at;
      t->v1Given = static_cast<int>(given);
      return true;
    };
    Tail t;
    if (v1Fits(pos, &t)) {
      t.ok = true;
      return t;
    }
    const auto* ape = reinterpret_cast<const std::uint8_t*>("APETAGEX");
    // An APE tag with a header: its size says where it ends.
    if (Matches(ape, pos, 8) && pos + 32 <= size) {
      const std::uint8_t* h = p_.data() + pos;
      const std::uint32_t tagSize = h[12] | (h[13] << 8) | (h[14] << 16) |
                                    (static_cast<std::uint32_t>(h[15]) << 24);
      const bool isHeader = (h[23] & 0x20) != 0;
      if (isHeader && tagSize >= 32) {
        const std::size_t whole = 32 + static_cast<std::size_t>(tagSize);
        for (std::size_t given = 0; given <= whole; ++given) {
          const std::size_t end = pos + whole - given;
          if (end > size) continue;
          if (CountCands(pos, end) < given) break;
          Tail candidate;
          if (v1Fits(end, &candidate)) {
            candidate.ok = true;
            candidate.apeStart = pos;
            candidate.apeEnd = end;
            candidate.apeGiven = static_cast<int>(given);
            return candidate;
          }
        }
      }
    }
    // An APE tag with only a footer, found from the end of the file.
    for (const std::size_t f : apeFooters_) {
      if (f < pos) continue;
      const std::uint8_t* h = p_.data() + f;
      const std::size_t tagSize = h[12] | (h[13] << 8) | (h[14] << 16) |
                                  (static_cast<std::size_t>(h[15]) << 24);
      const std::size_t plain = f + 32 - pos;
      if (tagSize < plain) continue;
      const std::size_t given = tagSize - plain;
      if (given > CountCands(pos, f + 32)) continue;
      Tail candidate;
      if (v1Fits(f + 32, &candidate)) {
        candidate.ok = true;
        candidate.apeStart = pos;
        candidate.apeEnd = f + 32;
        candidate.apeGiven = static_cast<int>(given);
        return candidate;
      }
    }
    return tail;
  }

  // Puts back the CRs of a tag that lost `given` of its pairs; a choice
  // among more candidates than that is a guess.
  void RepairTagSpan(std::size_t a, std::size_t b, std::size_t given) {
    const std::size_t first = CandIndex(a), last = CandIndex(b);
    if (given == 0) return;
    if (given < last - first) ++summary_.tagsGuessed;
    for (std::size_t i = first; i < first + given && i < last; ++i) restore_[i] = 1;
  }

  void ApplyTail(const Tail& t) {
    if (t.apeEnd > t.apeStart) {
      summary_.apeTag = true;
      // The lost CRs are among the items: an LF in the header or footer (a
      // size byte of 10) is read as it stands.
      const bool header = Matches(reinterpret_cast<const std::uint8_t*>("APETAGEX"), t.apeStart, 8);
      const std::size_t itemsStart = t.apeStart + (header ? 32 : 0);
      const std::size_t itemsEnd = std::max(itemsStart, t.apeEnd - 32);
      const std::size_t given = static_cast<std::size_t>(t.apeGiven);
      if (CountCands(itemsStart, itemsEnd) >= given) {
        RepairTagSpan(itemsStart, itemsEnd, given);
      } else {
        RepairTagSpan(t.apeStart, t.apeEnd, given);
      }
    }
    if (t.v1) {
      summary_.id3v1Tag = true;
      RepairId3v1(t.v1Start, static_cast<std::size_t>(t.v1Given));
    }
  }

  // Whether each text field of an ID3v1 tag is text followed by nothing but
  // NUL padding (the comment's last two bytes may hold an ID3v1.1 track).
  static bool Id3v1FieldsPadded(const std::vector<std::uint8_t>& tag) {
    constexpr std::size_t kFields[][2] = {{3, 33}, {33, 63}, {63, 93}, {93, 97}, {97, 125}};
    for (const auto& field : kFields) {
      bool padding = false;
      for (std::size_t i = field[0]; i < field[1]; ++i) {
        if (tag[i] == 0) padding = true;
        else if (padding) return false;
      }
    }
    return true;
  }

  // An ID3v1 tag's fields have fixed places: of the ways to put the lost
  // CRs back, the one that leaves every field padded is taken.
  void RepairId3v1(std::size_t start, std::size_t given) {
    const std::size_t first = CandIndex(start), last = cand_.size();
    if (given == 0) return;
    std::vector<std::vector<std::size_t>> fitting;
    for (const auto& option : Combinations(first, last, given)) {
      if (Id3v1FieldsPadded(Materialize(start, p_.size(), option))) fitting.push_back(option);
    }
    if (fitting.size() == 1 || (given == last - first && !fitting.empty())) {
      Give(fitting.front());
      return;
    }
    RepairTagSpan(start, p_.size(), given);
  }

  // --- Frame chains ---------------------------------------------------------

  // Whether a frame of the stream `ref` starts at `pos` and is followed by
  // `depth` more (or by the end tags, once `framesBefore` + 1 frames make a
  // stream of at least two).
  bool Chains(std::size_t pos, const FrameHeader& ref, int depth, int framesBefore) const {
    const auto h = HeaderAt(pos);
    if (!h || !h->SameStream(ref)) return false;
    if (depth == 0) return true;
    const std::size_t length = static_cast<std::size_t>(h->frameLength);
    for (std::size_t given = 0; given <= length; ++given) {
      const std::size_t end = pos + length - given;
      if (end > p_.size()) continue;
      if (CountCands(pos, end) < given) break;
      if (Chains(end, ref, depth - 1, framesBefore + 1)) return true;
      if (framesBefore >= 1 && TailAt(end).ok) return true;
    }
    return false;
  }

  // How many frames of the stream `ref` follow one another from `pos`, up
  // to maxDepth + 1; reaching the end tags counts as reaching the most.
  int ChainDepth(std::size_t pos, const FrameHeader& ref, int maxDepth) const {
    const auto h = HeaderAt(pos);
    if (!h || !h->SameStream(ref)) return 0;
    if (maxDepth == 0) return 1;
    int best = 1;
    const std::size_t length = static_cast<std::size_t>(h->frameLength);
    for (std::size_t given = 0; given <= length; ++given) {
      const std::size_t end = pos + length - given;
      if (end > p_.size()) continue;
      if (CountCands(pos, end) < given) break;
      if (TailAt(end).ok) return maxDepth + 1;
      best = std::max(best, 1 + ChainDepth(end, ref, maxDepth - 1));
      if (best == maxDepth + 1) break;
    }
    return best;
  }

  std::optional<std::size_t> FindStreamStart(std::size_t from) const {
    for (std::size_t q = from; q + 4 <= p_.size(); ++q) {
      if (p_[q] != 0xFF) continue;
      const auto h = HeaderAt(q);
      if (h && Chains(q, *h, kChainDepth, 0)) return q;
    }
    return std::nullopt;
  }

  // --- ID3v2 ------------------------------------------------------------

  struct Id3Header {
    int major = 0;
    std::size_t whole = 0;      // original bytes, header and footer included
    std::size_t framesFrom = 0; // offset of the first frame
    bool unsynchronised = false;
    bool footer = false;
  };

  std::optional<Id3Header> Id3At(std::size_t pos) const {
    if (!Matches(reinterpret_cast<const std::uint8_t*>("ID3"), pos, 3) || pos + 10 > p_.size()) {
      return std::nullopt;
    }
    const std::uint8_t* h = p_.data() + pos;
    if (h[3] < 2 || h[3] > 4 || h[4] == 0xFF) return std::nullopt;
    std::uint32_t size = 0;
    if (!Syncsafe(h + 6, 4, &size)) return std::nullopt;
    Id3Header id3;
    id3.major = h[3];
    id3.unsynchronised = (h[5] & 0x80) != 0;
    id3.footer = id3.major == 4 && (h[5] & 0x10) != 0;
    id3.whole = 10 + size + (id3.footer ? 10 : 0);
    id3.framesFrom = 10;
    if ((h[5] & 0x40) && id3.major >= 3 && pos + 14 <= p_.size()) {
      std::uint32_t extended = 0;
      if (id3.major == 4) {
        if (Syncsafe(h + 10, 4, &extended)) id3.framesFrom = 10 + extended;
      } else {
        id3.framesFrom = 14 + BigEndian(h + 10, 4);
      }
    }
    return id3;
  }

  // Walks the frames of an ID3v2 tag from plain offset q to `end`, with
  // `left` CRs still to put back. Records the first way found in `path` (as
  // frame start, frame end, CRs given) and counts the ways, up to two.
  void WalkId3Frames(const Id3Header& id3, std::size_t q, std::size_t end, std::size_t left,
                     std::vector<std::array<std::size_t, 3>>& current,
                     std::vector<std::array<std::size_t, 3>>& path, int& ways) const {
    if (ways >= 2) return;
    if (q == end || p_[q] == 0) {
      // The end, or padding: zeros to the end, which hold no pair.
      for (std::size_t i = q; i < end; ++i) {
        if (p_[i] != 0) return;
      }
      if (left != 0) return;
      if (ways++ == 0) path = current;
      return;
    }
    // An LF in the frame header (a size byte of 10) is read as it stands: its
    // CR, if it lost one, was one the conversion added.
    const std::size_t headerSize = id3.major == 2 ? 6 : 10;
    if (q + headerSize > end) return;
    const std::size_t idSize = id3.major == 2 ? 3 : 4;
    for (std::size_t i = 0; i < idSize; ++i) {
      const std::uint8_t c = p_[q + i];
      if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return;
    }
    std::uint32_t size = 0;
    if (id3.major == 2) {
      size = BigEndian(p_.data() + q + 3, 3);
    } else if (id3.major == 3 || !Syncsafe(p_.data() + q + 4, 4, &size)) {
      size = BigEndian(p_.data() + q + 4, 4);
    }
    const std::size_t whole = headerSize + size;
    const std::size_t body = q + headerSize;
    for (std::size_t given = 0; given <= left && given <= size; ++given) {
      const std::size_t next = q + whole - given;
      if (next > end) continue;
      if (CountCands(body, next) < given) break;
      current.push_back({body, next, given});
      WalkId3Frames(id3, next, end, left - given, current, path, ways);
      current.pop_back();
      if (ways >= 2) return;
    }
  }

  void RepairId3Tag(const Id3Header& id3, std::size_t pos, std::size_t end, std::size_t given) {
    ++summary_.id3v2Tags;
    const std::size_t first = CandIndex(pos), last = CandIndex(end);
    if (given == 0) return;
    if (given == last - first) {
      for (std::size_t i = first; i < last; ++i) restore_[i] = 1;
      return;
    }
    std::vector<std::array<std::size_t, 3>> current, path;
    int ways = 0;
    const std::size_t framesEnd = end - (id3.footer ? 10 : 0);
    if (!id3.unsynchronised && pos + id3.framesFrom <= framesEnd) {
      WalkId3Frames(id3, pos + id3.framesFrom, framesEnd, given, current, path, ways);
    }
    if (ways != 1) {
      RepairTagSpan(pos, end, given);
      return;
    }
    bool guessed = false;
    for (const auto& [a, b, n] : path) {
      const std::size_t f = CandIndex(a), l = CandIndex(b);
      if (n > 0 && n < l - f) guessed = true;
      for (std::size_t i = f; i < f + n; ++i) restore_[i] = 1;
    }
    if (guessed) ++summary_.tagsGuessed;
  }

  // --- The walk -------------------------------------------------------------

  // Layer III bit reservoir, in bytes of main data counted from the stream's
  // first frame: where the previous frame's main data ended (in bits) and
  // where this frame's own main data area starts.
  struct Reservoir {
    bool known = false;
    std::int64_t dataEndBits = 0;
    std::int64_t areaStart = 0;
  };

  // Whether frame bytes `f` fit the frame's own structure and the stream's.
  bool FrameFits(const FrameHeader& h, const std::vector<std::uint8_t>& f,
                 const Reservoir& reservoir, std::size_t nextPos) const {
    if (h.protectedByCrc) {
      const auto crc = mp3::FrameCrcMatches(h, f.data(), f.size());
      if (crc && !*crc) return false;
    }
    if (h.layer == 3) {
      const mp3::SideInfo side = mp3::ParseSideInfo(h, f.data() + h.dataOffset());
      if (!side.plausible) return false;
      const std::int64_t area = h.frameLength - h.dataOffset() - h.sideInfoSize();
      const std::int64_t start = reservoir.areaStart - side.mainDataBegin;
      const std::int64_t endBits = start * 8 + side.totalPart23Bits();
      if (reservoir.known && start * 8 < reservoir.dataEndBits) return false;
      if (endBits > (reservoir.areaStart + area) * 8) return false;
      // The next frame's main data must start after this frame's ends, when
      // its side information is known for sure.
      const auto next = HeaderAt(nextPos);
      if (next && next->SameStream(h)) {
        const std::size_t sideAt = nextPos + static_cast<std::size_t>(next->dataOffset());
        const std::size_t sideEnd = sideAt + static_cast<std::size_t>(next->sideInfoSize());
        if (sideEnd <= p_.size() && CountCands(nextPos, sideEnd) == 0) {
          const mp3::SideInfo nextSide = mp3::ParseSideInfo(*next, p_.data() + sideAt);
          if (((reservoir.areaStart + area) - nextSide.mainDataBegin) * 8 < endBits) return false;
        }
      }
    }
    const XingInfo xing = FindXing(h, f.data(), f.size());
    if (xing.lameOffset != 0 && !LameTagCrcMatches(f.data(), xing.lameOffset)) return false;
    return true;
  }

  void Advance(Reservoir& reservoir, const FrameHeader& h, const std::vector<std::uint8_t>& f) {
    if (h.layer != 3) return;
    const mp3::SideInfo side = mp3::ParseSideInfo(h, f.data() + h.dataOffset());
    const std::int64_t area = h.frameLength - h.dataOffset() - h.sideInfoSize();
    const std::int64_t start = reservoir.areaStart - side.mainDataBegin;
    reservoir.dataEndBits = std::max(reservoir.known ? reservoir.dataEndBits : 0,
                                     start * 8 + side.totalPart23Bits());
    reservoir.known = true;
    reservoir.areaStart += area;
  }

  // Decides which of the frame's pairs had a genuine CR, `given` of them.
  void RepairFrame(Frame& frame, const FrameHeader& h, std::size_t given, bool lengthSure,
                   Reservoir& reservoir) {
    const std::size_t n = frame.last - frame.first;
    if (n > 0 || given > 0) ++summary_.framesWithPairs;
    std::vector<std::vector<std::size_t>> options = Combinations(frame.first, frame.last, given);
    // Too many ways to weigh one by one: the first is a guess.
    const bool tooMany = options.size() >= kMaxCombinations;
    if (tooMany) options.resize(1);
    std::vector<std::vector<std::size_t>> fitting;
    std::vector<std::uint8_t> chosenBytes;
    for (const auto& option : options) {
      std::vector<std::uint8_t> bytes = Materialize(frame.start, frame.end, option);
      if (FrameFits(h, bytes, reservoir, frame.end)) {
        if (fitting.empty()) chosenBytes = bytes;
        fitting.push_back(option);
      }
    }
    const bool choice = given > 0 && given < n;
    const bool noneFits = fitting.empty();
    if (noneFits) {
      // Nothing fits the structure: every choice stays open, and the first
      // is kept unless the music CRC picks another.
      fitting = options;
      chosenBytes = Materialize(frame.start, frame.end, options.front());
    }
    Give(fitting.front());
    if (choice && !tooMany && !noneFits && fitting.size() == 1 && lengthSure) {
      ++summary_.framesSettledByStructure;
    } else if (choice || !lengthSure) {
      frame.guessed = true;
      if (fitting.size() > kMaxAlternatives) fitting.resize(kMaxAlternatives);
      frame.alternatives = std::move(fitting);
    }
    if (frames_.empty()) {
      const XingInfo xing = FindXing(h, chosenBytes.data(), chosenBytes.size());
      if (xing.present) summary_.xingFrame = true;
      if (xing.lameOffset != 0 && LameTagCrcMatches(chosenBytes.data(), xing.lameOffset)) {
        summary_.lameTag = true;
        lame_ = true;
        const std::uint8_t* tag = chosenBytes.data() + xing.lameOffset;
        musicLength_ = BigEndian(tag + 28, 4);
        musicCrc_ = static_cast<std::uint16_t>(BigEndian(tag + 32, 2));
      }
    }
    Advance(reservoir, h, chosenBytes);
  }

  void Walk() {
    std::size_t pos = 0;
    const std::size_t size = p_.size();
    // Leading ID3v2 tags: the first frame (or the next tag) must start where
    // the tag's size says the tag ends.
    while (const auto id3 = Id3At(pos)) {
      bool placed = false;
      for (std::size_t given = 0; given <= id3->whole; ++given) {
        const std::size_t end = pos + id3->whole - given;
        if (end > size) continue;
        if (CountCands(pos, end) < given) break;
        const auto h = HeaderAt(end);
        if (Id3At(end) || (h && Chains(end, *h, kChainDepth, 0)) || end == size) {
          RepairId3Tag(*id3, pos, end, given);
          pos = end;
          placed = true;
          break;
        }
      }
      if (!placed) break;
    }
    std::optional<FrameHeader> ref;
    Reservoir reservoir;
    while (pos < size) {
      const std::optional<std::size_t> start = FindStreamStart(pos);
      if (!start) break;
      if (*start > pos) {
        summary_.bytesOutsideStream += static_cast<std::int64_t>(*start - pos);
        if (ref) ++summary_.resyncs;
      }
      pos = *start;
      ref = HeaderAt(pos);
      reservoir = Reservoir{};
      reservoir.areaStart = 0;
      // Frame by frame, while the frames chain.
      for (;;) {
        const auto h = HeaderAt(pos);
        if (!h || !h->SameStream(*ref)) break;
        // Each number of lost CRs puts the frame's end somewhere: keep those
        // where the most frames follow (or the end tags), the fewest CRs
        // first.
        struct Option {
          std::size_t given;
          bool tail;
        };
        std::vector<Option> found;
        int bestDepth = 0;
        const std::size_t length = static_cast<std::size_t>(h->frameLength);
        for (std::size_t given = 0; given <= length; ++given) {
          const std::size_t end = pos + length - given;
          if (end > size) continue;
          if (CountCands(pos, end) < given) break;
          const bool tail = TailAt(end).ok;
          const int depth = tail ? kChainDepth + 1 : ChainDepth(end, *ref, kChainDepth);
          if (depth == 0) continue;
          if (depth > bestDepth) {
            found.clear();
            bestDepth = depth;
          }
          if (depth == bestDepth) found.push_back({given, tail});
        }
        if (found.empty()) {
          // Nothing recognisable follows. A frame without pairs still has
          // its length for certain; one with pairs is left to the plain
          // repair.
          if (pos + length <= size && CountCands(pos, pos + length) == 0) {
            found.push_back({0, false});
          } else {
            break;
          }
        }
        const Option option = found.front();
        Frame frame;
        frame.start = pos;
        frame.end = pos + length - option.given;
        frame.length = h->frameLength;
        frame.first = CandIndex(frame.start);
        frame.last = CandIndex(frame.end);
        RepairFrame(frame, *h, option.given, found.size() == 1, reservoir);
        frames_.push_back(std::move(frame));
        pos = frames_.back().end;
        if (option.tail) {
          // The last frame: only end tags follow.
          ApplyTail(TailAt(pos));
          return;
        }
      }
      // The stream broke off here: look for it further on.
      if (pos < size) {
        const std::optional<std::size_t> again = FindStreamStart(pos + 1);
        if (!again) break;
        summary_.bytesOutsideStream += static_cast<std::int64_t>(*again - pos);
        ++summary_.resyncs;
        pos = *again;
      }
    }
    summary_.bytesOutsideStream += static_cast<std::int64_t>(size - std::min(pos, size));
  }

  // --- Music CRC --------------------------------------------------------

  std::size_t OutputOffset(std::size_t plainPos) const {
    std::size_t given = 0;
    const std::size_t upto = CandIndex(plainPos);
    for (std::size_t i = 0; i < upto; ++i) given += restore_[i];
    return plainPos + given;
  }

  std::vector<std::uint8_t> Output() const {
    std::vector<std::uint8_t> out;
    out.reserve(p_.size() + cand_.size());
    std::size_t c = 0;
    for (std::size_t i = 0; i < p_.size(); ++i) {
      if (c < cand_.size() && cand_[c] == i) {
        if (restore_[c]) out.push_back(kCR);
        ++c;
      }
      out.push_back(p_[i]);
    }
    return out;
  }

  // The music CRC of the output: from the end of the Info frame to the end
  // of the stream, when the LAME tag's music length says the stream is whole.
  std::optional<std::uint16_t> MusicCrcOf(const std::vector<std::uint8_t>& out) const {
    if (!lame_ || frames_.empty()) return std::nullopt;
    const std::size_t infoStart = OutputOffset(frames_.front().start);
    const std::size_t infoEnd = infoStart + static_cast<std::size_t>(frames_.front().length);
    const std::size_t end = OutputOffset(frames_.back().end);
    if (end < infoEnd || end - infoStart != musicLength_ || end > out.size()) return std::nullopt;
    return mp3::LameCrc(0, out.data() + infoEnd, end - infoEnd);
  }

  // Settles the guessed frames together when exactly one combination of
  // their open choices matches the LAME tag's music CRC.
  void ResolveByMusicCrc() {
    if (!lame_) return;
    std::vector<Frame*> open;
    for (std::size_t i = 1; i < frames_.size(); ++i) {
      if (frames_[i].guessed && frames_[i].alternatives.size() > 1) open.push_back(&frames_[i]);
    }
    std::size_t choices = 0;
    for (const Frame* frame : open) choices += frame->alternatives.size();
    if (open.empty() || open.size() > 512 || choices > 4096) return;
    const std::vector<std::uint8_t> out = Output();
    const auto base = MusicCrcOf(out);
    if (!base) return;
    const std::size_t end = OutputOffset(frames_.back().end);
    const std::uint16_t target = static_cast<std::uint16_t>(*base ^ musicCrc_);

    // deltas[k][j]: how choice j of open frame k changes the music CRC.
    std::vector<std::vector<std::uint16_t>> deltas;
    for (Frame* frame : open) {
      const std::size_t at = OutputOffset(frame->start);
      const LinearMap after = ZeroBytes(end - (at + static_cast<std::size_t>(frame->length)));
      const std::vector<std::uint8_t> applied =
          Materialize(frame->start, frame->end, frame->alternatives.front());
      std::vector<std::uint16_t> row;
      for (const auto& alternative : frame->alternatives) {
        const std::vector<std::uint8_t> bytes = Materialize(frame->start, frame->end, alternative);
        std::uint16_t crc = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
          crc = mp3::LameCrcStep(crc, static_cast<std::uint8_t>(bytes[i] ^ applied[i]));
        }
        row.push_back(after.Apply(crc));
      }
      deltas.push_back(std::move(row));
    }
    // Count the ways (up to 2) of reaching each CRC difference, frame by
    // frame, remembering one choice that reaches it.
    std::vector<std::uint8_t> ways(65536, 0), next(65536);
    std::vector<std::vector<std::uint8_t>> via(open.size(), std::vector<std::uint8_t>(65536));
    ways[0] = 1;
    for (std::size_t k = 0; k < open.size(); ++k) {
      std::fill(next.begin(), next.end(), 0);
      for (std::size_t v = 0; v < 65536; ++v) {
        if (!ways[v]) continue;
        for (std::size_t j = 0; j < deltas[k].size(); ++j) {
          const std::size_t w = v ^ deltas[k][j];
          if (next[w] == 0) via[k][w] = static_cast<std::uint8_t>(j);
          next[w] = static_cast<std::uint8_t>(std::min(2, next[w] + ways[v]));
        }
      }
      ways.swap(next);
    }
    if (ways[target] == 0) return;
    std::uint16_t v = target;
    std::vector<std::size_t> pick(open.size());
    for (std::size_t k = open.size(); k-- > 0;) {
      pick[k] = via[k][v];
      v = static_cast<std::uint16_t>(v ^ deltas[k][pick[k]]);
    }
    for (std::size_t k = 0; k < open.size(); ++k) {
      Frame& frame = *open[k];
      Take(frame.first, frame.last);
      Give(frame.alternatives[pick[k]]);
      std::swap(frame.alternatives[0], frame.alternatives[pick[k]]);
      if (ways[target] == 1) {
        frame.guessed = false;
        ++summary_.framesSettledByMusicCrc;
      }
    }
  }

  Mp3RepairSummary& summary_;
  std::vector<std::uint8_t> p_;     // the plain repair's bytes
  std::vector<std::size_t> cand_;   // plain offsets of LFs that lost a CR
  std::vector<std::uint8_t> restore_;
  std::vector<Frame> frames_;
  std::vector<std::size_t> apeFooters_;  // plain offsets
  bool lame_ = false;
  std::uint32_t musicLength_ = 0;
  std::uint16_t musicCrc_ = 0;
};

}  // namespace

std::vector<std::uint8_t> RepairMp3Bytes(const std::vector<std::uint8_t>& damaged,
                                         Mp3RepairSummary* summary) {
  Mp3RepairSummary local;
  Mp3RepairSummary& s = summary ? *summary : local;
  s = Mp3RepairSummary{};
  Mp3StreamWalk repair(damaged, &s);
  return repair.Run();
}

namespace {

struct Loaded {
  RepairResult result;
  std::vector<std::uint8_t> bytes;
  FileHandle handle = kNoFile;
};

RepairResult Failure(RepairResult result, FileOperation operation, const std::string& path,
                     int error) {
  result.ok = false;
  result.operation = operation;
  result.path = path;
  result.error = error;
  return result;
}

// Reads the open input whole; returns 0 or an error code.
int ReadAll(FileApi& files, FileHandle handle, std::int64_t size, std::vector<std::uint8_t>* bytes) {
  bytes->assign(static_cast<std::size_t>(size), 0);
  std::size_t have = 0;
  while (have < bytes->size()) {
    const std::size_t want = std::min<std::size_t>(ReadChunkSize, bytes->size() - have);
    std::size_t delivered = 0;
    if (const int error = files.Read(handle, bytes->data() + have, want, &delivered)) return error;
    if (delivered == 0) return kInputShrank;
    have += std::min(delivered, want);
  }
  return 0;
}

}  // namespace

RepairResult RepairMp3File(FileApi& files, const std::string& inputPath,
                           const ProgressReport& report, Mp3RepairSummary* summary) {
  RepairResult result;
  result.inputPath = inputPath;
  result.outputPath = MakeOutputPath(inputPath);
  FileHandle input = kNoFile;
  if (const int error = files.OpenForReading(inputPath, &input)) {
    return Failure(result, FileOperation::kOpenInput, inputPath, error);
  }
  SafeOutput output(files, result.outputPath);
  output.CopyAttributesFrom(input);
  if (const int error = output.Create()) {
    files.Close(input);
    return Failure(result, FileOperation::kCreateOutput, result.outputPath, error);
  }
  auto abandon = [&](FileOperation operation, const std::string& path, int error) {
    output.Abandon();
    if (input != kNoFile) files.Close(input);
    return Failure(result, operation, path, error);
  };
  std::int64_t size = 0;
  if (const int error = files.Measure(input, &size)) {
    return abandon(FileOperation::kMeasureInput, inputPath, error);
  }
  result.inputSize = size;
  std::vector<std::uint8_t> damaged;
  if (const int error = ReadAll(files, input, size, &damaged)) {
    return abandon(FileOperation::kReadInput, inputPath, error);
  }
  const std::vector<std::uint8_t> repaired = RepairMp3Bytes(damaged, summary);
  std::size_t written = 0;
  while (written < repaired.size()) {
    const std::size_t count =
        std::min<std::size_t>(WriteChunkLimit, repaired.size() - written);
    if (const int error = output.Write(repaired.data() + written, count)) {
      return abandon(FileOperation::kWriteOutput, result.outputPath, error);
    }
    written += count;
    result.outputSize = static_cast<std::int64_t>(written);
    if (report) {
      report(static_cast<int>(static_cast<std::int64_t>(written) * 100 /
                              static_cast<std::int64_t>(repaired.size())));
    }
  }
  if (const int error = output.Close()) {
    return abandon(FileOperation::kCloseOutput, result.outputPath, error);
  }
  const FileHandle closing = input;
  input = kNoFile;
  if (const int error = files.Close(closing)) {
    return abandon(FileOperation::kCloseInput, inputPath, error);
  }
  if (const int error = output.Commit()) {
    return Failure(result, FileOperation::kReplaceOutput, result.outputPath, error);
  }
  result.ok = true;
  return result;
}

RepairResult RepairMp3File(const std::string& inputPath, const ProgressReport& report,
                           Mp3RepairSummary* summary) {
  return RepairMp3File(SystemFiles(), inputPath, report, summary);
}

RepairResult AnalyzeMp3File(const std::string& inputPath, Mp3RepairSummary* summary) {
  return AnalyzeMp3File(SystemFiles(), inputPath, summary);
}

RepairResult AnalyzeMp3File(FileApi& files, const std::string& inputPath,
                            Mp3RepairSummary* summary) {
  RepairResult result;
  result.inputPath = inputPath;
  result.outputPath = MakeOutputPath(inputPath);
  FileHandle input = kNoFile;
  if (const int error = files.OpenForReading(inputPath, &input)) {
    return Failure(result, FileOperation::kOpenInput, inputPath, error);
  }
  std::int64_t size = 0;
  if (const int error = files.Measure(input, &size)) {
    files.Close(input);
    return Failure(result, FileOperation::kMeasureInput, inputPath, error);
  }
  result.inputSize = size;
  std::vector<std::uint8_t> damaged;
  if (const int error = ReadAll(files, input, size, &damaged)) {
    files.Close(input);
    return Failure(result, FileOperation::kReadInput, inputPath, error);
  }
  if (const int error = files.Close(input)) {
    return Failure(result, FileOperation::kCloseInput, inputPath, error);
  }
  Mp3RepairSummary local;
  Mp3RepairSummary& s = summary ? *summary : local;
  const std::vector<std::uint8_t> repaired = RepairMp3Bytes(damaged, &s);
  result.outputSize = static_cast<std::int64_t>(repaired.size());
  result.ok = true;
  return result;
}

}  // namespace quelvara
