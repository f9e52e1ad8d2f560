// The whole-file job of a format-aware restoration: reads the input whole,
// hands it to a Restorer and writes the restored bytes to the output path
// the caller gives, through SafeOutput (a temporary file in the output's
// folder that takes the final name only once complete), in chunks of at
// most WriteChunkLimit bytes. The input is only read.
#ifndef QUELVARA_REPAIR_RESTORATION_RESTORATION_JOB_H_
#define QUELVARA_REPAIR_RESTORATION_RESTORATION_JOB_H_

#include <cstdint>
#include <string>

#include "repair/files/chunks.h"
#include "repair/files/file_api.h"
#include "repair/files/safe_output.h"
#include "repair/plain/progress.h"
#include "repair/plain/repair_result.h"
#include "repair/restoration/restoration_summary.h"
#include "repair/restoration/restorer.h"
#include "repair/restoration/restorer_registry.h"

namespace quelvara {

// Largest input a check analyses with a restorer by default (the analysis
// holds the file in memory).
constexpr std::int64_t kAnalysisLimit = std::int64_t{1} << 30;

// Restores the file at `inputPath` into `outputPath`, calling `report` (when
// set) after each chunk with the bytes of the copy written (kWriting) and
// their percentage of the copy; an empty input gives an empty copy and no
// report. Every failure is reported in the
// result, and then no copy is left and an earlier copy is untouched.
// `summary` (may be null) is filled in once the input has been read.
//
// The restoration holds the input and its copy in memory, so an input of
// more than `memoryLimit` bytes (-1: DefaultRestorationLimit(), the
// automatic repair's bound) gets the plain repair instead (RepairFile, with
// its reports), and the summary says so: fellBack, with fallbackCause
// kTooLarge.
//
// The copy is named only while the input's name still gives the file that
// was read, with the size and modification time it had when it was opened:
// otherwise the job fails with kInputGrew, kInputShrank or kInputReplaced.
RepairResult RestoreFile(FileApi& files, const Restorer& restorer,
                         const std::string& inputPath, const std::string& outputPath,
                         const ProgressReport& report, RestorationSummary* summary,
                         const SafeOutputOptions& outputOptions = {},
                         std::int64_t memoryLimit = -1);

// What RestoreFile would do, writing nothing: reads the input, restores it
// in memory and fills in `summary`. result.outputSize is the size the copy
// would have; result.outputPath stays empty. Failures of opening,
// measuring, reading or closing the input are reported as above.
RepairResult AnalyzeFile(FileApi& files, const Restorer& restorer,
                         const std::string& inputPath, RestorationSummary* summary);

// The same with the restorer the registry finds by the input's head (its
// first kRecognitionHead bytes): only an input it recognises is read whole.
// `*chosen` is that restorer, or null when none recognised the input (then
// `summary` is left as it was and result.ok is still true).
RepairResult AnalyzeFile(FileApi& files, const RestorerRegistry& registry,
                         const std::string& inputPath, const Restorer** chosen,
                         RestorationSummary* summary);

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_RESTORATION_RESTORATION_JOB_H_
