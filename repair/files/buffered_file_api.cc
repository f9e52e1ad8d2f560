#include "repair/files/buffered_file_api.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <new>

namespace quelvara {
namespace {

constexpr std::size_t kPage = 4096;

// How far past its block the write buffer reaches: write space up to this
// size is always lent in the buffer itself.
constexpr std::size_t kLendable = std::size_t{64} << 10;

}  // namespace

BufferedFileApi::BufferedFileApi(FileApi& inner, std::size_t writeBlock, std::size_t readBlock)
    : ForwardingFileApi(inner),
      writeBlock_(std::max<std::size_t>(writeBlock, 1)),
      readBlock_(std::max<std::size_t>(readBlock, 1)) {}

BufferedFileApi::Stream* BufferedFileApi::Find(FileHandle handle) {
  const auto found = streams_.find(handle);
  return found == streams_.end() ? nullptr : &found->second;
}

std::uint8_t* BufferedFileApi::BufferOf(Stream& stream, std::size_t size) {
  // Left uninitialised: only bytes written into it are ever used.
  if (!stream.buffer) {
    // Page-aligned: the kernel copies a block into or out of it page by
    // page, which costs far more when the pages of the buffer straddle the
    // file's.
    const std::size_t rounded = (size + kPage - 1) / kPage * kPage;
    stream.buffer.reset(static_cast<std::uint8_t*>(std::aligned_alloc(kPage, rounded)));
    if (!stream.buffer) throw std::bad_alloc();
  }
  return stream.buffer.get();
}

std::size_t BufferedFileApi::WriteCapacity() const { return writeBlock_ + kLendable; }

int BufferedFileApi::OpenForReading(const std::string& path, FileHandle* handle) {
  const int error = inner().OpenForReading(path, handle);
  if (error == 0) streams_[*handle] = Stream{};
  return error;
}

int BufferedFileApi::CreateTemporary(const std::string& folder, const std::string& stem,
                                     std::string* path, FileHandle* handle) {
  const int error = inner().CreateTemporary(folder, stem, path, handle);
  if (error == 0) {
    Stream stream;
    stream.output = true;
    streams_[*handle] = std::move(stream);
  }
  return error;
}

int BufferedFileApi::CreateUnnamed(const std::string& folder, FileHandle* handle) {
  const int error = inner().CreateUnnamed(folder, handle);
  if (error == 0) {
    Stream stream;
    stream.output = true;
    streams_[*handle] = std::move(stream);
  }
  return error;
}

int BufferedFileApi::FillBlock(FileHandle handle, Stream& stream) {
  std::size_t got = 0;
  const int error = inner().Read(handle, stream.buffer.get(), readBlock_, &got);
  if (error != 0) return error;
  stream.start = 0;
  stream.end = got;
  stream.atEnd = got < readBlock_;  // the layer below is short only at the end
  return 0;
}

int BufferedFileApi::Read(FileHandle handle, std::uint8_t* buffer, std::size_t count,
                          std::size_t* delivered) {
  Stream* stream = Find(handle);
  if (stream == nullptr || stream->output) return inner().Read(handle, buffer, count, delivered);
  *delivered = 0;
  const std::uint8_t* block = BufferOf(*stream, readBlock_);
  while (*delivered < count) {
    if (stream->start == stream->end) {
      if (stream->atEnd) break;
      if (const int error = FillBlock(handle, *stream)) return error;
      continue;
    }
    const std::size_t n = std::min(count - *delivered, stream->end - stream->start);
    std::memcpy(buffer + *delivered, block + stream->start, n);
    stream->start += n;
    *delivered += n;
  }
  return 0;
}

bool BufferedFileApi::ViewsReads(FileHandle handle) {
  const Stream* stream = Find(handle);
  return stream != nullptr && !stream->output;
}

int BufferedFileApi::ReadView(FileHandle handle, std::size_t count, const std::uint8_t** data,
                              std::size_t* delivered) {
  *delivered = 0;
  Stream* stream = Find(handle);
  if (stream == nullptr || stream->output) return EOPNOTSUPP;
  const std::uint8_t* block = BufferOf(*stream, readBlock_);
  if (count > 0 && stream->start == stream->end && !stream->atEnd) {
    if (const int error = FillBlock(handle, *stream)) return error;
  }
  const std::size_t held = stream->end - stream->start;
  if (held >= count || stream->atEnd) {
    // All of it is in the block (or all there is left of the file).
    *data = block + stream->start;
    *delivered = std::min(count, held);
    stream->start += *delivered;
    return 0;
  }
  // The read goes on into the next block: it is put together as Read would.
  stream->staging.resize(count);
  *data = stream->staging.data();
  return Read(handle, stream->staging.data(), count, delivered);
}

int BufferedFileApi::Write(FileHandle handle, const std::uint8_t* buffer, std::size_t count) {
  Stream* stream = Find(handle);
  if (stream == nullptr || !stream->output) return inner().Write(handle, buffer, count);
  stream->lent = nullptr;
  if (stream->error != 0) return stream->error;
  std::uint8_t* block = BufferOf(*stream, WriteCapacity());
  // The buffer always starts at a multiple of writeBlock_ in the file (a
  // created file starts empty), so every full block is an aligned write.
  while (count > 0) {
    const std::size_t n = std::min(count, writeBlock_ - stream->end);
    std::memcpy(block + stream->end, buffer, n);
    stream->end += n;
    buffer += n;
    count -= n;
    if (stream->end == writeBlock_) {
      if (const int error = FlushStream(handle, *stream)) return error;
    }
  }
  return 0;
}

std::uint8_t* BufferedFileApi::WriteSpace(FileHandle handle, std::size_t count) {
  Stream* stream = Find(handle);
  if (stream == nullptr || !stream->output) return nullptr;
  std::uint8_t* block = BufferOf(*stream, WriteCapacity());
  // Between calls fewer than writeBlock_ bytes are held.
  if (count <= WriteCapacity() - stream->end) {
    stream->lent = block + stream->end;
  } else {
    stream->staging.resize(count);
    stream->lent = stream->staging.data();
  }
  return stream->lent;
}

int BufferedFileApi::CommitWrite(FileHandle handle, std::size_t count) {
  Stream* stream = Find(handle);
  if (stream == nullptr || !stream->output || stream->lent == nullptr) return EINVAL;
  std::uint8_t* const lent = stream->lent;
  stream->lent = nullptr;
  if (stream->error != 0) return stream->error;
  if (lent == stream->staging.data()) return Write(handle, lent, count);
  // The bytes are in place: hand on every whole block they complete, then
  // move what is left of the last one to the buffer's start.
  std::uint8_t* block = stream->buffer.get();
  stream->end += count;
  std::size_t done = 0;
  while (stream->end - done >= writeBlock_) {
    if (const int error = inner().Write(handle, block + done, writeBlock_)) {
      stream->end = 0;
      stream->error = error;
      return error;
    }
    done += writeBlock_;
  }
  if (done > 0) {
    std::memmove(block, block + done, stream->end - done);
    stream->end -= done;
  }
  return 0;
}

int BufferedFileApi::FlushStream(FileHandle handle, Stream& stream) {
  stream.lent = nullptr;
  if (stream.error != 0) return stream.error;
  if (stream.end == 0) return 0;
  const int error = inner().Write(handle, stream.buffer.get(), stream.end);
  stream.end = 0;
  stream.error = error;
  return error;
}

int BufferedFileApi::Measure(FileHandle handle, std::int64_t* size) {
  // What was written counts in the size, whether it is still held or not.
  if (Stream* stream = Find(handle); stream != nullptr && stream->output) {
    if (const int error = FlushStream(handle, *stream)) return error;
  }
  return inner().Measure(handle, size);
}

int BufferedFileApi::LinkTemporary(FileHandle handle, const std::string& folder,
                                   const std::string& stem, std::string* path) {
  if (const int error = Flush(handle)) return error;
  return inner().LinkTemporary(handle, folder, stem, path);
}

int BufferedFileApi::Inspect(FileHandle handle, FileStatus* status) {
  if (const int error = Flush(handle)) return error;
  return inner().Inspect(handle, status);
}

int BufferedFileApi::SetPermissions(FileHandle handle, std::uint32_t permissions) {
  if (const int error = Flush(handle)) return error;
  return inner().SetPermissions(handle, permissions);
}

int BufferedFileApi::Truncate(FileHandle handle, std::int64_t size) {
  if (const int error = Flush(handle)) return error;
  return inner().Truncate(handle, size);
}

int BufferedFileApi::SetTimes(FileHandle handle, const FileTime& accessed,
                              const FileTime& modified) {
  // Held writes would change the modification time after it was set.
  if (const int error = Flush(handle)) return error;
  return inner().SetTimes(handle, accessed, modified);
}

int BufferedFileApi::Flush(FileHandle handle) {
  Stream* stream = Find(handle);
  if (stream == nullptr || !stream->output) return inner().Flush(handle);
  if (const int error = FlushStream(handle, *stream)) return error;
  return inner().Flush(handle);
}

int BufferedFileApi::Close(FileHandle handle) {
  int error = 0;
  if (Stream* stream = Find(handle); stream != nullptr) {
    if (stream->output) {
      error = FlushStream(handle, *stream);
      if (error == 0) error = inner().Flush(handle);
    }
    streams_.erase(handle);
  }
  // The handle is released whatever happened to the held writes.
  const int closeError = inner().Close(handle);
  return error != 0 ? error : closeError;
}

}  // namespace quelvara
