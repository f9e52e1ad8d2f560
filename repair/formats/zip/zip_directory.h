// The end of central directory record and the central directory of a
// damaged ZIP archive. The end record is searched backwards from the end
// (its comment's declared length must take up exactly what follows it,
// once the comment's pairs are counted); the ZIP64 end record and its
// locator stand before it when the archive has them. The central directory
// ends where those records begin and holds the declared size once its
// pairs are counted, which places its start; then each header's fixed
// fields are read every way their pairs allow, and the lengths of its
// name, extra field and comment must bring the next header's signature
// (or the directory's end). Where a length leaves open which pairs of a
// stretch keep their CR (some but not all of them), the first ones are
// kept and the directory counts as guessed.
#ifndef QUELVARA_REPAIR_FORMATS_ZIP_ZIP_DIRECTORY_H_
#define QUELVARA_REPAIR_FORMATS_ZIP_ZIP_DIRECTORY_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quelvara::zip {

// What the central directory says of one entry.
struct DirectoryEntry {
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint16_t nameLength = 0;
  std::uint64_t localOffset = 0;  // in the original archive
};

struct Directory {
  bool found = false;
  bool decided = true;             // every pair inside settled by a length
  std::size_t start = 0;           // damaged position of the first header
  std::size_t end = 0;             // damaged position after the end record
  std::uint64_t offset = 0;        // the directory's offset in the original
  std::size_t commentStart = 0;    // damaged position of the archive comment
  bool commentDecided = true;
  std::vector<DirectoryEntry> entries;
  std::vector<std::size_t> kept;   // CR positions kept in the directory, end records and comment
};

// True when `head` begins as a ZIP archive does.
bool LooksLikeZip(std::span<const std::uint8_t> head);

// Reads the directory of `damaged`; `pairs` are the CR positions of all its
// CR LF pairs, ascending.
Directory ReadDirectory(std::span<const std::uint8_t> damaged, std::span<const std::size_t> pairs);

}  // namespace quelvara::zip

#endif  // QUELVARA_REPAIR_FORMATS_ZIP_ZIP_DIRECTORY_H_
