// bzip2 data of a ZIP entry (method 12), settled by decompressing it: of
// the pairs inside the data, the count of genuine CRs is known from the
// lengths, and where the placements of that many are few enough
// (kMaxBzip2Placements) each is decompressed with libbz2 and the one whose
// data has the entry's CRC-32 and size is kept.
#ifndef QUELVARA_REPAIR_FORMATS_ZIP_BZIP2_CHECK_H_
#define QUELVARA_REPAIR_FORMATS_ZIP_BZIP2_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "repair/formats/deflate/deflate_search.h"
#include "repair/formats/deflate/field_readings.h"

namespace quelvara::zip {

inline constexpr std::int64_t kMaxBzip2Placements = 256;

enum class Bzip2Verdict { kOne, kNone, kMany, kTooMany };

// Tries the placements of `stretch` (data from `from`) against `crc` and
// `size`; on kOne, `kept` holds the CRs kept. Each decompression spends its
// compressed and decompressed bytes from `allowance`.
Bzip2Verdict CheckBzip2(std::span<const std::uint8_t> damaged, std::span<const std::size_t> pairs, std::size_t from,
                        const archive::StretchEnd& stretch, std::uint32_t crc, std::uint64_t size,
                        archive::InflateAllowance& allowance, std::vector<std::size_t>& kept);

}  // namespace quelvara::zip

#endif  // QUELVARA_REPAIR_FORMATS_ZIP_BZIP2_CHECK_H_
