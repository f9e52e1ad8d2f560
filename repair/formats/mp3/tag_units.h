// The units of a tag, tag frames or items, each declaring its size: how
// they tile a tag's span, and so how many CRs each lost, the building
// blocks shared by the ID3v2, chapter, APEv2 and ID3v1 code (mp3_tags.h).
#ifndef QUELVARA_REPAIR_FORMATS_MP3_TAG_UNITS_H_
#define QUELVARA_REPAIR_FORMATS_MP3_TAG_UNITS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "repair/formats/mp3/pair_set.h"
#include "repair/formats/mp3/search_budget.h"
#include "repair/restoration/restoration_summary.h"

namespace quelvara::mp3 {

// Most original readings of one plain offset followed inside a tag.
constexpr std::size_t kReadingsPerOffset = 2;

// Whether the plain bytes at `pos` are the `count` bytes of `text`.
bool Matches(const PairSet& pairs, std::size_t pos, const char* text, std::size_t count);
// The syncsafe integer of `count` bytes at `bytes` (7 bits a byte), false
// when a byte has its top bit set.
bool Syncsafe(const std::uint8_t* bytes, int count, std::uint32_t* value);
std::uint32_t LittleEndian32(const std::uint8_t* bytes);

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
                   SearchBudget& budget);

// The CRs the units of `path` lost in all.
std::size_t LostCrs(const UnitPath& path);

// Counts one unit of `bytes` bytes, certain or guessed, in `tally`.
void CountUnit(PartTally& tally, bool certain, std::size_t bytes);

}  // namespace quelvara::mp3

#endif  // QUELVARA_REPAIR_FORMATS_MP3_TAG_UNITS_H_
