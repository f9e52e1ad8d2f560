// The sizes of the jobs' reads and writes, the read of a whole input into
// memory and the write of bytes held in memory (a restored copy), in chunks
// of those sizes.
#ifndef QUELVARA_REPAIR_FILES_CHUNKS_H_
#define QUELVARA_REPAIR_FILES_CHUNKS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "repair/files/file_api.h"

namespace quelvara {

// Bytes requested by every refill of the read buffer (0x7FF8, not 32768).
constexpr int ReadChunkSize = 32760;

// The largest number of bytes one chunk write carries.
constexpr int WriteChunkLimit = 32757;

// Reads `count` bytes from the open `handle` into `*bytes` (resized to
// `count`) in reads of at most ReadChunkSize bytes, calling `onChunk` (when
// set) with the bytes read so far after each. Returns 0 or an error code,
// kInputShrank when the file ends first.
int ReadInputBytes(FileApi& files, FileHandle handle, std::size_t count,
                   std::vector<std::uint8_t>* bytes,
                   const std::function<void(std::size_t)>& onChunk = nullptr);

// Measures the open input again: 0 when it still has the `measured` size
// the job started from, kInputGrew or kInputShrank when not, or the error of
// the measuring (a positive value).
int CheckInputSize(FileApi& files, FileHandle handle, std::int64_t measured);

// Writes the `size` bytes at `data` to `handle` through `files`, one write
// call of WriteChunkLimit bytes after another and a shorter last one, and
// calls `afterChunk` (when set) with the bytes written so far after each
// write that succeeded. Returns 0, or the error of the write that failed
// (no write follows it).
int WriteInChunks(FileApi& files, FileHandle handle, const std::uint8_t* data, std::size_t size,
                  const std::function<void(std::size_t written)>& afterChunk = nullptr);

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FILES_CHUNKS_H_
