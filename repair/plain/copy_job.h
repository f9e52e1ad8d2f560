// A copy of a file as it is, byte for byte: what the automatic repair writes
// for an input it keeps unchanged. The input is read in blocks of
// ReadChunkSize bytes, each block written with one write call and counted as
// the damage check counts, so the caller learns what the copied bytes show.
#ifndef QUELVARA_REPAIR_PLAIN_COPY_JOB_H_
#define QUELVARA_REPAIR_PLAIN_COPY_JOB_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "repair/files/file_api.h"
#include "repair/files/file_failure.h"
#include "repair/files/safe_output.h"
#include "repair/plain/damage_check.h"
#include "repair/plain/progress.h"
#include "repair/plain/repair_result.h"

namespace quelvara {

// Writes `count` bytes somewhere; returns 0 or an error code.
using BlockWriter = std::function<int(const std::uint8_t* data, std::size_t count)>;

// What failed in CopyBytes: kReadInput or kWriteOutput, or kNone.
struct CopyFailure {
  FileOperation operation = FileOperation::kNone;
  int error = 0;
};

// Reads `size` bytes from the open `input` and hands each block to `write`,
// adding it to `counter` first and reporting (kWriting) the bytes taken of
// `size` after each. A file that ends first fails with kInputShrank.
CopyFailure CopyBytes(FileApi& files, FileHandle input, std::int64_t size,
                      const BlockWriter& write, DamageCounter& counter,
                      const ProgressReport& report);

// Whether a copy whose input showed these counts may take its name.
using CopyCheck = std::function<bool(const DamageCounts& counts)>;

// Copies the file at `inputPath` to `outputPath` through the skeleton every
// whole-file job shares (job_files.h), with result.damage the counts of the
// bytes copied. Where `keep` (when set) turns the counts down, the copy is
// abandoned and the job fails with kInputReplaced on the input: the input is
// not the one the caller chose the copy for.
RepairResult CopyFile(FileApi& files, const std::string& inputPath, const std::string& outputPath,
                      const ProgressReport& report, const SafeOutputOptions& outputOptions = {},
                      const CopyCheck& keep = nullptr);

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_PLAIN_COPY_JOB_H_
