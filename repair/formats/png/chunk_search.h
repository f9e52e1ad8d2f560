// The search for every way to read one PNG chunk out of the damaged bytes.
//
// At each chunk the length and type are read every way the CR LF pairs
// inside those fields allow (png_fields.h); then, for each count g of
// genuine CRs among the pairs of the data, the data must end where it is
// `length` bytes once g of its pairs keep their CR. A count is kept only
// when a plausible chunk header follows the CRC field (a type of four
// letters with the reserved bit clear, a length that fits in what is left),
// and then the CRC-32 of type and data decides which g pairs keep their CR
// (repair/checksums/cr_placement_search.h). The combinations tried per file
// are capped by the budget given; a count whose combinations do not fit in
// what is left of it goes to the inflate-guided search when the chunk is
// the first IDAT (inflate_search.h), and otherwise stays undecided.
#ifndef QUELVARA_REPAIR_FORMATS_PNG_CHUNK_SEARCH_H_
#define QUELVARA_REPAIR_FORMATS_PNG_CHUNK_SEARCH_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "repair/checksums/cr_placement_search.h"
#include "repair/formats/png/inflate_search.h"
#include "repair/formats/png/png_fields.h"

namespace quelvara::png {

// One way to read a chunk that the checks let through.
struct ChunkChoice {
  std::size_t headerEnd = 0;  // damaged position where the data starts
  std::uint32_t length = 0;
  std::array<std::uint8_t, 4> type{};
  std::vector<std::size_t> genuine;  // CR positions kept, header to CRC
  std::size_t end = 0;               // damaged position after the CRC field
  bool atInputEnd = false;  // no chunk follows: the input ends after the CRC
};

class ChunkSearch {
 public:
  // `budget`: the CRC combinations that may be tried, all chunks together.
  ChunkSearch(std::span<const std::uint8_t> damaged, std::int64_t budget);
  ChunkSearch(const ChunkSearch&) = delete;
  ChunkSearch& operator=(const ChunkSearch&) = delete;

  // The CR positions of every CR LF pair of the input, ascending.
  const std::vector<std::size_t>& pairs() const { return pairs_; }

  // What IHDR says about the rows, for the inflate check of the image data.
  void SetRows(const ImageRows& rows) { inflate_.SetRows(rows); }
  // An IDAT chunk was read: the inflate check is only for the first.
  void NoteIdat() { ++idats_; }

  // The damaged position after the signature, or 0 when it is not there;
  // the signature's genuine CRs are appended to `genuine`.
  std::size_t Signature(std::vector<std::size_t>& genuine) const;

  // Every choice for the chunk at `at`, CRC-matched ones first; `decided`
  // tells whether the search covered every count the header let through.
  std::vector<ChunkChoice> Chunk(std::size_t at, bool& decided);

 private:
  bool NextHeaderFits(std::size_t at) const;
  void TryCounts(const FieldReading& header, std::uint32_t length, std::size_t q,
                 std::vector<ChunkChoice>& matched, std::vector<ChunkChoice>& plausible, bool& decided);
  void ConsiderRange(const FieldReading& header, std::uint32_t length, std::size_t q, std::size_t k,
                     std::size_t m, std::uint64_t g, bool lastForced, std::size_t crcAt, bool isEnd,
                     std::vector<ChunkChoice>& matched, std::vector<ChunkChoice>& plausible, bool& decided);
  checksums::CrPlacementQuery CrcQuery(const FieldReading& header, std::size_t q, std::size_t dataEnd) const;
  void SearchCrcs(const FieldReading& header, std::size_t q, std::size_t k, std::size_t m, std::uint64_t g,
                  bool lastForced, std::size_t dataEnd, const std::vector<std::uint32_t>& targets,
                  std::vector<std::vector<std::size_t>>& found) const;
  bool PlaceByInflating(const FieldReading& header, std::size_t q, std::size_t k, std::size_t m, std::uint64_t g,
                        std::size_t dataEnd, std::uint32_t target, std::vector<std::size_t>& chosen);

  std::span<const std::uint8_t> d_;
  std::int64_t budget_;
  std::vector<std::size_t> pairs_;
  int idats_ = 0;
  InflateSearch inflate_;
};

}  // namespace quelvara::png

#endif  // QUELVARA_REPAIR_FORMATS_PNG_CHUNK_SEARCH_H_
