// A file's repaired bytes written to an open stream (standard output, for
// "-o -") instead of to a copy: no temporary file and no name. The plain
// repair streams in constant memory; a format-aware restoration reads the
// file whole, restores it and then writes it, so that a failure before the
// restoration writes nothing at all.
#ifndef QUELVARA_CLI_COPY_TO_STREAM_H_
#define QUELVARA_CLI_COPY_TO_STREAM_H_

#include <cstdint>
#include <functional>
#include <string>

#include "repair/files/file_api.h"
#include "repair/restoration/restoration_summary.h"
#include "repair/restoration/restorer.h"
#include "repair/plain/stream_repair.h"

namespace quelvara {

// Receives the bytes taken from the input so far and the input's size.
using CopyProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// Repairs the file at `inputPath` onto `output` (not closed). Failures of
// the input name `inputPath`; those of the writes, `outputName`.
StreamResult RepairFileToStream(FileApi& files, const std::string& inputPath, FileHandle output,
                                const std::string& outputName, const CopyProgress& progress);

// Restores the file at `inputPath` with `restorer` onto `output`. `summary`
// (may be null) is filled in once the input has been read.
StreamResult RestoreFileToStream(FileApi& files, const Restorer& restorer,
                                 const std::string& inputPath, FileHandle output,
                                 const std::string& outputName, RestorationSummary* summary,
                                 const CopyProgress& progress);

}  // namespace quelvara

#endif  // QUELVARA_CLI_COPY_TO_STREAM_H_
