// A file's repaired bytes written to an open stream (standard output, for
// "-o -") instead of to a copy: no temporary file and no name. The plain
// repair streams in constant memory; a format-aware restoration reads the
// file whole, restores it and then writes it, so that a failure before the
// restoration writes nothing at all. The default repair does either, as
// AutoRepairFile chooses for a copy, and gives the same bytes.
#ifndef QUELVARA_REPAIR_RESTORATION_COPY_TO_STREAM_H_
#define QUELVARA_REPAIR_RESTORATION_COPY_TO_STREAM_H_

#include <cstdint>
#include <string>

#include "repair/files/file_api.h"
#include "repair/plain/damage_check.h"
#include "repair/plain/progress.h"
#include "repair/plain/stream_repair.h"
#include "repair/restoration/auto_repair.h"
#include "repair/restoration/restoration_summary.h"
#include "repair/restoration/restorer.h"
#include "repair/restoration/restorer_registry.h"

namespace quelvara {

// Repairs the file at `inputPath` onto `output` (not closed), reporting
// after each block the bytes taken of the input's size (kWriting). Failures
// of the input name `inputPath`; those of the writes, `outputName`. Counts
// what it reads in `counter` when one is given.
StreamResult RepairFileToStream(FileApi& files, const std::string& inputPath, FileHandle output,
                                const std::string& outputName, const ProgressReport& progress,
                                DamageCounter* counter = nullptr);

// Restores the file at `inputPath` with `restorer` onto `output`, reporting
// after each read the bytes read of the input's size (kReading). `summary`
// (may be null) is filled in once the input has been read.
StreamResult RestoreFileToStream(FileApi& files, const Restorer& restorer,
                                 const std::string& inputPath, FileHandle output,
                                 const std::string& outputName, RestorationSummary* summary,
                                 const ProgressReport& progress);


// The default repair of the file at `inputPath` onto `output`: the head is
// read for recognition; an input no format of `registry` recognises, or one
// above options.memoryLimit, is streamed by the plain repair; a recognised
// one is read whole and restored, and the bytes AutoRepairFile would give
// its copy (the restoration's or the plain repair's) are written in chunks.
// The result tells which and why as AutoRepairFile's does (result.outputPath
// is `outputName`). The bar covers the job as AutoRepairFile's does.
AutoRepairResult AutoRepairFileToStream(FileApi& files, const RestorerRegistry& registry,
                                        const std::string& inputPath, FileHandle output,
                                        const std::string& outputName,
                                        const ProgressReport& progress,
                                        const AutoRepairOptions& options = {});

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_RESTORATION_COPY_TO_STREAM_H_
