// Repairs a stream of unknown length (standard input, a pipe) in constant
// memory: the same rule as a repair job, every CR that stands right before an
// LF is left out, applied across every block boundary.
#ifndef QUELVARA_REPAIR_PLAIN_STREAM_REPAIR_H_
#define QUELVARA_REPAIR_PLAIN_STREAM_REPAIR_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "repair/files/file_api.h"
#include "repair/files/file_failure.h"
#include "repair/files/safe_output.h"
#include "repair/plain/damage_check.h"
#include "repair/plain/progress.h"

namespace quelvara {

// The repair rule on a sequence handed over in blocks. A CR at the end of a
// block is held back until the next block shows whether an LF follows it.
class CrLfFilter {
 public:
  // Repairs `count` bytes into `out`, which must have room for count + 1
  // bytes (a CR held from the block before plus this block). Returns the
  // number of bytes written to `out`.
  std::size_t Process(const std::uint8_t* in, std::size_t count, std::uint8_t* out);
  // Ends the sequence: writes the CR still held, if any, and returns 0 or 1.
  std::size_t Finish(std::uint8_t* out);

 private:
  bool heldCr_ = false;
};

// Bytes asked for by each read of a stream repair.
constexpr std::size_t kStreamBlock = 64 * 1024;

struct StreamResult {
  bool ok = false;
  // On failure: kReadInput or kWriteStream, and the reason. The path is
  // kStandardStream for the reads; for the writes, `outputName`.
  FileFailure failure;
  std::int64_t inputBytes = 0;
  std::int64_t outputBytes = 0;
};

// Reads `input` to its end and writes the repaired bytes to `output`, both
// through `files`, one block at a time. Counts what it reads in `counter`
// when one is given. Neither handle is closed. `outputName` is what a write
// failure names: kStandardStream, or the file the output will become.
// Reports after each block the bytes taken from the input so far (kWriting)
// of `inputSize`, the input's size where the caller knows it (-1 where not).
StreamResult RepairStream(FileApi& files, FileHandle input, FileHandle output,
                          const std::string& outputName = kStandardStream,
                          DamageCounter* counter = nullptr,
                          const ProgressReport& progress = nullptr,
                          std::int64_t inputSize = -1);

// The same into a new file at `outputPath` through SafeOutput: the file
// takes its name only once every byte is written and it is closed, so a
// failed repair leaves no partial copy and an earlier file untouched. Every
// failure names `outputPath`, except those of reading `input`. When `input`
// is a regular file, the copy gets its permission bits (and its times with
// outputOptions.keepTimes), as a file's copy does.
StreamResult RepairStreamToFile(FileApi& files, FileHandle input, const std::string& outputPath,
                                DamageCounter* counter = nullptr,
                                const ProgressReport& progress = nullptr,
                                const SafeOutputOptions& outputOptions = {},
                                std::int64_t inputSize = -1);

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_PLAIN_STREAM_REPAIR_H_
