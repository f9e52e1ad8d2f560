// libjpeg-turbo as a check of a placement of genuine CRs, for the kinds of
// JPEG the strict baseline walk (baseline_check.h) does not read
// (progressive, arithmetic-coded...): the file is decoded as far as its
// coefficients (jpeg_read_coefficients, no inverse DCT), and its first
// complaint, a warning or an error, at or after a given offset rejects the
// placement. The decodes of one file share a budget.
#ifndef QUELVARA_REPAIR_FORMATS_JPEG_DECODER_CHECK_H_
#define QUELVARA_REPAIR_FORMATS_JPEG_DECODER_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quelvara::jpeg {

// What the checks of one file may still spend: bytes fed plus blocks
// decoded, and decodes (a strict walk counts as one).
struct DecodeBudget {
  std::int64_t work = 0;
  int decodes = 0;
};

enum class Verdict { kClean, kComplaint, kUnavailable };

struct Decoded {
  Verdict verdict = Verdict::kUnavailable;
  std::size_t at = 0;  // where the first complaint at or after `from` came
};

// Decodes `jpeg` within `memoryLimit` bytes of libjpeg's memory; complaints
// before `from` are let pass. kUnavailable when the budget ran out (before
// or during the decode) or the complaint came before `from`.
Decoded Decode(const std::vector<std::uint8_t>& jpeg, std::size_t from, std::int64_t memoryLimit,
               DecodeBudget& budget);

}  // namespace quelvara::jpeg

#endif  // QUELVARA_REPAIR_FORMATS_JPEG_DECODER_CHECK_H_
