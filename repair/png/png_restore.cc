// The PNG restorer walks the damaged bytes chunk by chunk. At each chunk it
// reads the length and type (every way the CR LF pairs inside those fields
// can be read), then, for each count g of genuine CRs among the pairs of the
// data, finds where the data must end: the data is `length` bytes once g of
// its pairs keep their CR. A count is kept only when a plausible chunk
// header follows the CRC field (a type of four letters with the reserved
// bit clear, a length that fits in what is left), and then the CRC-32 of
// type and data decides which g pairs keep their CR.
//
// The CRC search works on the CRC's linearity: with the message length
// fixed, the CRC is the XOR of one term per stretch between pairs, and each
// term depends only on how many genuine CRs stand after it. The terms are
// tabled once, so each combination costs a few XORs. The number of
// combinations tried per file is capped (kCombinationBase and
// kCombinationsPerByte); a count whose
// combinations do not fit in what is left of the cap stays undecided.
#include "repair/png/png_restore.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

namespace quelvara {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Span = std::span<const std::uint8_t>;

constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// CRC combinations tried in one file, all chunks together: a base and a
// share per input byte (each combination costs a few XORs).
constexpr std::int64_t kCombinationBase = std::int64_t{1} << 22;
constexpr std::int64_t kCombinationsPerByte = 2;
// Readings of one fixed-size field (each pair inside doubles them).
constexpr std::size_t kMaxReadings = 64;

bool IsPairAt(Span d, std::size_t i) {
  return i + 1 < d.size() && d[i] == kCr && d[i + 1] == kLf;
}

void AppendPlain(Span d, std::size_t from, std::size_t to, Bytes& out) {
  for (std::size_t i = from; i < to; ++i) {
    if (d[i] == kCr && i + 1 < d.size() && d[i + 1] == kLf) continue;
    out.push_back(d[i]);
  }
}

// One way to read `size` output bytes starting at a damaged position.
struct Reading {
  std::array<std::uint8_t, 8> bytes{};
  std::size_t end = 0;           // damaged position after the field
  int genuine = 0;               // pairs read with their CR
  std::array<std::size_t, 8> genuineAt{};  // their CR positions
};

bool IsLetter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Bytes from `lettersFrom` on must be letters (a chunk type): readings that
// break it are dropped as soon as they do.
void ReadField(Span d, std::size_t at, std::size_t size, std::size_t lettersFrom, Reading& partial,
               std::size_t filled, std::vector<Reading>& out) {
  if (out.size() >= kMaxReadings) return;
  if (filled > lettersFrom && !IsLetter(partial.bytes[filled - 1])) return;
  if (filled == size) {
    partial.end = at;
    out.push_back(partial);
    return;
  }
  if (at >= d.size()) return;
  if (IsPairAt(d, at)) {
    // The CR kept: it is this byte, and the LF comes next.
    Reading kept = partial;
    kept.bytes[filled] = kCr;
    kept.genuineAt[kept.genuine++] = at;
    ReadField(d, at + 1, size, lettersFrom, kept, filled + 1, out);
    // The CR dropped: the LF is this byte.
    partial.bytes[filled] = kLf;
    ReadField(d, at + 2, size, lettersFrom, partial, filled + 1, out);
    return;
  }
  partial.bytes[filled] = d[at];
  ReadField(d, at + 1, size, lettersFrom, partial, filled + 1, out);
}

std::vector<Reading> ReadFields(Span d, std::size_t at, std::size_t size,
                                std::size_t lettersFrom = 8) {
  std::vector<Reading> out;
  Reading partial;
  ReadField(d, at, size, lettersFrom, partial, 0, out);
  return out;
}

std::uint32_t BigEndian32(const std::uint8_t* b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

bool PlausibleType(const std::uint8_t* t) {
  return IsLetter(t[0]) && IsLetter(t[1]) && IsLetter(t[2]) && IsLetter(t[3]) &&
         (t[2] & 0x20) == 0;
}

// CRC-32 arithmetic on the register without its initial value and final
// inversion, which is linear in the message.
struct CrcTables {
  std::uint32_t table[256];
  CrcTables() {
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
  }
};
const CrcTables& Tables() {
  static const CrcTables tables;
  return tables;
}

// The linear part of the CRC of `size` bytes.
std::uint32_t Linear(const std::uint8_t* data, std::size_t size) {
  return static_cast<std::uint32_t>(crc32_z(0xFFFFFFFFul, data, size)) ^ 0xFFFFFFFFu;
}
// Product of two terms modulo the CRC polynomial; kOne is x^0.
constexpr std::uint32_t kOne = 0x80000000u;
std::uint32_t Multiply(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::uint32_t>(crc32_combine_op(b, 0, a));
}
// x^(8 * bytes).
std::uint32_t BytePower(std::uint64_t bytes) {
  return static_cast<std::uint32_t>(crc32_combine_gen64(static_cast<z_off64_t>(bytes)));
}
// The linear term moved `bytes` further from the message's end.
std::uint32_t Shift(std::uint32_t v, std::uint64_t bytes) {
  return bytes == 0 ? v : Multiply(BytePower(bytes), v);
}
std::uint32_t ShiftOne(std::uint32_t v) { return (v >> 8) ^ Tables().table[v & 0xFF]; }
// CRC-32 of `size` zero bytes: the constant that turns the linear part into
// the real CRC of a message of that size.
std::uint32_t ZerosCrc(std::uint64_t size) { return ~Shift(0xFFFFFFFFu, size); }

std::int64_t Binomial(std::int64_t n, std::int64_t k, std::int64_t cap) {
  if (k < 0 || k > n) return 0;
  k = std::min(k, n - k);
  // r * (n - k + i) stays below 2^63 while r <= cap < 2^25 and n < 2^38.
  std::int64_t r = 1;
  for (std::int64_t i = 1; i <= k; ++i) {
    if (n - k + i > (std::int64_t{1} << 37)) return cap + 1;
    r = r * (n - k + i) / i;
    if (r > cap) return cap + 1;
  }
  return r;
}

// One way to read a chunk that the checks let through.
struct ChunkChoice {
  std::size_t headerEnd = 0;    // damaged position where the data starts
  std::uint32_t length = 0;
  std::array<std::uint8_t, 4> type{};
  std::vector<std::size_t> genuine;  // CR positions kept, header to CRC
  std::size_t end = 0;          // damaged position after the CRC field
  bool crcMatched = false;
  bool atInputEnd = false;  // no chunk follows: the input ends after the CRC
};

class PngWalk {
 public:
  PngWalk(Span d, std::int64_t budget) : d_(d), budget_(budget) {
    for (std::size_t i = 0; i + 1 < d.size(); ++i) {
      if (d[i] == kCr && d[i + 1] == kLf) pairs_.push_back(i);
    }
  }

  const std::vector<std::size_t>& pairs() const { return pairs_; }

  // The damaged position after the signature, or 0 when it is not there.
  std::size_t Signature(std::vector<std::size_t>& genuine) const {
    for (const Reading& r : ReadFields(d_, 0, 8)) {
      if (std::memcmp(r.bytes.data(), kSignature, 8) == 0) {
        genuine.insert(genuine.end(), r.genuineAt.begin(), r.genuineAt.begin() + r.genuine);
        return r.end;
      }
    }
    return 0;
  }

  // Every choice for the chunk at `at`, CRC-matched ones first; `decided`
  // tells whether the search covered every count the header let through.
  std::vector<ChunkChoice> Chunk(std::size_t at, bool& decided) {
    decided = true;
    std::vector<ChunkChoice> matched, plausible;
    for (const Reading& header : ReadFields(d_, at, 8, 4)) {
      const std::uint32_t length = BigEndian32(header.bytes.data());
      if (length > 0x7FFFFFFFu || !PlausibleType(header.bytes.data() + 4)) continue;
      const std::size_t q = header.end;
      if (length > d_.size() - q) continue;
      TryCounts(header, length, q, matched, plausible, decided);
    }
    // A choice that runs to the very end of the input (swallowing the chunks
    // that would follow) only stands when nothing else does.
    for (auto* list : {&matched, &plausible}) {
      const bool anyFollowed = std::any_of(list->begin(), list->end(), [](const ChunkChoice& c) { return !c.atInputEnd; });
      if (anyFollowed) {
        list->erase(std::remove_if(list->begin(), list->end(), [](const ChunkChoice& c) { return c.atInputEnd; }),
                    list->end());
      }
    }
    // Fewest genuine CRs first: a doubled damage then reads as it stands.
    auto fewer = [](const ChunkChoice& a, const ChunkChoice& b) { return a.genuine.size() < b.genuine.size(); };
    if (!matched.empty()) {
      std::stable_sort(matched.begin(), matched.end(), fewer);
      return matched;
    }
    decided = false;
    std::stable_sort(plausible.begin(), plausible.end(), fewer);
    return plausible;
  }

 private:
  // Index of the first pair at or after `pos`.
  std::size_t FirstPair(std::size_t pos) const {
    return static_cast<std::size_t>(std::lower_bound(pairs_.begin(), pairs_.end(), pos) - pairs_.begin());
  }

  // Whether a chunk can start at `at` (or the input ends there).
  bool NextHeaderFits(std::size_t at) const {
    if (at == d_.size()) return true;
    for (const Reading& r : ReadFields(d_, at, 8, 4)) {
      const std::uint32_t length = BigEndian32(r.bytes.data());
      if (PlausibleType(r.bytes.data() + 4) && length <= d_.size() - r.end) return true;
    }
    return false;
  }

  void TryCounts(const Reading& header, std::uint32_t length, std::size_t q,
                 std::vector<ChunkChoice>& matched, std::vector<ChunkChoice>& plausible,
                 bool& decided) {
    const std::size_t k = FirstPair(q);
    const bool isEnd = std::memcmp(header.bytes.data() + 4, "IEND", 4) == 0;
    for (std::uint64_t g = 0; g <= length; ++g) {
      // m: pairs inside the data, the smallest with c[k+m] - m >= q + length - g.
      const std::uint64_t need = q + length - g;
      std::size_t lo = 0, hi = pairs_.size() - k;
      while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (pairs_[k + mid] - mid >= need) hi = mid; else lo = mid + 1;
      }
      const std::size_t m = lo;
      // Fewer pairs than genuine CRs (the one at the end counted): larger g
      // only has fewer.
      if (m + 1 < g) break;
      const std::size_t e = static_cast<std::size_t>(need + m);
      if (e > d_.size()) continue;
      const bool trailing = k + m < pairs_.size() && pairs_[k + m] == e;
      // (a) the data ends before the pair at e (if any); the CRC is read from e.
      if (m >= g) ConsiderRange(header, length, q, k, m, g, false, e, isEnd, matched, plausible, decided);
      // (b) the data's last byte is the CR of the pair at e.
      if (trailing && g >= 1) {
        ConsiderRange(header, length, q, k, m + 1, g, true, e + 1, isEnd, matched, plausible, decided);
      }
    }
  }

  void ConsiderRange(const Reading& header, std::uint32_t length, std::size_t q, std::size_t k,
                     std::size_t m, std::uint64_t g, bool lastForced, std::size_t crcAt, bool isEnd,
                     std::vector<ChunkChoice>& matched, std::vector<ChunkChoice>& plausible,
                     bool& decided) {
    // The next type's four letters stand somewhere in the 8 bytes after the
    // CRC and length fields, each of which may have grown by its pairs.
    if (!isEnd && crcAt + 8 < d_.size()) {
      bool letters = false;
      for (std::size_t i = crcAt + 8; i <= crcAt + 16 && i + 4 <= d_.size() && !letters; ++i) {
        letters = IsLetter(d_[i]) && IsLetter(d_[i + 1]) && IsLetter(d_[i + 2]) && IsLetter(d_[i + 3]);
      }
      if (!letters) return;
    }
    std::vector<Reading> crcs;
    for (Reading& r : ReadFields(d_, crcAt, 4)) {
      if (isEnd || NextHeaderFits(r.end)) crcs.push_back(r);
    }
    if (crcs.empty()) return;
    ChunkChoice base;
    base.headerEnd = q;
    base.length = length;
    std::copy_n(header.bytes.begin() + 4, 4, base.type.begin());

    const std::int64_t combos = Binomial(static_cast<std::int64_t>(m) - (lastForced ? 1 : 0),
                                         static_cast<std::int64_t>(g) - (lastForced ? 1 : 0), budget_);
    std::vector<std::vector<std::size_t>> subsets;
    std::vector<std::uint32_t> targets;
    for (const Reading& r : crcs) targets.push_back(BigEndian32(r.bytes.data()));
    // The search tables hold 12 bytes per pair and count; past a share of
    // the input they are not built.
    const std::uint64_t tableCells = (static_cast<std::uint64_t>(m) + 1) * (g + 1);
    if (combos > budget_ || (g > 0 && tableCells > d_.size() + 65536)) {
      decided = false;
    } else {
      budget_ -= combos;
      Search(header, q, k, m, g, lastForced, crcAt, targets, subsets);
    }
    for (const Reading& r : crcs) {
      ChunkChoice c = base;
      c.end = r.end;
      c.atInputEnd = !isEnd && r.end == d_.size();
      c.genuine.assign(header.genuineAt.begin(), header.genuineAt.begin() + header.genuine);
      bool any = false;
      for (const auto& s : subsets) {
        if (s.back() != BigEndian32(r.bytes.data())) continue;
        ChunkChoice mc = c;
        mc.genuine.insert(mc.genuine.end(), s.begin(), s.end() - 1);
        mc.genuine.insert(mc.genuine.end(), r.genuineAt.begin(), r.genuineAt.begin() + r.genuine);
        mc.crcMatched = true;
        matched.push_back(std::move(mc));
        any = true;
      }
      if (!any && plausible.size() < 16) {
        // Unchecked: keep the first g pairs (the last one if forced).
        for (std::uint64_t i = 0; i < g; ++i) {
          c.genuine.push_back(pairs_[k + (lastForced && i + 1 == g ? m - 1 : i)]);
        }
        c.genuine.insert(c.genuine.end(), r.genuineAt.begin(), r.genuineAt.begin() + r.genuine);
        plausible.push_back(std::move(c));
      }
    }
  }

  // Finds every set of g pairs among pairs_[k, k+m) whose CRC is one of
  // `targets`; each found set is returned with its CRC appended.
  void Search(const Reading& header, std::size_t q, std::size_t k, std::size_t m, std::uint64_t g,
              bool lastForced, std::size_t dataEnd, const std::vector<std::uint32_t>& targets,
              std::vector<std::vector<std::size_t>>& found) {
    const std::size_t dataStart = q;
    const std::uint64_t messageSize = 4 + (dataEnd - dataStart) - (m - g);
    const std::uint32_t zeros = ZerosCrc(messageSize);
    const std::uint8_t* type = header.bytes.data() + 4;
    if (g == 0) {
      // The plain data: one CRC over the stretches between pairs.
      std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, type, 4));
      std::size_t from = dataStart;
      for (std::size_t j = 0; j < m; ++j) {
        const std::size_t c = pairs_[k + j];
        crc = static_cast<std::uint32_t>(crc32(crc, d_.data() + from, static_cast<uInt>(c - from)));
        from = c + 1;
      }
      crc = static_cast<std::uint32_t>(crc32_z(crc, d_.data() + from, dataEnd - from));
      if (std::find(targets.begin(), targets.end(), crc) != targets.end()) {
        found.push_back({crc});
      }
      return;
    }
    // Stretches: 0 is type + data before the first pair, j >= 1 follows pair j.
    std::vector<std::size_t> segStart(m + 1), segEnd(m + 1);
    segStart[0] = dataStart;
    for (std::size_t j = 0; j < m; ++j) {
      segEnd[j] = pairs_[k + j];
      segStart[j + 1] = pairs_[k + j] + 1;
    }
    segEnd[m] = dataEnd;
    const std::size_t width = static_cast<std::size_t>(g) + 1;
    // S[j*width + t]: stretch j's term with t genuine CRs after it.
    std::vector<std::uint32_t> S((m + 1) * width), C((m + 1) * width);
    // Going back from the end, `power` is x^(8 * bytes after stretch j).
    std::uint32_t power = kOne;
    const std::uint32_t crTerm = Linear(&kCr, 1);
    for (std::size_t j = m + 1; j-- > 0;) {
      const std::size_t len = segEnd[j] - segStart[j];
      std::uint32_t raw = Linear(d_.data() + segStart[j], len);
      if (j == 0) {
        // The type comes before stretch 0.
        raw = Multiply(BytePower(len), Linear(type, 4)) ^ raw;
      }
      std::uint32_t v = Multiply(power, raw);
      for (std::size_t t = 0; t < width; ++t) {
        S[j * width + t] = v;
        v = ShiftOne(v);
      }
      power = Multiply(power, BytePower(len));
      if (j >= 1) {
        // Pair j's CR stands right before stretch j.
        std::uint32_t cr = Multiply(power, crTerm);
        for (std::size_t t = 0; t < width; ++t) {
          C[j * width + t] = cr;
          cr = ShiftOne(cr);
        }
      }
    }
    // Z[j*width + t]: XOR of S[1..j] at t, for when no more CRs are chosen.
    std::vector<std::uint32_t> Z((m + 1) * width, 0);
    for (std::size_t j = 1; j <= m; ++j) {
      for (std::size_t t = 0; t < width; ++t) Z[j * width + t] = Z[(j - 1) * width + t] ^ S[j * width + t];
    }
    const std::uint32_t constant = zeros ^ S[0 * width + g];
    std::vector<std::size_t> chosen;
    // Chooses the next genuine pair at or before j, from the last pair back.
    auto rec = [&](auto&& self, std::size_t j, std::size_t t, std::uint32_t acc) -> void {
      if (t == g) {
        const std::uint32_t crc = acc ^ Z[j * width + t] ^ constant;
        if (std::find(targets.begin(), targets.end(), crc) != targets.end() && found.size() < 64) {
          std::vector<std::size_t> s;
          for (std::size_t i = chosen.size(); i-- > 0;) s.push_back(pairs_[k + chosen[i] - 1]);
          s.push_back(crc);
          found.push_back(std::move(s));
        }
        return;
      }
      const std::size_t left = static_cast<std::size_t>(g) - t;
      std::uint32_t skipped = acc;
      for (std::size_t i = j; i >= left && i >= 1; --i) {
        chosen.push_back(i);
        self(self, i - 1, t + 1, skipped ^ S[i * width + t] ^ C[i * width + t]);
        chosen.pop_back();
        if (lastForced && t == 0) break;  // the last pair must be chosen
        skipped ^= S[i * width + t];
      }
    };
    rec(rec, m, 0, 0);
  }

  Span d_;
  std::int64_t budget_;
  std::vector<std::size_t> pairs_;
};

}  // namespace

