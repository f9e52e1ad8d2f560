#include "repair/formats/mp3/mp3_tags.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <vector>

#include <zlib.h>

#include "repair/plain/crlf.h"
#include "repair/formats/mp3/frame_chain.h"

namespace quelvara::mp3 {
namespace {

bool Matches(const PairSet& pairs, std::size_t pos, const char* text, std::size_t count) {
  return pos + count <= pairs.size() && std::memcmp(pairs.plain() + pos, text, count) == 0;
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

std::uint32_t LittleEndian32(const std::uint8_t* b) {
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// One unit (tag frame or item) read at a plain offset: the bytes of its own
// header (read as they stand) and the original size of the body after it.
struct Unit {
  std::size_t header = 0;
  std::uint64_t body = 0;
};
using UnitReader = std::function<std::optional<Unit>(std::size_t pos)>;

struct UnitStep {
  std::size_t start = 0;      // plain offset of the unit
  std::size_t bodyStart = 0;  // plain span of its body
  std::size_t bodyEnd = 0;
  std::size_t genuine = 0;    // CRs its body lost
};

struct UnitPath {
  bool found = false;
  bool unique = false;  // the only way the sizes tile the span
  std::vector<UnitStep> steps;
};

// The ways the units tile plain span [from, to), whose original length is
// `originalLength`, zeros at the end allowed as padding when `padding`.
// Walked forward over unit-header offsets, keeping for each at most
// kReadingsPerOffset original offsets (the count of CRs lost before it) and
// the number of ways (up to 2) to reach each.
UnitPath WalkUnits(const PairSet& pairs, std::size_t from, std::size_t to,
                   std::uint64_t originalLength, bool padding, const UnitReader& read,
                   SearchBudget& budget) {
  UnitPath result;
  if (originalLength < to - from) return result;
  std::size_t padStart = to;
  if (padding) {
    while (padStart > from && pairs.at(padStart - 1) == 0) --padStart;
  }
  if (from >= padStart) {
    result.found = result.unique = originalLength == to - from;
    return result;
  }
  if (originalLength == to - from) {
    // No CR lost: each unit ends where its size says.
    std::size_t q = from;
    while (q < padStart) {
      budget.Spend();
      const auto unit = read(q);
      if (!unit || q + unit->header + unit->body > to) return result;
      const std::size_t e = q + unit->header + static_cast<std::size_t>(unit->body);
      result.steps.push_back({q, q + unit->header, e, 0});
      q = e;
    }
    result.found = result.unique = true;
    return result;
  }
  struct Slot {
    std::uint64_t lost = 0;  // CRs lost before this offset
    std::size_t pred = 0;    // offset of the unit before, if any
    std::uint8_t predSlot = 0;
    std::uint8_t ways = 0;
    bool first = false;
  };
  using Slots = std::array<Slot, kReadingsPerOffset>;
  // Unit offsets reached, in order; memory bounded by the span.
  std::map<std::size_t, Slots> reached;
  // About 100 bytes a node: a fifth of the span at most.
  const std::size_t reachLimit = (to - from) / 512 + 1024;
  if (!read(from)) return result;
  reached[from][0] = Slot{0, 0, 0, 1, true};
  bool overflow = false;
  int endWays = 0;
  std::size_t endPos = 0, endSlot = 0, endUnit = 0, endGenuine = 0;
  for (auto it = reached.begin(); it != reached.end(); ++it) {
    const std::size_t q = it->first;
    const auto unit = read(q);
    if (!unit) continue;
    const std::size_t bodyStart = q + unit->header;
    const std::uint64_t bodyEndMax = bodyStart + unit->body;  // with no CR lost
    if (bodyEndMax > to + pairs.Count(bodyStart, to)) continue;
    const std::size_t lastPlain = static_cast<std::size_t>(std::min<std::uint64_t>(bodyEndMax, to));
    const std::size_t inBody = pairs.Count(bodyStart, lastPlain);
    for (std::size_t s = 0; s < kReadingsPerOffset; ++s) {
      const Slot slot = it->second[s];
      if (slot.ways == 0) continue;
      const std::uint64_t original = (q - from) + slot.lost;
      // The end: the rest is padding of the original length left.
      const std::uint64_t originalAfter = original + unit->header + unit->body;
      if (originalAfter <= originalLength) {
        const std::uint64_t pad = originalLength - originalAfter;
        if (pad <= to - bodyStart) {
          const std::size_t e = to - static_cast<std::size_t>(pad);
          if (e <= bodyEndMax && (e == to || e >= padStart)) {
            const std::uint64_t g = bodyEndMax - e;
            if (g <= pairs.Count(bodyStart, e)) {
              budget.Spend();
              if (endWays == 0) {
                endPos = q, endSlot = s, endUnit = e, endGenuine = static_cast<std::size_t>(g);
              }
              endWays = std::min(2, endWays + slot.ways);
            }
          }
        }
      }
      // The next unit, one offset per count of CRs lost in the body.
      const std::size_t lo = static_cast<std::size_t>(std::max<std::uint64_t>(
          bodyEndMax > inBody ? bodyEndMax - inBody : 0, bodyStart + 1));
      const std::size_t hi = static_cast<std::size_t>(std::min<std::uint64_t>(bodyEndMax, padStart - 1));
      for (std::size_t e = lo; e <= hi && e < to; ++e) {
        budget.Spend();
        const std::uint64_t g = bodyEndMax - e;
        if (g > pairs.Count(bodyStart, e) || slot.lost + g > originalLength) continue;
        if (!read(e)) continue;
        const std::uint64_t lost = slot.lost + g;
        auto found = reached.find(e);
        if (found == reached.end()) {
          if (reached.size() >= reachLimit) return UnitPath{};
          found = reached.emplace(e, Slots{}).first;
        }
        bool placed = false;
        for (Slot& t : found->second) {
          if (t.ways != 0 && t.lost == lost) {
            t.ways = static_cast<std::uint8_t>(std::min(2, t.ways + slot.ways));
            placed = true;
            break;
          }
        }
        if (!placed) {
          for (Slot& t : found->second) {
            if (t.ways == 0) {
              t = Slot{lost, q, static_cast<std::uint8_t>(s), slot.ways, false};
              placed = true;
              break;
            }
          }
        }
        if (!placed) overflow = true;
      }
    }
  }
  if (endWays == 0) return result;
  result.found = true;
  result.unique = endWays == 1 && !overflow;
  std::size_t q = endPos, s = endSlot, e = endUnit, g = endGenuine;
  for (;;) {
    const auto unit = read(q);
    result.steps.push_back({q, q + unit->header, e, g});
    const Slot slot = reached[q][s];
    if (slot.first) break;
    const Slot prev = reached[slot.pred][slot.predSlot];
    g = static_cast<std::size_t>(slot.lost - prev.lost);
    e = q;
    q = slot.pred;
    s = slot.predSlot;
  }
  std::reverse(result.steps.begin(), result.steps.end());
  return result;
}

// A tag frame's header at plain offset `q`, in a tag or frame whose frames
// end at `end`: v2.2 ids of three letters and 24-bit sizes, v2.3 32-bit
// sizes, v2.4 syncsafe ones (or plain, with `plainSizes`).
std::optional<Unit> TagFrameAt(const PairSet& pairs, int major, std::size_t q, std::size_t end,
                               bool plainSizes) {
  const std::size_t header = major == 2 ? 6 : 10;
  if (q + header > end) return std::nullopt;
  const std::uint8_t* b = pairs.plain() + q;
  for (std::size_t i = 0; i < (major == 2 ? 3u : 4u); ++i) {
    const std::uint8_t c = b[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return std::nullopt;
  }
  std::uint32_t size = 0;
  if (major == 2) size = BigEndian(b + 3, 3);
  else if (major == 3 || plainSizes || !Syncsafe(b + 4, 4, &size)) size = BigEndian(b + 4, 4);
  return Unit{header, size};
}

std::size_t Sum(const UnitPath& path) {
  std::size_t total = 0;
  for (const UnitStep& step : path.steps) total += step.genuine;
  return total;
}

// Puts back exactly the CRs before the candidates at plain offsets `given`.
void Apply(PairSet& pairs, std::size_t a, std::size_t b, const std::vector<std::size_t>& given) {
  std::size_t k = pairs.Rank(a);
  std::size_t g = 0;
  for (std::size_t pos : pairs.InSpan(a, b, static_cast<std::size_t>(-1))) {
    while (g < given.size() && given[g] < pos) ++g;
    pairs.SetGenuine(k++, g < given.size() && given[g] == pos);
  }
}

// Where the picture data of an APIC (or v2.2 PIC) frame body starts.
std::optional<std::size_t> PictureStart(const PairSet& pairs, int major, std::size_t body,
                                        std::size_t end) {
  std::size_t p = body;
  if (p >= end) return std::nullopt;
  const std::uint8_t encoding = pairs.at(p++);
  if (major == 2) {
    p += 3;
  } else {
    while (p < end && pairs.at(p) != 0) ++p;
    ++p;
  }
  ++p;  // picture type
  if (p >= end) return std::nullopt;
  if (encoding == 1 || encoding == 2) {
    const std::size_t descStart = p;
    while (p + 1 < end && !(pairs.at(p) == 0 && pairs.at(p + 1) == 0 && (p - descStart) % 2 == 0)) {
      p += 2;
    }
    p += 2;
  } else {
    while (p < end && pairs.at(p) != 0) ++p;
    ++p;
  }
  if (p >= end) return std::nullopt;
  return p;
}

// Restores a picture in plain span [a, b) that lost `genuine` CRs through a
// hook. Returns whether the picture's own structure settled it; applies its
// placement whenever the hook gave one that fits.
std::optional<bool> RestorePicture(PairSet& pairs, std::size_t a, std::size_t b,
                                   std::size_t genuine, const Mp3RestoreHooks& hooks) {
  const std::uint8_t* p = pairs.plain() + a;
  const std::size_t n = b - a;
  decltype(hooks.png) hook = nullptr;
  if (n >= 4 && p[0] == 0x89 && p[1] == 'P' && p[2] == 'N' && p[3] == 'G') hook = hooks.png;
  if (n >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) hook = hooks.jpeg;
  if (hook == nullptr) return std::nullopt;
  const std::vector<std::size_t> all = pairs.InSpan(a, b, static_cast<std::size_t>(-1));
  const std::vector<std::uint8_t> damaged = pairs.Materialize(a, b, all);
  const PictureRestoration r = hook(damaged, static_cast<std::int64_t>(genuine));
  if (!r.recognised) return std::nullopt;
  // The restored bytes must be the plain bytes with CRs before candidates.
  std::vector<std::size_t> given;
  std::size_t j = 0;
  for (std::size_t i = a; i < b; ++i) {
    if (j < r.bytes.size() && r.bytes[j] == kCR && pairs.at(i) == kLF && pairs.IsCandidate(i) &&
        j + 1 < r.bytes.size() && r.bytes[j + 1] == kLF) {
      given.push_back(i);
      ++j;
    }
    if (j >= r.bytes.size() || r.bytes[j] != pairs.at(i)) return std::nullopt;
    ++j;
  }
  if (j != r.bytes.size() || given.size() != genuine) return std::nullopt;
  Apply(pairs, a, b, given);
  return r.complete && r.unitsGuessed == 0 && r.matchesGivenCount;
}

// Runs `settle` on the resynchronised view of plain span [a, b): the damaged
// bytes of the span with each 0x00 after a 0xFF taken out, the first `keep`
// plain bytes (a tag header) left as they stand. Unsynchronisation never
// touches a CR or an LF, and a 0x00 it takes out follows a 0xFF, so the
// view holds the same candidates in the same order; the view's decisions
// are copied back. `settle` gets the view and the count of bytes taken
// out. Returns false when the span cannot be viewed so.
bool SettleThroughView(PairSet& pairs, std::size_t a, std::size_t keep, std::size_t b,
                       SearchBudget& budget,
                       const std::function<void(PairSet& view, std::size_t removed)>& settle) {
  if (b > pairs.size() || a + keep > b) return false;
  budget.Spend(static_cast<std::int64_t>((b - a) / 16 + 1));
  std::vector<std::uint8_t> bytes =
      pairs.Materialize(a, b, pairs.InSpan(a, b, static_cast<std::size_t>(-1)));
  const std::size_t head = keep + pairs.Count(a, a + keep);
  std::size_t w = head;
  std::uint8_t prev = 0;
  for (std::size_t r = head; r < bytes.size(); ++r) {
    const std::uint8_t c = bytes[r];
    const bool stuffed = c == 0 && prev == 0xFF;
    prev = c;
    if (!stuffed) bytes[w++] = c;
  }
  const std::size_t removed = bytes.size() - w;
  bytes.resize(w);
  PairSet view(bytes);
  const std::size_t n = pairs.Count(a, b);
  if (view.Count(0, view.size()) != n) return false;
  settle(view, removed);
  const std::size_t base = pairs.Rank(a);
  for (std::size_t k = 0; k < n; ++k) pairs.SetGenuine(base + k, view.Genuine(k));
  return true;
}

// How a tag frame's body is laid out, from its format flags: bytes before
// the content (a decompressed size, an encryption method, a group byte, a
// data length), whether the content is unsynchronised on its own, and
// whether it is compressed (zlib) or encrypted.
struct BodyLayout {
  std::size_t skip = 0;
  bool unsynchronised = false;
  bool compressed = false;
  bool encrypted = false;
  // Where the size of the content once inflated stands in the body, if it
  // does (v2.3: plain, v2.4: syncsafe).
  std::optional<std::size_t> sizeAt;
};

BodyLayout LayoutOf(int major, std::uint8_t format, bool tagUnsynchronised) {
  BodyLayout layout;
  if (major == 3) {
    layout.compressed = (format & 0x80) != 0;
    layout.encrypted = (format & 0x40) != 0;
    if (layout.compressed) layout.sizeAt = 0;
    layout.skip = (layout.compressed ? 4 : 0) + (layout.encrypted ? 1 : 0) + ((format & 0x20) ? 1 : 0);
  } else if (major == 4) {
    layout.compressed = (format & 0x08) != 0;
    layout.encrypted = (format & 0x04) != 0;
    layout.skip = ((format & 0x40) ? 1 : 0) + (layout.encrypted ? 1 : 0);
    if (format & 0x01) {
      layout.sizeAt = layout.skip;
      layout.skip += 4;
    }
    layout.unsynchronised = (format & 0x02) != 0 || tagUnsynchronised;
  }
  return layout;
}

// Whether `z` is one whole zlib stream (its Adler-32 checked) that inflates
// to exactly `size` bytes; `produced` gets the bytes inflated on the way.
bool InflatesTo(const std::vector<std::uint8_t>& z, std::uint64_t size, std::uint64_t* produced) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  std::array<std::uint8_t, 16384> scratch;
  stream.next_in = const_cast<Bytef*>(z.data());
  stream.avail_in = static_cast<uInt>(z.size());
  int status = Z_OK;
  while (status == Z_OK && stream.total_out <= size) {
    stream.next_out = scratch.data();
    stream.avail_out = static_cast<uInt>(scratch.size());
    status = inflate(&stream, Z_NO_FLUSH);
    if (status == Z_BUF_ERROR && stream.avail_in == 0) break;
  }
  const bool whole = status == Z_STREAM_END && stream.avail_in == 0 && stream.total_out == size;
  *produced = stream.total_out;
  inflateEnd(&stream);
  return whole;
}

// Settles compressed content at plain span [a, b), which lost `genuine`
// CRs and inflates to `size` bytes: each placement (at most
// kMaxCombinations) is inflated, and one that alone comes out whole is
// certain. Empty when none does or the content is too big to try.
std::optional<bool> SettleInflated(PairSet& pairs, std::size_t a, std::size_t b, std::size_t genuine,
                                   std::uint64_t size, SearchBudget& budget) {
  constexpr std::uint64_t kMostInflated = std::uint64_t{16} << 20;
  constexpr std::size_t kMostCandidates = 4096;
  const std::size_t n = pairs.Count(a, b);
  if (genuine > n || n > kMostCandidates || size > kMostInflated || b - a > kMostInflated ||
      b - a > std::numeric_limits<uInt>::max()) {
    return std::nullopt;
  }
  const std::vector<std::size_t> candidates = pairs.InSpan(a, b, n);
  bool complete = false;
  const auto options = Combinations(n, genuine, kMaxCombinations, &complete);
  std::vector<std::size_t> first;
  std::size_t fitting = 0;
  for (const auto& option : options) {
    std::vector<std::size_t> given;
    for (std::size_t i : option) given.push_back(candidates[i]);
    std::uint64_t produced = 0;
    const bool whole = InflatesTo(pairs.Materialize(a, b, given), size, &produced);
    budget.Spend(static_cast<std::int64_t>((b - a + produced) / 16 + 1));
    if (!whole) continue;
    if (fitting++ == 0) first = given;
    else break;
  }
  if (fitting == 0) return std::nullopt;
  Apply(pairs, a, b, first);
  return complete && fitting == 1;
}

// Settles a picture frame's content at plain span [a, b), which lost
// `genuine` CRs: the fields before the picture hold no candidate, and the
// picture goes to its format's restorer. Empty when nothing recognised it.
std::optional<bool> SettlePictureFrame(PairSet& pairs, int major, std::size_t a, std::size_t b,
                                       std::size_t genuine, const Mp3RestoreHooks& hooks) {
  const auto pic = PictureStart(pairs, major, a, b);
  if (!pic || pairs.Count(a, *pic) != 0) return std::nullopt;
  SettleSpan(pairs, a, *pic, 0);
  return RestorePicture(pairs, *pic, b, genuine, hooks);
}

std::optional<Unit> ApeItemAt(const PairSet& pairs, std::size_t q, std::size_t to) {
  if (q + 11 > to) return std::nullopt;
  const std::uint8_t* b = pairs.plain() + q;
  const std::uint32_t value = LittleEndian32(b);
  // Only the read-only bit and the content type are defined for an item.
  if ((LittleEndian32(b + 4) & ~std::uint32_t{7}) != 0) return std::nullopt;
  std::size_t k = q + 8;
  while (k < to && k < q + 8 + 256 && pairs.at(k) >= 0x20 && pairs.at(k) <= 0x7E) ++k;
  if (k >= to || pairs.at(k) != 0 || k - (q + 8) < 2) return std::nullopt;
  return Unit{k + 1 - q, value};
}

// A chapter (CHAP) or table of contents (CTOC) holds frames of its own
// after its fixed fields (an element id; times and offsets, or flags and
// child ids), which are read as they stand: when the chapter's count is
// open, its frames' sizes settle it frame by frame. Empty when they do not
// tile it.
std::optional<bool> SettleChapter(PairSet& pairs, int major, bool plainSizes, const UnitStep& step,
                                  SearchBudget& budget) {
  const std::size_t end = step.bodyEnd;
  std::size_t p = step.bodyStart;
  auto skipString = [&] {
    while (p < end && pairs.at(p) != 0) ++p;
    ++p;
  };
  skipString();
  if (Matches(pairs, step.start, "CTOC", 4)) {
    if (p + 2 > end) return std::nullopt;
    const std::size_t entries = pairs.at(p + 1);
    p += 2;
    for (std::size_t e = 0; e < entries && p < end; ++e) skipString();
  } else {
    p += 16;
  }
  if (p >= end || pairs.Count(p, end) < step.genuine) return std::nullopt;
  const UnitReader read = [&pairs, major, end, plainSizes](std::size_t q) {
    return TagFrameAt(pairs, major, q, end, plainSizes);
  };
  const UnitPath sub = WalkUnits(pairs, p, end, (end - p) + step.genuine, false, read, budget);
  if (!sub.found || Sum(sub) != step.genuine) return std::nullopt;
  SettleSpan(pairs, step.bodyStart, end, 0);
  bool certain = sub.unique;
  for (const UnitStep& inner : sub.steps) {
    certain = SettleSpan(pairs, inner.bodyStart, inner.bodyEnd, inner.genuine) && certain;
  }
  return certain;
}

bool FieldsPadded(const std::vector<std::uint8_t>& tag) {
  constexpr std::size_t kFields[][2] = {{3, 33}, {33, 63}, {63, 93}, {93, 97}, {97, 125}};
  for (const auto& field : kFields) {
    bool pad = false;
    for (std::size_t i = field[0]; i < field[1] && i < tag.size(); ++i) {
      if (tag[i] == 0) pad = true;
      else if (pad) return false;
    }
  }
  return true;
}

void Count(PartTally& t, bool certain, std::size_t bytes) {
  ++t.count;
  if (certain) ++t.certain;
  else ++t.guessed;
  t.bytes += static_cast<std::int64_t>(bytes);
}

}  // namespace

std::optional<Id3v2Header> Id3v2At(const PairSet& pairs, std::size_t pos) {
  if (!Matches(pairs, pos, "ID3", 3) || pos + 10 > pairs.size()) return std::nullopt;
  const std::uint8_t* h = pairs.plain() + pos;
  if (h[3] < 2 || h[3] > 4 || h[4] == 0xFF) return std::nullopt;
  std::uint32_t size = 0;
  if (!Syncsafe(h + 6, 4, &size)) return std::nullopt;
  Id3v2Header id3;
  id3.major = h[3];
  id3.unsynchronised = (h[5] & 0x80) != 0;
  id3.footer = id3.major == 4 && (h[5] & 0x10) != 0;
  id3.whole = 10 + static_cast<std::size_t>(size) + (id3.footer ? 10 : 0);
  id3.framesFrom = 10;
  if ((h[5] & 0x40) && id3.major >= 3 && pos + 14 <= pairs.size()) {
    std::uint32_t extended = 0;
    if (id3.major == 4) {
      if (Syncsafe(h + 10, 4, &extended)) id3.framesFrom = 10 + extended;
    } else {
      id3.framesFrom = 14 + static_cast<std::size_t>(BigEndian(h + 10, 4));
    }
  }
  return id3;
}

std::optional<ApeAt> ApeAtPos(const PairSet& pairs, std::size_t pos) {
  if (!Matches(pairs, pos, "APETAGEX", 8) || pos + 32 > pairs.size()) return std::nullopt;
  const std::uint8_t* h = pairs.plain() + pos;
  ApeAt ape;
  ape.isHeader = (h[23] & 0x20) != 0;
  ape.hasHeader = (h[23] & 0x80) != 0;
  const std::uint32_t size = LittleEndian32(h + 12);
  if (size < 32) return std::nullopt;
  ape.whole = size + (ape.hasHeader ? 32u : 0u);
  return ape;
}

bool Id3v1At(const PairSet& pairs, std::size_t pos) {
  // The "TAG" inside an APEv2 header or footer is not one.
  return Matches(pairs, pos, "TAG", 3) && !(pos >= 3 && Matches(pairs, pos - 3, "APETAGEX", 8));
}

void ApeFooterOnlyStarts(const PairSet& pairs, std::size_t footer, bool doubled, std::size_t limit,
                         std::size_t* steps, SearchBudget& budget, std::vector<ApeStart>& out) {
  const auto ape = ApeAtPos(pairs, footer);
  if (!ape || ape->isHeader) return;
  // Items and footer: the tag as it stands without a header.
  const std::uint64_t whole = ape->whole - (ape->hasHeader ? 32 : 0);
  const std::size_t footerEnd = footer + 32;
  if (whole > footerEnd + pairs.Count(0, footerEnd)) return;
  const std::size_t lowest = whole > footerEnd ? 0 : footerEnd - static_cast<std::size_t>(whole);
  std::size_t added = 0;
  // One start per count of CRs lost: the count rises with the start, the
  // pairs left to have lost them fall.
  for (std::size_t s = lowest; s <= footer && added < limit && *steps > 0; ++s) {
    --*steps;
    budget.Spend();
    const std::size_t g = s + static_cast<std::size_t>(whole) - footerEnd;
    if (g > pairs.Count(s, footerEnd) || (doubled && g > 0)) break;
    if (s == footer ? whole != 32 : !ApeItemAt(pairs, s, footer)) continue;
    out.push_back({s, whole});
    ++added;
  }
}

bool SettleSpan(PairSet& pairs, std::size_t a, std::size_t b, std::size_t genuine) {
  const std::size_t first = pairs.Rank(a), last = pairs.Rank(b);
  const std::size_t n = last - first;
  for (std::size_t k = first; k < last; ++k) pairs.SetGenuine(k, k - first < genuine);
  return genuine == 0 || genuine >= n;
}

void SettleId3v2(PairSet& pairs, const Id3v2Header& tag, std::size_t start, std::size_t end,
                 std::size_t genuine, const Mp3RestoreHooks& hooks, SearchBudget& budget,
                 TagTally& tally) {
  if (tag.unsynchronised && tag.major < 4) {
    // The frame sizes of a v2.2 or v2.3 tag unsynchronised as a whole
    // count its bytes before unsynchronisation: the frames are walked over
    // the resynchronised view (the tag header stays as it stands).
    const bool viewed = SettleThroughView(
        pairs, start, std::min<std::size_t>(10, end - start), end, budget,
        [&](PairSet& view, std::size_t removed) {
          Id3v2Header inner = tag;
          inner.unsynchronised = false;
          inner.whole = tag.whole - std::min(tag.whole, removed);
          // An extended header is unsynchronised with the frames.
          if (const auto reread = Id3v2At(view, 0)) inner.framesFrom = reread->framesFrom;
          SettleId3v2(view, inner, 0, view.size(), genuine, hooks, budget, tally);
        });
    if (!viewed) Count(tally.units, SettleSpan(pairs, start, end, genuine), end - start);
    return;
  }
  const std::size_t framesEnd = end - std::min(end - start, std::size_t{tag.footer ? 10u : 0u});
  const std::size_t from = start + tag.framesFrom;
  // An LF in the tag header (a size byte of 10) is read as it stands.
  const bool walkable = from <= framesEnd;
  UnitPath path;
  bool plainSizes = false;
  if (walkable) {
    const int major = tag.major;
    // Some writers stored v2.4 frame sizes as plain integers: when the
    // syncsafe reading does not tile the tag, the plain one is tried.
    for (const bool plain : {false, true}) {
      if (plain && (major != 4 || (path.found && Sum(path) == genuine))) break;
      plainSizes = plain;
      const UnitReader read = [&pairs, major, framesEnd, plain](std::size_t q) {
        return TagFrameAt(pairs, major, q, framesEnd, plain);
      };
      const std::uint64_t frameBytes = tag.whole - (tag.footer ? 10u : 0u);
      if (frameBytes >= tag.framesFrom) {
        path = WalkUnits(pairs, from, framesEnd, frameBytes - tag.framesFrom, true, read, budget);
      }
    }
  }
  std::size_t total = 0;
  for (const UnitStep& step : path.steps) total += step.genuine;
  if (!path.found || total != genuine) {
    // Settled as a whole: one unit.
    Count(tally.units, SettleSpan(pairs, start, end, genuine), end - start);
    return;
  }
  SettleSpan(pairs, start, from, 0);
  for (const UnitStep& step : path.steps) {
    bool certain = false;
    const bool picture = (tag.major == 2 && Matches(pairs, step.start, "PIC", 3)) ||
                         (tag.major > 2 && Matches(pairs, step.start, "APIC", 4));
    SettleSpan(pairs, step.start, step.bodyStart, 0);
    // A group byte, an encryption method and a data length come before the
    // content, which may be unsynchronised on its own; compressed content
    // is settled by inflating it, encrypted content stays opaque.
    const BodyLayout layout =
        LayoutOf(tag.major, tag.major == 2 ? 0 : pairs.at(step.start + 9), tag.unsynchronised);
    const std::size_t content = step.bodyStart + layout.skip;
    std::optional<bool> settled;
    if (!layout.encrypted && content <= step.bodyEnd && pairs.Count(step.bodyStart, content) == 0 &&
        (picture || layout.compressed)) {
      std::uint64_t inflated = 0;
      if (layout.sizeAt) {
        const std::uint8_t* at = pairs.plain() + step.bodyStart + *layout.sizeAt;
        std::uint32_t value = 0;
        inflated = tag.major == 3 || !Syncsafe(at, 4, &value) ? BigEndian(at, 4) : value;
      }
      const auto settle = [&](PairSet& on, std::size_t a, std::size_t b) -> std::optional<bool> {
        if (!layout.compressed) return SettlePictureFrame(on, tag.major, a, b, step.genuine, hooks);
        if (!layout.sizeAt) return std::nullopt;
        return SettleInflated(on, a, b, step.genuine, inflated, budget);
      };
      if (layout.unsynchronised) {
        SettleThroughView(pairs, content, 0, step.bodyEnd, budget,
                          [&](PairSet& view, std::size_t) { settled = settle(view, 0, view.size()); });
      } else {
        settled = settle(pairs, content, step.bodyEnd);
      }
    }
    const bool chapter = tag.major > 2 && (Matches(pairs, step.start, "CHAP", 4) ||
                                           Matches(pairs, step.start, "CTOC", 4));
    if (!settled && chapter && pairs.at(step.start + 9) == 0 && !tag.unsynchronised &&
        step.genuine > 0 && step.genuine < pairs.Count(step.bodyStart, step.bodyEnd)) {
      settled = SettleChapter(pairs, tag.major, plainSizes, step, budget);
    }
    if (settled) {
      certain = *settled;
    } else {
      certain = SettleSpan(pairs, step.bodyStart, step.bodyEnd, step.genuine);
    }
    if (picture) Count(tally.pictures, certain, step.bodyEnd - step.bodyStart);
    Count(tally.units, certain && path.unique, step.bodyEnd - step.start);
  }
}

void SettleApe(PairSet& pairs, std::size_t start, std::size_t end, std::size_t genuine,
               SearchBudget& budget, TagTally& tally) {
  const auto head = ApeAtPos(pairs, start);
  const std::size_t from = start + (head && head->isHeader ? 32 : 0);
  const std::size_t to = end >= from + 32 ? end - 32 : from;
  // An LF in the header or footer (a size byte of 10) is read as it stands.
  const bool walkable = end >= from + 32;
  UnitPath path;
  if (walkable) {
    const UnitReader read = [&pairs, to](std::size_t q) { return ApeItemAt(pairs, q, to); };
    // Original length of the items: the whole tag less header and footer.
    const std::uint64_t original = (end - start) + genuine - (from - start) - 32;
    path = WalkUnits(pairs, from, to, original, false, read, budget);
    // The footer, where no pair hides a byte of it, counts the items.
    if (path.found && pairs.Count(to, end) == 0 && Matches(pairs, to, "APETAGEX", 8) &&
        LittleEndian32(pairs.plain() + to + 16) != path.steps.size()) {
      path = UnitPath{};
    }
  }
  std::size_t total = 0;
  for (const UnitStep& step : path.steps) total += step.genuine;
  if (!path.found || total != genuine) {
    Count(tally.units, SettleSpan(pairs, start, end, genuine), end - start);
    return;
  }
  SettleSpan(pairs, start, end, 0);
  for (const UnitStep& step : path.steps) {
    const bool certain = SettleSpan(pairs, step.bodyStart, step.bodyEnd, step.genuine);
    Count(tally.units, certain && path.unique, step.bodyEnd - step.start);
  }
}

void SettleId3v1(PairSet& pairs, std::size_t start, std::size_t end, std::size_t genuine,
                 TagTally& tally) {
  const std::vector<std::size_t> cands = pairs.InSpan(start, end, kMaxCombinations);
  const std::size_t n = pairs.Count(start, end);
  bool certain = SettleSpan(pairs, start, end, genuine);
  if (!certain && n == cands.size()) {
    bool complete = false;
    const auto options = Combinations(n, genuine, kMaxCombinations, &complete);
    std::vector<std::size_t> fitting;
    for (std::size_t o = 0; o < options.size(); ++o) {
      std::vector<std::size_t> given;
      for (std::size_t i : options[o]) given.push_back(cands[i]);
      if (FieldsPadded(pairs.Materialize(start, end, given))) fitting.push_back(o);
    }
    if (!fitting.empty()) {
      std::vector<std::size_t> given;
      for (std::size_t i : options[fitting.front()]) given.push_back(cands[i]);
      Apply(pairs, start, end, given);
      certain = complete && fitting.size() == 1;
    }
  }
  Count(tally.units, certain, end - start);
}

}  // namespace quelvara::mp3
