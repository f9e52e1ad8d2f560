/*
 * Finds the central directory of a ZIP in damaged bytes, where recorded offsets need not match
 * positions any more. ReadDirectory scans back from the end for an end record whose comment fills
 * the rest of the input, takes wide values from the ZIP64 records if there are any, and hands size
 * and count to PlaceDirectory. That tries starts further and further before the directory's end,
 * and ReadHeaders must chain the headers from there exactly to that end. The CRs to keep gather in
 * the Directory along the way, and a reading that fails is dropped whole.
 */
#include "repair/formats/zip/zip_directory.h"

#include <algorithm>
#include <cstdint>

#include "repair/formats/deflate/field_readings.h"
#include "repair/plain/crlf_pairs.h"

namespace quelvara::zip {
namespace {

using archive::Le16;
using archive::Le32;
using archive::Le64;

// The largest end record with its comment, as the damage may have grown it.
constexpr std::size_t kEndSearch = 2 * (22 + 65535) + 64;

// False as well when fewer than four bytes are left, so a caller may probe close to the end of the
// input.
bool Sig(std::span<const std::uint8_t> d, std::size_t at, std::uint8_t a, std::uint8_t b) {
  return at + 4 <= d.size() && d[at] == 'P' && d[at + 1] == 'K' && d[at + 2] == a && d[at + 3] == b;
}

bool ReadSig(const archive::Reading& r, std::uint8_t a, std::uint8_t b) {
  return r.bytes[0] == 'P' && r.bytes[1] == 'K' && r.bytes[2] == a && r.bytes[3] == b;
}

// The ZIP64 extended information of an extra field: the values its
// directory header left at their maximum, in their order.
void ReadZip64Extra(const std::vector<std::uint8_t>& extra, DirectoryEntry& e, bool wideSize, bool wideCompressed,
                    bool wideOffset) {
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const std::uint32_t id = Le16(&extra[at]), length = Le16(&extra[at + 2]);
    // A record that claims more than the extra field holds ends the walk, and the entry keeps its
    // 32-bit values.
    if (at + 4 + length > extra.size()) return;
    if (id == 0x0001) {
      std::size_t v = at + 4;
      auto next = [&](std::uint64_t& field) {
        if (v + 8 <= at + 4 + length) {
          field = Le64(&extra[v]);
          v += 8;
        }
      };
      // Only fields at their maximum have a value here, so the order of these calls matters: with
      // `wideOffset` alone set, the local offset is the first value of the record, not the third.
      if (wideSize) next(e.size);
      if (wideCompressed) next(e.compressedSize);
      if (wideOffset) next(e.localOffset);
      return;
    }
    at += 4 + length;
  }
}

// The `count` headers from damaged `at` on, the last ending at `end`.
bool ReadHeaders(std::span<const std::uint8_t> d, std::span<const std::size_t> pairs, std::size_t at,
                 std::size_t end, std::uint64_t count, Directory& dir) {
  for (std::uint64_t i = 0; i < count; ++i) {
    // Of every reading of the fixed fields and every end of the stretch
    // after them that brings the next header, the one keeping fewest CRs:
    // a wrong reading of a length can still land on a later header.
    const archive::Reading* bestReading = nullptr;
    archive::StretchEnd bestEnd;
    std::uint64_t bestKept = UINT64_MAX;
    // `bestReading` points into this vector, so it must stay alive and unchanged until the entry
    // is built.
    const std::vector<archive::Reading> readings = archive::ReadField(d, at, 46);
    for (const archive::Reading& r : readings) {
      if (!ReadSig(r, 1, 2)) continue;
      const std::uint8_t* b = r.bytes.data();
      const std::uint64_t n = std::uint64_t{Le16(b + 28)} + Le16(b + 30) + Le16(b + 32);
      for (const archive::StretchEnd& s : archive::StretchEnds(d, pairs, r.end, n, n)) {
        if (r.kept.size() + s.genuine >= bestKept) break;  // ends come with fewest genuine CRs first
        // A header before the last must be followed by another header's signature; the last must
        // stop exactly at `end`.
        if (i + 1 < count ? !Sig(d, s.end, 1, 2) : s.end != end) continue;
        bestReading = &r;
        bestEnd = s;
        bestKept = r.kept.size() + s.genuine;
        break;
      }
    }
    if (!bestReading) return false;
    const archive::Reading& r = *bestReading;
    const archive::StretchEnd& s = bestEnd;
    const std::uint8_t* b = r.bytes.data();
    const std::uint32_t nameLength = Le16(b + 28), extraLength = Le16(b + 30);
    DirectoryEntry e;
    e.flags = static_cast<std::uint16_t>(Le16(b + 8));
    e.method = static_cast<std::uint16_t>(Le16(b + 10));
    e.crc = Le32(b + 16);
    e.compressedSize = Le32(b + 20);
    e.size = Le32(b + 24);
    e.nameLength = static_cast<std::uint16_t>(nameLength);
    e.localOffset = Le32(b + 42);
    const std::vector<std::size_t> kept = archive::FirstKept(pairs, s);
    // The lengths count original bytes, so the name and extra field are cut from a copy without
    // the dropped CRs.
    if (e.compressedSize == 0xFFFFFFFFu || e.size == 0xFFFFFFFFu || e.localOffset == 0xFFFFFFFFu) {
      std::vector<std::uint8_t> fields;
      AppendKeepingCrs(d, r.end, s.end, kept, fields);
      if (fields.size() >= nameLength + extraLength) {
        ReadZip64Extra(std::vector<std::uint8_t>(fields.begin() + nameLength,
                                                 fields.begin() + nameLength + extraLength),
                       e, e.size == 0xFFFFFFFFu, e.compressedSize == 0xFFFFFFFFu, e.localOffset == 0xFFFFFFFFu);
      }
    }
    dir.entries.push_back(e);
    dir.kept.insert(dir.kept.end(), r.kept.begin(), r.kept.end());
    dir.kept.insert(dir.kept.end(), kept.begin(), kept.end());
    // One open stretch is enough to leave the whole directory undecided.
    dir.decided = dir.decided && archive::Decided(s);
    at = s.end;
  }
  return at == end;
}

// The directory of `size` bytes and `count` headers that ends at damaged `end`.
bool PlaceDirectory(std::span<const std::uint8_t> d, std::span<const std::size_t> pairs, std::size_t end,
                    std::uint64_t size, std::uint64_t count, Directory& dir) {
  if (size > end) return false;
  if (count == 0) {
    dir.start = end;
    return size == 0;
  }
  const std::size_t most = FirstPairAtOrAfter(pairs, end);
  // `added` is how many CRs the damage put into the directory. With `size` 100 and `end` 1000,
  // `added` 2 tries the start 898, which needs at least two pairs between there and the end.
  for (std::size_t added = 0; added <= most && added + size <= end; ++added) {
    const std::size_t start = end - static_cast<std::size_t>(size) - added;
    if (!Sig(d, start, 1, 2) || archive::PairsIn(pairs, start, end) < added) continue;
    // A new Directory for each start, so headers read before a failure never reach `dir`.
    Directory trial;
    trial.start = start;
    if (ReadHeaders(d, pairs, start, end, count, trial)) {
      dir.start = start;
      dir.decided = trial.decided;
      dir.entries = std::move(trial.entries);
      // Appended, since `dir` already holds the CRs of the end records; the list is therefore not
      // in order of position.
      dir.kept.insert(dir.kept.end(), trial.kept.begin(), trial.kept.end());
      return true;
    }
  }
  return false;
}

}  // namespace