bool LooksLikePng(std::span<const std::uint8_t> head) {
  static const std::uint8_t kLeftAlone[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A};
  static const std::uint8_t kDoubled[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0D, 0x0A, 0x1A};
  auto starts = [&](const std::uint8_t* p, std::size_t n) {
    return head.size() >= n && std::memcmp(head.data(), p, n) == 0;
  };
  return starts(kLeftAlone, sizeof kLeftAlone) || starts(kDoubled, sizeof kDoubled);
}

PictureRestoration RestorePng(std::span<const std::uint8_t> damaged, std::int64_t genuineCrs) {
  PictureRestoration result;
  if (!LooksLikePng(damaged)) {
    AppendPlain(damaged, 0, damaged.size(), result.bytes);
    return result;
  }
  PngWalk walk(damaged, kCombinationBase + kCombinationsPerByte * static_cast<std::int64_t>(damaged.size()));
  std::vector<std::size_t> genuine;
  std::size_t at = walk.Signature(genuine);
  if (at == 0) {
    AppendPlain(damaged, 0, damaged.size(), result.bytes);
    return result;
  }
  result.recognised = true;
  result.pairs = static_cast<std::int64_t>(walk.pairs().size());
  ++result.unitsCertain;  // the signature: only one reading matches it
  while (at < damaged.size()) {
    bool decided = false;
    std::vector<ChunkChoice> choices = walk.Chunk(at, decided);
    if (choices.empty()) break;  // no chunk fits here: the rest gets the plain repair
    const ChunkChoice& choice = choices.front();
    if (decided && choices.size() == 1) {
      ++result.unitsCertain;
    } else {
      ++result.unitsGuessed;
    }
    genuine.insert(genuine.end(), choice.genuine.begin(), choice.genuine.end());
    at = choice.end;
    if (std::memcmp(choice.type.data(), "IEND", 4) == 0) {
      result.complete = true;
      break;
    }
  }
  // Give the output: genuine CRs kept, every other pair's CR dropped.
  std::sort(genuine.begin(), genuine.end());
  std::size_t from = 0;
  for (std::size_t g : genuine) {
    AppendPlain(damaged, from, g, result.bytes);
    result.bytes.push_back(kCr);
    from = g + 1;
  }
  AppendPlain(damaged, from, damaged.size(), result.bytes);
  result.crsRestored = static_cast<std::int64_t>(genuine.size());
  if (genuineCrs >= 0) result.matchesGivenCount = result.crsRestored == genuineCrs;
  return result;
}

}  // namespace quelvara
