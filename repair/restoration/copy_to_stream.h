// A file's repaired bytes written to an open stream (standard output, for
// "-o -") instead of to a copy: no temporary file and no name. The plain
// repair streams in constant memory; a format-aware restoration reads the
// file whole, restores it and then writes it, so that a failure before the
// restoration writes nothing at all.
#ifndef QUELVARA_REPAIR_RESTORATION_COPY_TO_STREAM_H_
#define QUELVARA_REPAIR_RESTORATION_COPY_TO_STREAM_H_

#include <cstdint>
#include <string>

#include "repair/files/file_api.h"
#include "repair/plain/progress.h"
#include "repair/plain/stream_repair.h"
#include "repair/restoration/restoration_summary.h"
#include "repair/restoration/restorer.h"

namespace quelvara {

// Repairs the file at `inputPath` onto `output` (not closed), reporting
// after each block the bytes taken of the input's size (kWriting). Failures
// of the input name `inputPath`; those of the writes, `outputName`.
StreamResult RepairFileToStream(FileApi& files, const std::string& inputPath, FileHandle output,
                                const std::string& outputName, const ProgressReport& progress);

// Restores the file at `inputPath` with `restorer` onto `output`, reporting
// after each read the bytes read of the input's size (kReading). `summary`
// (may be null) is filled in once the input has been read.
StreamResult RestoreFileToStream(FileApi& files, const Restorer& restorer,
                                 const std::string& inputPath, FileHandle output,
                                 const std::string& outputName, RestorationSummary* summary,
                                 const ProgressReport& progress);

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_RESTORATION_COPY_TO_STREAM_H_
