/*
 * Reads a gzip member's header by carrying a list of partial readings through its fields in stream
 * order. Each step takes the readings so far and returns those that can go on, forking where a CR
 * LF pair may or may not have had a genuine CR. A header CRC-16, when flagged, then discards the
 * readings that miss it, and the survivors are sorted for the caller to try in turn.
 */
#include "repair/formats/gzip/gzip_header.h"

#include <zlib.h>

#include <algorithm>

#include "repair/formats/deflate/field_readings.h"
#include "repair/plain/crlf.h"

namespace quelvara::gzip {
namespace {

constexpr std::uint8_t kFhcrc = 0x02, kFextra = 0x04, kFname = 0x08, kFcomment = 0x10;
// Bounds the forking, since n pairs in a text give 2^n readings: six pairs already make 64.
constexpr std::size_t kMaxPartials = 64;

// A header read so far.
struct Partial {
  // Kept from the header's first byte, because the CRC-16 is taken over all of them.
  std::vector<std::uint8_t> bytes;  // restored header bytes
  std::size_t at = 0;
  std::vector<std::size_t> kept;
  bool decided = true;
};

// Every way to go on with `size` more fixed bytes.
std::vector<Partial> Fixed(std::span<const std::uint8_t> d, const std::vector<Partial>& from, std::size_t size) {
  std::vector<Partial> out;
  for (const Partial& p : from) {
    for (archive::Reading& r : archive::ReadField(d, p.at, size)) {
      if (out.size() >= kMaxPartials) return out;
      Partial next = p;
      next.bytes.insert(next.bytes.end(), r.bytes.begin(), r.bytes.end());
      next.kept.insert(next.kept.end(), r.kept.begin(), r.kept.end());
      next.at = r.end;
      out.push_back(std::move(next));
    }
  }
  return out;
}

// Every way to go on with a text up to its NUL: each of its pairs both ways
// when a CRC-16 will tell (`branch`), else with the CR dropped.
std::vector<Partial> ToNul(std::span<const std::uint8_t> d, const std::vector<Partial>& from, bool branch) {
  std::vector<Partial> out;
  for (const Partial& p : from) {
    std::size_t nul = p.at;
    while (nul < d.size() && d[nul] != 0) ++nul;
    // A text with no NUL before the data ends cannot be finished, so this reading is dropped.
    if (nul == d.size()) continue;
    std::vector<Partial> ways{p};
    // Runs through the NUL itself, which belongs to the restored bytes. At a pair only the CR is
    // decided; its LF is appended on the next turn.
    for (std::size_t i = p.at; i <= nul; ++i) {
      if (!IsCrLfAt(d, i)) {
        for (Partial& w : ways) w.bytes.push_back(d[i]);
        continue;
      }
      // Fixed before the loop, as the copies added below must not fork again at the same pair. Two
      // pairs thus give four ways: neither CR, the first, the second, both.
      const std::size_t n = ways.size();
      for (std::size_t w = 0; w < n; ++w) {
        if (branch && ways.size() < kMaxPartials) {
          Partial keep = ways[w];
          keep.bytes.push_back(kCR);
          keep.kept.push_back(i);
          ways.push_back(std::move(keep));
        } else if (!branch) {
          ways[w].decided = false;
        }
      }
    }
    for (Partial& w : ways) {
      w.at = nul + 1;
      if (out.size() < kMaxPartials) out.push_back(std::move(w));
    }
  }
  return out;
}

}  // namespace

bool LooksLikeGzip(std::span<const std::uint8_t> head) {
  return head.size() >= 3 && head[0] == 0x1F && head[1] == 0x8B && head[2] == 0x08;
}

std::vector<HeaderReading> ReadHeader(std::span<const std::uint8_t> d, std::size_t at) {
  std::vector<HeaderReading> readings;
  // The clamp keeps subspan within bounds when `at` lies past the end.
  if (!LooksLikeGzip(d.subspan(std::min(at, d.size())))) return readings;
  std::vector<Partial> start(1);
  start[0].at = at;
  for (Partial& fixed : Fixed(d, start, 10)) {
    const std::uint8_t flags = fixed.bytes[3];
    // The top three flag bits are reserved and must be zero.
    if ((flags & 0xE0) != 0) continue;
    std::vector<Partial> ways{fixed};
    if (flags & kFextra) {
      std::vector<Partial> withLength = Fixed(d, ways, 2);
      ways.clear();
      for (const Partial& p : withLength) {
        const std::size_t xlen = archive::Le16(p.bytes.data() + p.bytes.size() - 2);
        // Each reading of the length is extended by its own size: 0D 0A 00 gives 2573 with the CR
        // kept, but 10 without it.
        for (Partial& q : Fixed(d, {p}, xlen)) ways.push_back(std::move(q));
      }
    }
    const bool crc16 = (flags & kFhcrc) != 0;
    if (flags & kFname) ways = ToNul(d, ways, crc16);
    if (flags & kFcomment) ways = ToNul(d, ways, crc16);
    if (crc16) {
      std::vector<Partial> checked;
      for (Partial& p : Fixed(d, ways, 2)) {
        const std::size_t n = p.bytes.size() - 2;
        const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, p.bytes.data(), static_cast<uInt>(n)));
        // The field holds the low 16 bits of the CRC-32 of the header bytes before it.
        if ((crc & 0xFFFF) == archive::Le16(p.bytes.data() + n)) checked.push_back(std::move(p));
      }
      ways = std::move(checked);
    }
    for (Partial& p : ways) readings.push_back({p.at, std::move(p.kept), p.decided});
  }
  // Stable, so readings with equally many kept CRs stay in the order found.
  std::stable_sort(readings.begin(), readings.end(), [](const HeaderReading& a, const HeaderReading& b) {
    return a.kept.size() < b.kept.size();
  });
  return readings;
}

}  // namespace quelvara::gzip
