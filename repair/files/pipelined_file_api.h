// A file layer that puts large system calls under the small ones of a
// repair job, as BufferedFileApi does, and makes them on threads of their
// own, so that reading, the job's pass and writing run side by side:
//
// - a file opened for reading is read ahead into a ring of slots
//   (ReadAhead), from which each read is served exactly as asked;
// - the writes to a file it created (CreateTemporary, CreateUnnamed) are
//   gathered into a ring of slots written behind the job (WriteBehind), each
//   a whole slot starting at a multiple of the slot size in the file, and
//   the rest at Flush or Close.
//
// It reads and writes without a copy (ViewsReads, ReadView, WriteSpace,
// CommitWrite), like BufferedFileApi. The calls above it keep their number,
// order and sizes, and they all stay on the caller's thread; only those
// below change, and only reads and writes move to the layer's threads.
// Each thread starts only once a file has gone past a few slots, so a small
// file is read and written on the caller's thread alone; with `threads`
// false (one processor) nothing ever leaves it.
//
// A write error shows up at a later write, at Flush or at Close, and every
// later write to that file fails with it. The job's bytes run ahead of those
// written by at most the ring.
#ifndef QUELVARA_REPAIR_FILES_PIPELINED_FILE_API_H_
#define QUELVARA_REPAIR_FILES_PIPELINED_FILE_API_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "repair/files/chunks.h"
#include "repair/files/file_api.h"
#include "repair/files/read_ahead.h"
#include "repair/files/write_behind.h"

namespace quelvara {

// The processors this process may run on: the smaller of the affinity mask's
// count and std::thread::hardware_concurrency() (1 when neither is known).
std::size_t ProcessorsAvailable();

class PipelinedFileApi : public ForwardingFileApi {
 public:
  struct Shape {
    // A whole number of the engine's reads, so that none straddles two
    // slots (and none is put together in a copy).
    RingShape read{16, std::size_t{8} * ReadChunkSize, 4};
    RingShape write{16, std::size_t{256} << 10, 4};
  };
  // Sixteen slots of 256 KiB each way, threads where there is more than one
  // processor; on one, the single-thread loop: one slot of 128 KiB each way
  // (as BufferedFileApi's blocks, for the same reason) filled and written
  // on the caller's thread, which keeps less in the cache than two.
  static Shape DefaultShape();
  static Shape SingleThreadShape();

  explicit PipelinedFileApi(FileApi& inner, const Shape& shape = DefaultShape());
  // Stops and joins every thread; what is still held is given up.
  ~PipelinedFileApi() override;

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
  int Flush(FileHandle handle) override;
  int Close(FileHandle handle) override;
  // These see the file as the writes made it: what is held goes first.
  int Measure(FileHandle handle, std::int64_t* size) override;
  int LinkTemporary(FileHandle handle, const std::string& folder, const std::string& stem,
                    std::string* path) override;
  int Inspect(FileHandle handle, FileStatus* status) override;
  int SetPermissions(FileHandle handle, std::uint32_t permissions) override;
  int SetTimes(FileHandle handle, const FileTime& accessed, const FileTime& modified) override;
  int Truncate(FileHandle handle, std::int64_t size) override;

 private:
  ReadAhead* InputOf(FileHandle handle);
  WriteBehind* OutputOf(FileHandle handle);
  void AddOutput(FileHandle handle);
  // Flushes `handle` when it is one of this layer's outputs.
  int FlushHeld(FileHandle handle);

  Shape shape_;
  std::map<FileHandle, std::unique_ptr<ReadAhead>> inputs_;
  std::map<FileHandle, std::unique_ptr<WriteBehind>> outputs_;
};

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FILES_PIPELINED_FILE_API_H_
