// Reading restored bytes out of the damaged ones where nothing but a length
// tells where they end: a field of fixed size whose CR LF pairs may each
// keep their CR or not (every way, up to a cap), and the places where a
// stretch of known restored length can end, for each count of genuine CRs
// among its pairs.
#ifndef QUELVARA_REPAIR_FORMATS_DEFLATE_FIELD_READINGS_H_
#define QUELVARA_REPAIR_FORMATS_DEFLATE_FIELD_READINGS_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quelvara::archive {

// One way to read a field.
struct Reading {
  std::vector<std::uint8_t> bytes;  // the restored field
  std::size_t end = 0;              // damaged position after it
  std::vector<std::size_t> kept;    // CR positions read as bytes of the field
};

// Readings of one field are kept to this many.
constexpr std::size_t kMaxReadings = 64;

// Every reading of `size` restored bytes at damaged position `at`, those
// that keep a CR before those that drop it; none where the input ends first.
std::vector<Reading> ReadField(std::span<const std::uint8_t> damaged, std::size_t at, std::size_t size);

// One place where a stretch can end.
struct StretchEnd {
  std::size_t end = 0;        // damaged position after the stretch
  std::uint64_t genuine = 0;  // pairs inside that keep their CR
  std::size_t first = 0;      // index in `pairs` of the stretch's first pair
  std::size_t inside = 0;     // pairs inside the stretch
  bool lastKept = false;      // the stretch's last byte is the CR of a pair
};

// Every end of the stretch from damaged position `from` that restores to
// `length` bytes, fewest genuine CRs first, up to `maxGenuine` of them.
// `pairs`: the CR positions of every pair of `damaged`, ascending.
std::vector<StretchEnd> StretchEnds(std::span<const std::uint8_t> damaged, std::span<const std::size_t> pairs,
                                    std::size_t from, std::uint64_t length, std::uint64_t maxGenuine);

// Whether a stretch end leaves no doubt which pairs keep their CR: none or all.
inline bool Decided(const StretchEnd& e) { return e.genuine == 0 || e.genuine == e.inside; }

// The CRs a stretch end keeps where nothing tells which: the first ones, and
// the last pair's where the stretch ends on it.
std::vector<std::size_t> FirstKept(std::span<const std::size_t> pairs, const StretchEnd& e);

// Pairs whose CR stands in damaged [from, to).
std::size_t PairsIn(std::span<const std::size_t> pairs, std::size_t from, std::size_t to);

// Little-endian numbers.
inline std::uint32_t Le16(const std::uint8_t* b) { return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8); }
inline std::uint32_t Le32(const std::uint8_t* b) { return Le16(b) | (Le16(b + 2) << 16); }
inline std::uint64_t Le64(const std::uint8_t* b) { return Le32(b) | (std::uint64_t{Le32(b + 4)} << 32); }

}  // namespace quelvara::archive

#endif  // QUELVARA_REPAIR_FORMATS_DEFLATE_FIELD_READINGS_H_
