// A strict walk of a baseline (sequential, Huffman) JPEG's entropy-coded
// data, bit for bit: every Huffman code must be in its table, every run of
// zeros must stay inside the block, and every restart interval and the scan
// itself must end exactly at a byte whose spare bits are ones, right before
// the next marker. libjpeg-turbo lets a shifted byte pass when its codes
// fall back into step and the scan ends within the bytes it read ahead;
// this walk does not.
#ifndef QUELVARA_REPAIR_FORMATS_JPEG_BASELINE_CHECK_H_
#define QUELVARA_REPAIR_FORMATS_JPEG_BASELINE_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace quelvara::jpeg {

enum class Check {
  kClean,        // every scan walked to its end, exactly
  kComplaint,    // something did not fit: see `at`
  kUnsupported,  // not a baseline Huffman JPEG (progressive, arithmetic...)
};

struct CheckResult {
  Check check = Check::kUnsupported;
  // Offset of the byte at which the walk found the fault: every byte that
  // could have caused it stands before this offset.
  std::size_t at = 0;
};

// Walks the whole file; faults before `from` are not looked for (the scans
// there are skipped to their end).
CheckResult CheckBaseline(std::span<const std::uint8_t> jpeg, std::size_t from);

}  // namespace quelvara::jpeg

#endif  // QUELVARA_REPAIR_FORMATS_JPEG_BASELINE_CHECK_H_
