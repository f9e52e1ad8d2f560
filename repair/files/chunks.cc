/*
 * Moves bytes between an open handle and memory in bounded chunks, and compares an open file's
 * size with an earlier measurement; the first error ends the work and goes back to the caller.
 */
#include "repair/files/chunks.h"

#include <algorithm>

namespace quelvara {

int ReadInputBytes(FileApi& files, FileHandle handle, std::size_t count,
                   std::vector<std::uint8_t>* bytes,
                   const std::function<void(std::size_t)>& onChunk) {
  // Sized before the loop, so every read has room at its offset `have`.
  bytes->assign(count, 0);
  std::size_t have = 0;
  while (have < count) {
    const std::size_t ask = std::min<std::size_t>(ReadChunkSize, count - have);
    std::size_t delivered = 0;
    if (const int error = files.Read(handle, bytes->data() + have, ask, &delivered)) return error;
    // A read of zero bytes without an error means the file ended before `count`; without this
    // return the loop could spin forever.
    if (delivered == 0) return kInputShrank;
    // Capped at what was asked, so `have` never passes `count`.
    have += std::min(delivered, ask);
    if (onChunk) onChunk(have);
  }
  return 0;
}

int CheckInputSize(FileApi& files, FileHandle handle, std::int64_t measured) {
  std::int64_t now = 0;
  if (const int error = files.Measure(handle, &now)) return error;
  if (now > measured) return kInputGrew;
  if (now < measured) return kInputShrank;
  return 0;
}

int WriteInChunks(FileApi& files, FileHandle handle, const std::uint8_t* data, std::size_t size,
                  const std::function<void(std::size_t written)>& afterChunk) {
  std::size_t written = 0;
  while (written < size) {
    const std::size_t count = std::min<std::size_t>(WriteChunkLimit, size - written);
    if (const int error = files.Write(handle, data + written, count)) return error;
    written += count;
    if (afterChunk) afterChunk(written);
  }
  return 0;
}

}  // namespace quelvara
