#include "repair/testing/reference_model.h"

#include <cstdint>

#include "repair/plain/repair_state.h"

namespace quelvara::testing {

// The output is the input without each CR that stands right before an LF.
// Every output byte but the last goes into chunks of WriteChunkLimit bytes;
// the last is the one-byte closing write. When the input ends with CR LF and
// the bytes before it fill whole chunks, the pass meets that pair in a chunk
// of its own, which then holds nothing. After emitting an output byte the
// pass has taken the input up to the byte after it, which gives each chunk's
// report.
ExpectedJob ReferenceRepair(const Bytes& input) {
  ExpectedJob expected;
  const std::size_t n = input.size();
  if (n == 0) return expected;

  std::vector<std::size_t> source;  // 1-based input position of each output byte
  for (std::size_t i = 0; i < n; ++i) {
    if (input[i] == 0x0D && i + 1 < n && input[i + 1] == 0x0A) continue;
    expected.output.push_back(input[i]);
    source.push_back(i + 1);
  }

  const std::size_t chunked = expected.output.size() - 1;
  const std::size_t limit = WriteChunkLimit;
  const bool endsWithPair = n >= 2 && input[n - 2] == 0x0D && input[n - 1] == 0x0A;
  for (std::size_t end = limit; end <= chunked; end += limit) {
    expected.writeSizes.push_back(limit);
    const std::uint64_t taken = source[end - 1] + 1;
    expected.reports.push_back(static_cast<int>(taken * 100 / n));
  }
  if (n >= 2 && (chunked % limit != 0 || endsWithPair)) {
    expected.writeSizes.push_back(chunked % limit);
    expected.reports.push_back(100);
  }
  expected.writeSizes.push_back(1);
  return expected;
}

}  // namespace quelvara::testing
