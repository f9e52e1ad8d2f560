/*
 * Splits a plain span into back-to-back units whose headers declare original sizes, although each
 * CR lost in a body pulls its end one byte back. WalkUnits searches forward over the offsets where
 * a unit can begin, keeping the CRs lost so far, then rebuilds one path backwards from the end. It
 * only reads the pairs; SettleSpan is what writes a count of CRs into them. The other functions
 * read tag fields and keep tallies.
 */
#include "repair/formats/mp3/tag_units.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "repair/formats/mp3/mp3_tags.h"
#include "repair/restoration/restore_control.h"

namespace quelvara::mp3 {

bool Matches(const PairSet& pairs, std::size_t pos, const char* text, std::size_t count) {
  return pos + count <= pairs.size() && std::memcmp(pairs.plain() + pos, text, count) == 0;
}

// Seven bits a byte, highest first: 00 00 02 01 gives 2 * 128 + 1 = 257. A byte with its top bit
// set fails and leaves *value untouched.
bool Syncsafe(const std::uint8_t* bytes, int count, std::uint32_t* value) {
  std::uint32_t result = 0;
  for (int i = 0; i < count; ++i) {
    if (bytes[i] & 0x80) return false;
    result = (result << 7) | bytes[i];
  }
  *value = result;
  return true;
}

std::uint32_t LittleEndian32(const std::uint8_t* bytes) {
  // The top byte is widened to unsigned first, since shifting 0x80 or more by 24 would not fit a
  // signed int.
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
         (static_cast<std::uint32_t>(bytes[3]) << 24);
}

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
      // A failed walk can return with steps already stored, so `found` has to be looked at before
      // `steps`.
      if (!unit || q + unit->header + unit->body > to) return result;
      const std::size_t e = q + unit->header + static_cast<std::size_t>(unit->body);
      result.steps.push_back({q, q + unit->header, e, 0});
      q = e;
    }
    result.found = result.unique = true;
    return result;
  }
  // One reading of an offset: the same offset with another loss is another slot. `ways` stops at
  // 2, as only one or several matters.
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
  // Each successor lies at least one byte past bodyStart, so new offsets land ahead of the
  // iterator and an offset has all its readings before it is visited. Inserting into a std::map
  // keeps the iterator valid.
  for (auto it = reached.begin(); it != reached.end(); ++it) {
    RestoreCheckpoint();
    const std::size_t q = it->first;
    const auto unit = read(q);
    if (!unit) continue;
    const std::size_t bodyStart = q + unit->header;
    const std::uint64_t bodyEndMax = bodyStart + unit->body;  // with no CR lost
    // Even with a CR lost at every pair left, this body would run past the span.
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
          // Padding is zeros and loses no CR, so its length is the same in plain bytes. With a
          // span of 0 to 100, original length 102, header 10 and body 92, pad is 0, e is 100 and g
          // is 2.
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
      const std::size_t lo = static_cast<std::size_t>(
          std::max<std::uint64_t>(bodyEndMax > inBody ? bodyEndMax - inBody : 0, bodyStart + 1));
      const std::size_t hi =
          static_cast<std::size_t>(std::min<std::uint64_t>(bodyEndMax, padStart - 1));
      // A body that would end at 110 and holds 3 pairs gives ends 107 to 110. Each end is checked
      // again, because some of those pairs may lie beyond it.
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
            // Equal losses merge; the first predecessor found stays the one the path is rebuilt
            // from.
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
        // A dropped reading might have reached the end, so the path can no longer be called
        // unique.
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
    // A slot holds the loss before its unit, so the difference is what the previous unit lost: 5
    // here and 3 there make 2.
    g = static_cast<std::size_t>(slot.lost - prev.lost);
    e = q;
    q = slot.pred;
    s = slot.predSlot;
  }
  std::reverse(result.steps.begin(), result.steps.end());
  return result;
}

std::size_t LostCrs(const UnitPath& path) {
  std::size_t total = 0;
  for (const UnitStep& step : path.steps) total += step.genuine;
  return total;
}

void CountUnit(PartTally& tally, bool certain, std::size_t bytes) {
  ++tally.count;
  if (certain) ++tally.certain;
  else ++tally.guessed;
  tally.bytes += static_cast<std::int64_t>(bytes);
}

// Marks the first `genuine` candidates and clears the rest. With 5 candidates and a count of 2 the
// total is right but the places are a guess, so it returns false; true means the count left no
// choice.
bool SettleSpan(PairSet& pairs, std::size_t start, std::size_t end, std::size_t genuine) {
  const std::size_t first = pairs.Rank(start), last = pairs.Rank(end);
  const std::size_t n = last - first;
  for (std::size_t k = first; k < last; ++k) pairs.SetGenuine(k, k - first < genuine);
  return genuine == 0 || genuine >= n;
}

}  // namespace quelvara::mp3
