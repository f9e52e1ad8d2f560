// Restoration of a gzip file damaged by the conversion, member by member:
// each member's header is read every way its CR LF pairs allow
// (gzip_header.h), its deflate stream is searched for the CRs to keep
// (repair/formats/deflate/deflate_search.h), and the member's trailer, its
// CRC-32 and size (ISIZE), decides. A member settled so is certain; one the
// search cannot settle (a corrupt or truncated member) is guessed and,
// with everything after it, gets the plain repair. Bytes after the last
// member are a lost stretch. The inflate work is capped per file
// (kInflatePerByte per input byte plus kInflateBase); past it, the whole
// copy is the plain repair.
#ifndef QUELVARA_REPAIR_FORMATS_GZIP_GZIP_RESTORE_H_
#define QUELVARA_REPAIR_FORMATS_GZIP_GZIP_RESTORE_H_

#include <cstdint>
#include <vector>

#include "repair/formats/deflate/archive_report.h"
#include "repair/restoration/restoration_summary.h"

namespace quelvara {

inline constexpr std::int64_t kGzipInflatePerByte = 24;
inline constexpr std::int64_t kGzipInflateBase = std::int64_t{8} << 20;

// The names of the format and its parts.
const archive::ArchiveFormat& GzipFormat();

// Restores `damaged`; fills in every field of `*summary`.
std::vector<std::uint8_t> RestoreGzip(const std::vector<std::uint8_t>& damaged, RestorationSummary* summary);

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FORMATS_GZIP_GZIP_RESTORE_H_
