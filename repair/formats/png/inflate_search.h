// The inflate-guided search for the genuine CRs of the first IDAT chunk,
// where the CRC alone has too many combinations to try.
//
// The image data itself is inflated: with every pair's CR dropped from some
// point on, the first genuine CR dropped makes zlib fail (or a row's filter
// byte exceed 4) soon after it. The pairs before that failure are tried one
// at a time from saved inflate states, and the one that carries the stream
// furthest is kept; pairs that carry it just as far are kept as candidates
// too. The search succeeds when every count is placed and the stream ends
// at the chunk's end (or fails only there, at the Adler-32, where a tie was
// taken wrongly); the CRC-32 then decides among the candidates. At most
// kCheckpoints states are kept (the pairs before a failure that are older
// cannot be tried: the search gives up), and the bytes inflated are capped
// per file (kInflatePerByte per input byte plus kInflateBase).
#ifndef QUELVARA_REPAIR_FORMATS_PNG_INFLATE_SEARCH_H_
#define QUELVARA_REPAIR_FORMATS_PNG_INFLATE_SEARCH_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "repair/formats/png/png_fields.h"

namespace quelvara::png {

class InflateSearch {
 public:
  // `pairs`: the CR positions of every CR LF pair of `damaged`, ascending;
  // both must outlive the search.
  InflateSearch(std::span<const std::uint8_t> damaged, const std::vector<std::size_t>& pairs);

  // What IHDR says about the rows (unknown or interlaced: none, and then
  // only zlib's own checks apply).
  void SetRows(const ImageRows& rows) { rows_ = rows; }

  // Places `genuine` CRs among pairs [first, first + count) of the image
  // data damaged[dataStart, dataEnd). On success, `candidates` holds the CR
  // positions of the pairs placed and of those as good as them, ascending.
  bool FindCandidates(std::size_t dataStart, std::size_t first, std::size_t count, std::uint64_t genuine,
                      std::size_t dataEnd, std::vector<std::size_t>& candidates);

 private:
  static constexpr std::size_t kCheckpoints = 64;
  static constexpr std::int64_t kInflatePerByte = 16;
  static constexpr std::int64_t kInflateBase = std::int64_t{8} << 20;

  struct Inflater;
  using Saved = std::vector<std::pair<std::size_t, std::unique_ptr<Inflater>>>;

  int Feed(Inflater& in, const std::uint8_t* data, std::size_t size, std::size_t& usedOut);
  std::size_t RunFrom(Inflater& in, std::size_t k, std::size_t m, std::size_t at, std::size_t j,
                      std::size_t dataEnd, Saved* saved);
  std::size_t TryKeeping(Inflater& state, std::size_t k, std::size_t m, std::size_t i, std::size_t dataEnd,
                         Saved* saved, Inflater& trial);

  std::span<const std::uint8_t> d_;
  const std::vector<std::size_t>& pairs_;
  ImageRows rows_;
  std::int64_t inflateBudget_;
};

}  // namespace quelvara::png

#endif  // QUELVARA_REPAIR_FORMATS_PNG_INFLATE_SEARCH_H_
