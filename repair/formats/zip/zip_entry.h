// One ZIP entry settled between the offsets the central directory gives:
// its local header (fixed fields read every way their pairs allow, agreeing
// with the directory on the method; the name and extra field by their
// lengths), its data, and what follows the data up to the next entry (a
// data descriptor, with or without its signature, ZIP64 or not; whose
// CRC-32 must be the directory's). Stored data is settled by its CRC-32
// (repair/checksums/cr_placement_search.h), deflated data by the
// inflate-guided search and its CRC-32 and size, bzip2 data by
// decompressing its few placements (bzip2_check.h); data of other methods
// by its length alone, certain only where that leaves no choice (none of
// its pairs or all of them keep their CR).
#ifndef QUELVARA_REPAIR_FORMATS_ZIP_ZIP_ENTRY_H_
#define QUELVARA_REPAIR_FORMATS_ZIP_ZIP_ENTRY_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "repair/formats/deflate/deflate_search.h"
#include "repair/formats/zip/zip_directory.h"

namespace quelvara::zip {

struct EntryPlace {
  std::span<const std::uint8_t> bytes;
  std::span<const std::size_t> pairs;
  std::size_t at = 0;        // damaged position of the local header
  std::uint64_t length = 0;  // restored bytes up to the next entry (or the directory)
  std::size_t limit = 0;     // no byte of the entry is at or past this
  // Whether what follows the entry may begin at a damaged position.
  std::function<bool(std::size_t)> nextFits;
};

struct SettledEntry {
  bool placed = false;
  bool certain = false;
  std::size_t end = 0;            // damaged position after the entry
  std::vector<std::size_t> kept;  // CR positions kept
};

// CRC-32 combinations and inflate work, shared by the entries of a file.
struct EntryBudget {
  std::int64_t combinations = 0;
  archive::InflateAllowance inflate{0};
  bool exhausted = false;
};

SettledEntry SettleEntry(const EntryPlace& place, const DirectoryEntry& entry, EntryBudget& budget);

}  // namespace quelvara::zip

#endif  // QUELVARA_REPAIR_FORMATS_ZIP_ZIP_ENTRY_H_