bool LooksLikeZip(std::span<const std::uint8_t> head) { return Sig(head, 0, 3, 4); }

Directory ReadDirectory(std::span<const std::uint8_t> d, std::span<const std::size_t> pairs) {
  Directory dir;
  if (d.size() < 22) return dir;
  const std::size_t lowest = d.size() > kEndSearch ? d.size() - kEndSearch : 0;
  // Going backwards, the last end record that fits wins. The test before the decrement lets the
  // body run for `lowest` itself, even when that is 0.
  for (std::size_t e = d.size() - 22 + 1; e-- > lowest;) {
    if (!Sig(d, e, 5, 6)) continue;
    for (const archive::Reading& r : archive::ReadField(d, e, 22)) {
      const std::uint8_t* b = r.bytes.data();
      // The comment takes up the rest of the input.
      const std::size_t inside = archive::PairsIn(pairs, r.end, d.size());
      // The comment's length with every pair's CR dropped. With 10 bytes left and 2 pairs in them,
      // `plain` is 8, so a recorded length of 8 to 10 fits, and 9 means one genuine CR.
      const std::size_t plain = d.size() - r.end - inside;
      const std::uint32_t commentLength = Le16(b + 20);
      if (commentLength < plain || commentLength > plain + inside) continue;
      std::uint64_t count = Le16(b + 10), size = Le32(b + 12), offset = Le32(b + 16);
      std::size_t end = e;
      Directory found;
      found.kept = r.kept;
      if (count == 0xFFFF || size == 0xFFFFFFFFu || offset == 0xFFFFFFFFu) {
        // The ZIP64 locator stands right before, and the ZIP64 end record before it.
        bool wide = false;
        // Each added CR moves the start one byte back: the 20 bytes of the locator may have grown
        // by up to 19. `l` above 56 leaves room for the record before it.
        for (std::size_t l = e >= 20 ? e - 20 : 0; !wide && l + 40 > e && l > 56; --l) {
          if (!Sig(d, l, 6, 7)) continue;
          for (const archive::Reading& locator : archive::ReadField(d, l, 20)) {
            if (locator.end != e || wide) continue;
            // The same for the 56 bytes of the record, with up to 23 added.
            for (std::size_t z = l - 56; !wide && z + 80 > l && z > 0; --z) {
              if (!Sig(d, z, 6, 6)) continue;
              for (const archive::Reading& record : archive::ReadField(d, z, 56)) {
                if (record.end != l) continue;
                count = Le64(record.bytes.data() + 32);
                size = Le64(record.bytes.data() + 40);
                offset = Le64(record.bytes.data() + 48);
                // The directory now has to end at the ZIP64 record, not at the end record.
                end = z;
                found.kept.insert(found.kept.end(), record.kept.begin(), record.kept.end());
                found.kept.insert(found.kept.end(), locator.kept.begin(), locator.kept.end());
                wide = true;
                break;
              }
            }
          }
        }
      }
      // A header takes at least 46 bytes, so a count the input has no room for is refused before
      // any header is read. After a failure the next reading, then an earlier signature, gets its
      // turn.
      if (count > d.size() / 46 + 1 || !PlaceDirectory(d, pairs, end, size, count, found)) continue;
      found.found = true;
      found.end = r.end;
      found.offset = offset;
      found.commentStart = r.end;
      const std::size_t genuine = commentLength - plain;
      // With some but not all pairs genuine, the count is known but not the places; the loop below
      // then keeps the first ones.
      found.commentDecided = genuine == 0 || genuine == inside;
      const std::size_t k = FirstPairAtOrAfter(pairs, r.end);
      for (std::size_t i = 0; i < genuine; ++i) found.kept.push_back(pairs[k + i]);
      return found;
    }
  }
  return dir;
}

}  // namespace quelvara::zip
