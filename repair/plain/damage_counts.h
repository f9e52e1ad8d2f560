// What a file's LFs say about the damage the repair undoes: how many there
// are and what stands before each. Both the check and the repair pass count
// them.
#ifndef QUELVARA_REPAIR_PLAIN_DAMAGE_COUNTS_H_
#define QUELVARA_REPAIR_PLAIN_DAMAGE_COUNTS_H_

#include <cstdint>

namespace quelvara {

struct DamageCounts {
  std::int64_t bytes = 0;
  std::int64_t lf = 0;          // every LF
  std::int64_t crLf = 0;        // LFs with a CR right before them
  std::int64_t lfWithoutCr = 0; // LFs with anything else (or nothing) before them
  std::int64_t crCrLf = 0;      // LFs with two CRs right before them

  friend bool operator==(const DamageCounts&, const DamageCounts&) = default;
};

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_PLAIN_DAMAGE_COUNTS_H_
