#include "repair/files/chunks.h"

#include <algorithm>

namespace quelvara {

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
