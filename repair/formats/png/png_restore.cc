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
// kCombinationsPerByte); a count whose combinations do not fit in what is
// left of the cap goes to the inflate-guided search when the chunk is the
// first IDAT (see InflateSearch), and otherwise stays undecided.
#include "repair/formats/png/png_restore.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "repair/plain/crlf.h"

namespace quelvara {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Span = std::span<const std::uint8_t>;

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// CRC combinations tried in one file, all chunks together: a base and a
// share per input byte (each combination costs a few XORs).
constexpr std::int64_t kCombinationBase = std::int64_t{1} << 22;
constexpr std::int64_t kCombinationsPerByte = 2;
// Readings of one fixed-size field (each pair inside doubles them).
constexpr std::size_t kMaxReadings = 64;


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
  if (IsCrLfAt(d, at)) {
    // The CR kept: it is this byte, and the LF comes next.
    Reading kept = partial;
    kept.bytes[filled] = kCR;
    kept.genuineAt[kept.genuine++] = at;
    ReadField(d, at + 1, size, lettersFrom, kept, filled + 1, out);
    // The CR dropped: the LF is this byte.
    partial.bytes[filled] = kLF;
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
      if (d[i] == kCR && d[i + 1] == kLF) pairs_.push_back(i);
    }
  }

  const std::vector<std::size_t>& pairs() const { return pairs_; }

  // What IHDR says about the rows, for the inflate check of the image data
  // (0 when unknown or interlaced: then only zlib's own checks apply).
  void SetRows(std::size_t rowBytes, std::uint64_t height) {
    rowBytes_ = rowBytes;
    height_ = height;
  }
  void NoteIdat() { ++idats_; }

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
      std::vector<std::size_t> placed;
      if (!lastForced && targets.size() == 1 && InflateSearch(header, q, k, m, g, crcAt, targets[0], placed)) {
        placed.push_back(targets[0]);
        subsets.push_back(std::move(placed));
      } else {
        decided = false;
      }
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
  // The linear CRC term of d_[from, to) with every pair's CR dropped, and
  // the number of bytes that leaves.
  std::uint32_t PlainLinear(std::size_t from, std::size_t to, std::size_t& size) const {
    std::uint32_t raw = 0;
    size = 0;
    std::size_t at = from;
    for (std::size_t i = FirstPair(from); at < to; ++i) {
      const std::size_t c = i < pairs_.size() && pairs_[i] < to ? pairs_[i] : to;
      raw = Multiply(BytePower(c - at), raw) ^ Linear(d_.data() + at, c - at);
      size += c - at;
      at = c == to ? to : c + 1;
    }
    return raw;
  }

  // With `only`, the CRs that may be genuine are those at the positions it
  // lists (m of them), every other pair's CR in the data is dropped.
  void Search(const Reading& header, std::size_t q, std::size_t k, std::size_t m, std::uint64_t g,
              bool lastForced, std::size_t dataEnd, const std::vector<std::uint32_t>& targets,
              std::vector<std::vector<std::size_t>>& found, const std::vector<std::size_t>* only = nullptr) {
    const std::size_t dataStart = q;
    auto pairAt = [&](std::size_t j) { return only ? (*only)[j] : pairs_[k + j]; };
    std::size_t plainSize = 0;
    if (only) PlainLinear(dataStart, dataEnd, plainSize);
    const std::uint64_t messageSize = only ? 4 + plainSize + g : 4 + (dataEnd - dataStart) - (m - g);
    const std::uint32_t zeros = ZerosCrc(messageSize);
    const std::uint8_t* type = header.bytes.data() + 4;
    if (g == 0 && !only) {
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
      segEnd[j] = pairAt(j);
      segStart[j + 1] = pairAt(j) + 1;
    }
    segEnd[m] = dataEnd;
    const std::size_t width = static_cast<std::size_t>(g) + 1;
    // S[j*width + t]: stretch j's term with t genuine CRs after it.
    std::vector<std::uint32_t> S((m + 1) * width), C((m + 1) * width);
    // Going back from the end, `power` is x^(8 * bytes after stretch j).
    std::uint32_t power = kOne;
    const std::uint32_t crTerm = Linear(&kCR, 1);
    for (std::size_t j = m + 1; j-- > 0;) {
      std::size_t len = segEnd[j] - segStart[j];
      std::uint32_t raw = only ? PlainLinear(segStart[j], segEnd[j], len) : Linear(d_.data() + segStart[j], len);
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
          for (std::size_t i = chosen.size(); i-- > 0;) s.push_back(pairAt(chosen[i] - 1));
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
  std::size_t rowBytes_ = 0;
  std::uint64_t height_ = 0;
  int idats_ = 0;
  std::int64_t inflateBudget_ = 0;
  bool inflateBudgetSet_ = false;

  // ---- The inflate-guided search for the first IDAT ----
  //
  // Where the CRC has too many combinations to try, the image data itself
  // is inflated: with every pair's CR dropped from some point on, the first
  // genuine CR dropped makes zlib fail (or a row's filter byte exceed 4)
  // soon after it. The pairs before that failure are tried one at a time
  // from saved inflate states, and the one that carries the stream furthest
  // is kept; pairs that carry it just as far are kept as candidates too.
  // When every count is placed and the stream ends at the chunk's end (or
  // fails only there, at the Adler-32, where a tie was taken wrongly), the
  // CRC-32 search runs over those candidates alone and must find exactly
  // one placement. The chunk is then reported certain: CRC, Adler-32 and
  // the deflate stream all fit, though placements outside the candidates
  // were not enumerated. At most
  // kCheckpoints states are kept (the pairs before a failure that are older
  // cannot be tried: the search gives up), and the bytes inflated are
  // capped per file (kInflatePerByte per input byte plus kInflateBase).
  static constexpr std::size_t kCheckpoints = 64;
  static constexpr std::int64_t kInflatePerByte = 16;
  static constexpr std::int64_t kInflateBase = std::int64_t{8} << 20;

  struct Inflater {
    z_stream z{};
    bool live = false;
    std::uint64_t out = 0;  // bytes produced
    Inflater() = default;
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    ~Inflater() {
      if (live) inflateEnd(&z);
    }
    bool Start() {
      live = inflateInit(&z) == Z_OK;
      return live;
    }
    bool CopyFrom(Inflater& other) {
      if (live) inflateEnd(&z);
      live = inflateCopy(&z, &other.z) == Z_OK;
      out = other.out;
      return live;
    }
  };

  // Feeds `size` bytes; 1 stream ended, 0 went on, -1 failed.
  int Feed(Inflater& in, const std::uint8_t* data, std::size_t size, std::size_t& usedOut) {
    std::uint8_t buffer[16384];
    in.z.next_in = const_cast<Bytef*>(data);
    in.z.avail_in = static_cast<uInt>(size);
    inflateBudget_ -= static_cast<std::int64_t>(size);
    const std::uint64_t row = rowBytes_ + 1;
    while (true) {
      in.z.next_out = buffer;
      in.z.avail_out = sizeof buffer;
      const int rc = inflate(&in.z, Z_NO_FLUSH);
      const std::size_t produced = sizeof buffer - in.z.avail_out;
      if (rowBytes_ > 0) {
        for (std::uint64_t o = (in.out + row - 1) / row * row; o < in.out + produced; o += row) {
          if (buffer[o - in.out] > 4) return -1;
        }
        if (in.out + produced > height_ * row) return -1;
      }
      in.out += produced;
      if (rc == Z_STREAM_END) {
        usedOut = size - in.z.avail_in;
        return 1;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) return -1;
      if (in.z.avail_in == 0 && produced < sizeof buffer) return 0;
      if (rc == Z_BUF_ERROR && produced == 0) return 0;
    }
  }

  // Feeds the data from damaged position `at` on, `j` being the first pair
  // at or after it, with every pair's CR from there on dropped. Returns the
  // damaged position where it failed, or SIZE_MAX when the stream ended
  // exactly at `dataEnd`. With `saved`, the state before each pair's CR is
  // kept there (the newest kCheckpoints).
  std::size_t RunFrom(Inflater& in, std::size_t k, std::size_t m, std::size_t at, std::size_t j,
                      std::size_t dataEnd, std::vector<std::pair<std::size_t, std::unique_ptr<Inflater>>>* saved) {
    std::size_t used = 0;
    for (;; ++j) {
      if (inflateBudget_ < 0) return 0;
      const std::size_t c = j < m ? pairs_[k + j] : dataEnd;
      const int rc = Feed(in, d_.data() + at, c - at, used);
      if (rc < 0) return c - in.z.avail_in;
      if (rc > 0) return (j == m && at + used == dataEnd) ? SIZE_MAX : at + used;
      if (j == m) return dataEnd;  // the stream did not end
      if (saved) {
        auto copy = std::make_unique<Inflater>();
        if (!copy->CopyFrom(in)) return 0;
        saved->emplace_back(j, std::move(copy));
        if (saved->size() > kCheckpoints) saved->erase(saved->begin());
      }
      at = c + 1;  // this pair's CR dropped: its LF opens the next stretch
    }
  }

  // From the state before pair i's CR: that CR kept, every later one dropped.
  std::size_t TryKeeping(Inflater& state, std::size_t k, std::size_t m, std::size_t i, std::size_t dataEnd,
                         std::vector<std::pair<std::size_t, std::unique_ptr<Inflater>>>* saved,
                         Inflater& trial) {
    if (!trial.CopyFrom(state)) return 0;
    std::size_t used = 0;
    const int rc = Feed(trial, &kCR, 1, used);
    if (rc != 0) return pairs_[k + i];
    return RunFrom(trial, k, m, pairs_[k + i] + 1, i + 1, dataEnd, saved);
  }

  bool InflateSearch(const Reading& header, std::size_t q, std::size_t k, std::size_t m, std::uint64_t g,
                     std::size_t dataEnd, std::uint32_t target, std::vector<std::size_t>& chosenOut) {
    if (!inflateBudgetSet_) {
      inflateBudget_ = kInflateBase + kInflatePerByte * static_cast<std::int64_t>(d_.size());
      inflateBudgetSet_ = true;
    }
    if (idats_ != 0 || std::memcmp(header.bytes.data() + 4, "IDAT", 4) != 0 || m == 0) return false;
    std::vector<std::size_t> chosen;  // pair indices
    std::vector<std::size_t> ties;    // positions of pairs as good as a chosen one
    using Saved = std::vector<std::pair<std::size_t, std::unique_ptr<Inflater>>>;
    Saved saved;
    Inflater first;
    if (!first.Start()) return false;
    std::size_t failedAt = RunFrom(first, k, m, q, 0, dataEnd, &saved);
    while (failedAt != SIZE_MAX) {
      // All placed and only the end failed (the Adler-32, where a tie was
      // taken wrongly): the CRC below settles the ties.
      if (chosen.size() == g && failedAt + 8 >= dataEnd) break;
      if (inflateBudget_ < 0 || chosen.size() >= g) return false;
      // Candidates: the saved pairs whose CR stands before the failure.
      std::size_t bestPair = SIZE_MAX, bestReach = 0;
      int bestCount = 0;
      for (auto& [i, state] : saved) {
        if (pairs_[k + i] >= failedAt) break;
        Inflater trial;
        const std::size_t reach = TryKeeping(*state, k, m, i, dataEnd, nullptr, trial);
        if (inflateBudget_ < 0) return false;
        if (bestPair == SIZE_MAX || reach > bestReach) {
          bestReach = reach;
          bestPair = i;
          bestCount = 1;
        } else if (reach == bestReach) {
          ++bestCount;
        }
      }
      // No pair carries the stream further, or the one that does may be
      // older than the states kept: the search gives up.
      if (bestPair == SIZE_MAX || bestReach <= failedAt) return false;
      if (saved.size() == kCheckpoints && bestPair == saved.front().first) return false;
      // Pairs that carry it just as far stay candidates for the CRC.
      for (auto& [i, state] : saved) {
        if (pairs_[k + i] >= failedAt || bestCount <= 1) break;
        if (i == bestPair) continue;
        Inflater trial;
        if (TryKeeping(*state, k, m, i, dataEnd, nullptr, trial) == bestReach) ties.push_back(pairs_[k + i]);
        if (inflateBudget_ < 0) return false;
      }
      chosen.push_back(bestPair);
      std::unique_ptr<Inflater> from;
      for (auto& [i, state] : saved) {
        if (i == bestPair) from = std::move(state);
      }
      saved.clear();
      Inflater next;
      failedAt = TryKeeping(*from, k, m, bestPair, dataEnd, &saved, next);
    }
    if (chosen.size() != g) return false;
    // The CRC decides among the chosen pairs and those as good as them.
    std::vector<std::size_t> cand = ties;
    for (std::size_t i : chosen) cand.push_back(pairs_[k + i]);
    std::sort(cand.begin(), cand.end());
    cand.erase(std::unique(cand.begin(), cand.end()), cand.end());
    const std::int64_t combos = Binomial(static_cast<std::int64_t>(cand.size()), static_cast<std::int64_t>(g), budget_);
    if (combos > budget_) return false;
    budget_ -= combos;
    std::vector<std::vector<std::size_t>> found;
    Search(header, q, k, cand.size(), g, false, dataEnd, {target}, found, &cand);
    if (found.size() != 1) return false;
    chosenOut.assign(found[0].begin(), found[0].end() - 1);
    return true;
  }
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
    AppendWithoutPairCrs(damaged, 0, damaged.size(), result.bytes);
    return result;
  }
  PngWalk walk(damaged, kCombinationBase + kCombinationsPerByte * static_cast<std::int64_t>(damaged.size()));
  std::vector<std::size_t> genuine;
  std::size_t at = walk.Signature(genuine);
  if (at == 0) {
    AppendWithoutPairCrs(damaged, 0, damaged.size(), result.bytes);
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
    if (std::memcmp(choice.type.data(), "IHDR", 4) == 0 && choice.length == 13) {
      // The 13 bytes of IHDR as restored.
      std::vector<std::size_t> kept(choice.genuine);
      std::sort(kept.begin(), kept.end());
      std::uint8_t h[13];
      std::size_t n = 0;
      for (std::size_t i = choice.headerEnd; n < 13 && i < damaged.size(); ++i) {
        if (IsCrLfAt(damaged, i) && !std::binary_search(kept.begin(), kept.end(), i)) continue;
        h[n++] = damaged[i];
      }
      static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
      const std::uint64_t width = BigEndian32(h), height = BigEndian32(h + 4);
      const int channels = h[9] <= 6 ? kChannels[h[9]] : 0;
      if (n == 13 && channels > 0 && h[12] == 0 && width > 0 && width < (1u << 24)) {
        walk.SetRows(static_cast<std::size_t>((width * channels * h[8] + 7) / 8), height);
      }
    }
    if (std::memcmp(choice.type.data(), "IDAT", 4) == 0) walk.NoteIdat();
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
    AppendWithoutPairCrs(damaged, from, g, result.bytes);
    result.bytes.push_back(kCR);
    from = g + 1;
  }
  AppendWithoutPairCrs(damaged, from, damaged.size(), result.bytes);
  result.crsRestored = static_cast<std::int64_t>(genuine.size());
  if (genuineCrs >= 0) result.matchesGivenCount = result.crsRestored == genuineCrs;
  return result;
}

}  // namespace quelvara
