// Restoration of a ZIP archive damaged by the conversion. The directory
// (zip_directory.h) gives each entry's offset in the original; walking the
// entries in that order, each is settled between its offset and the next
// (zip_entry.h), so the CRs lost before each entry follow from where its
// local header now stands. The central directory, the end records and the
// comment are settled by their lengths. Bytes before the first entry or
// left over where an entry cannot be placed are stretches with the plain
// repair. The CRC-32 combinations tried (kZipCombinationsPerByte per input
// byte plus a base) and the inflate work (kZipInflatePerByte per input byte
// plus kZipInflateBase) are capped per file; past the inflate cap the copy
// is the plain repair.
#ifndef QUELVARA_REPAIR_FORMATS_ZIP_ZIP_RESTORE_H_
#define QUELVARA_REPAIR_FORMATS_ZIP_ZIP_RESTORE_H_

#include <cstdint>
#include <vector>

#include "repair/formats/deflate/archive_report.h"
#include "repair/restoration/restoration_summary.h"

namespace quelvara {

inline constexpr std::int64_t kZipInflatePerByte = 24;
inline constexpr std::int64_t kZipInflateBase = std::int64_t{8} << 20;
inline constexpr std::int64_t kZipCombinationsPerByte = 2;
inline constexpr std::int64_t kZipCombinationBase = std::int64_t{1} << 22;

// The names of the format and its parts.
const archive::ArchiveFormat& ZipFormat();

// Restores `damaged`; fills in every field of `*summary`.
std::vector<std::uint8_t> RestoreZip(const std::vector<std::uint8_t>& damaged, RestorationSummary* summary);

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FORMATS_ZIP_ZIP_RESTORE_H_
