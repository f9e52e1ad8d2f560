// A file layer that puts large system calls under the small ones of a
// repair job. It passes every call through to another layer, except that:
//
// - the writes to a file it created (CreateTemporary, CreateUnnamed) are
//   gathered in a
//   buffer and handed on in blocks of `writeBlock` bytes, each starting at a
//   multiple of `writeBlock` in the file; the rest goes on at Flush or Close
//   (whichever comes first), and Close reports its failure;
// - a file opened for reading is read in blocks of `readBlock` bytes, from
//   which each read is served exactly as asked: the same bytes, fewer only
//   at the end of the file.
//
// It also reads and writes without a copy (ViewsReads, ReadView,
// WriteSpace, CommitWrite): a view points into its read block, and the
// space it lends is the next bytes of its write buffer.
//
// The calls above it keep their number, order and sizes; only those below
// change. A write error may thus show up at a later write, at Flush or at
// Close instead of the write whose bytes failed. After a failed write or
// flush every later write to that file fails with the same error, so a job
// never carries on over a hole in its output.
#ifndef QUELVARA_REPAIR_FILES_BUFFERED_FILE_API_H_
#define QUELVARA_REPAIR_FILES_BUFFERED_FILE_API_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "repair/files/chunks.h"
#include "repair/files/file_api.h"

namespace quelvara {

class BufferedFileApi : public ForwardingFileApi {
 public:
  // Blocks small enough that the read block, the write buffer and the
  // pages the kernel copies them from and into stay in the processor's
  // second-level cache: the kernel's copy out of a write buffer it no longer
  // holds there was several times slower (256 KiB and 1 MiB blocks against
  // 128 KiB ones, measured with bench/run.sh and perf).
  static constexpr std::size_t kDefaultWriteBlock = std::size_t{128} << 10;
  // A whole number of the engine's reads, about as large: none of them
  // straddles two blocks, so none is put together in a staging copy.
  static constexpr std::size_t kDefaultReadBlock = std::size_t{4} * ReadChunkSize;

  explicit BufferedFileApi(FileApi& inner, std::size_t writeBlock = kDefaultWriteBlock,
                           std::size_t readBlock = kDefaultReadBlock);

  int OpenForReading(const std::string& path, FileHandle* handle) override;
  int CreateTemporary(const std::string& folder, const std::string& stem,
                      std::string* path, FileHandle* handle) override;
  int CreateUnnamed(const std::string& folder, FileHandle* handle) override;
  int Read(FileHandle handle, std::uint8_t* buffer, std::size_t count,
           std::size_t* delivered) override;
  int Write(FileHandle handle, const std::uint8_t* buffer, std::size_t count) override;
  bool ViewsReads(FileHandle handle) override;
  int ReadView(FileHandle handle, std::size_t count, const std::uint8_t** data,
               std::size_t* delivered) override;
  std::uint8_t* WriteSpace(FileHandle handle, std::size_t count) override;
  int CommitWrite(FileHandle handle, std::size_t count) override;
  int Measure(FileHandle handle, std::int64_t* size) override;
  int Flush(FileHandle handle) override;
  int Close(FileHandle handle) override;
  // These see the file as the writes made it: what is held goes first.
  int LinkTemporary(FileHandle handle, const std::string& folder, const std::string& stem,
                    std::string* path) override;
  int Inspect(FileHandle handle, FileStatus* status) override;
  int SetPermissions(FileHandle handle, std::uint32_t permissions) override;
  int Truncate(FileHandle handle, std::int64_t size) override;
  int SetTimes(FileHandle handle, const FileTime& accessed, const FileTime& modified) override;

 private:
  // One open file of this layer's and its buffer (allocated at first use).
  struct FreeBuffer {
    void operator()(std::uint8_t* buffer) const { std::free(buffer); }
  };
  struct Stream {
    bool output = false;
    std::unique_ptr<std::uint8_t, FreeBuffer> buffer;
    // Reading: the bytes start..end of the buffer are yet to be handed out,
    // and atEnd says the last block read was short (the file's end).
    // Writing: the first `end` bytes wait to be written.
    std::size_t start = 0;
    std::size_t end = 0;
    bool atEnd = false;
    int error = 0;  // writing: the first failure, repeated from then on
    // Writing: the space lent last (nullptr once committed or given up);
    // either the buffer's bytes from `end` on or `staging`.
    std::uint8_t* lent = nullptr;
    // A view of a read that straddles two blocks, or write space larger than
    // the buffer can lend, is made here.
    std::vector<std::uint8_t> staging;
  };

  Stream* Find(FileHandle handle);
  std::uint8_t* BufferOf(Stream& stream, std::size_t size);
  // The write buffer: a block and, past it, room for a lent space that
  // reaches over the block's end.
  std::size_t WriteCapacity() const;
  int FillBlock(FileHandle handle, Stream& stream);
  int FlushStream(FileHandle handle, Stream& stream);

  std::size_t writeBlock_;
  std::size_t readBlock_;
  std::map<FileHandle, Stream> streams_;
};

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FILES_BUFFERED_FILE_API_H_
