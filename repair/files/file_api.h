// The narrow file layer the repair engine works through. The engine never
// calls the operating system itself: it opens, reads, writes, measures,
// inspects, closes, links and renames only through a FileApi, so tests can
// put an in-memory or fault-injecting layer in place of the real one.
#ifndef QUELVARA_REPAIR_FILES_FILE_API_H_
#define QUELVARA_REPAIR_FILES_FILE_API_H_

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quelvara {

using FileHandle = int;
constexpr FileHandle kNoFile = -1;

// Error codes: 0 is success, a positive value is an errno value, and the
// negative values below are conditions the layer detects itself.
constexpr int kNotRegularFile = -1;  // a folder, FIFO, device or socket
constexpr int kInputShrank = -2;     // the input ended before its measured size
// The name the copy should take holds something the copy may not replace: a
// device, FIFO or socket, or a symbolic link where only a file may be replaced.
constexpr int kOutputNotRegular = -3;
// The input changed while the job held it: it grew past its measured size,
// or its name came to name another file than the one read (kInputShrank
// when it got shorter).
constexpr int kInputGrew = -4;
constexpr int kInputReplaced = -5;

enum class FileKind { kRegular, kFolder, kSymbolicLink, kOther };

struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

struct FileStatus {
  FileKind kind = FileKind::kRegular;
  std::uint32_t permissions = 0;  // the mode's permission bits (07777)
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;  // in bytes
  FileTime accessed;
  FileTime modified;
};

class FileApi {
 public:
  virtual ~FileApi() = default;

  // Opens an existing regular file for reading, at offset 0. Anything that is
  // not a regular file is refused with kNotRegularFile (or EISDIR for a
  // folder) without blocking.
  virtual int OpenForReading(const std::string& path, FileHandle* handle) = 0;

  // Creates a new, empty file with a short name of its own choosing in
  // `folder` (never an existing one), made from `stem`, readable and writable
  // by its owner only. Stores its path in `*path`.
  virtual int CreateTemporary(const std::string& folder, const std::string& stem,
                              std::string* path, FileHandle* handle) = 0;

  // Creates a new, empty file in `folder` that has no name yet, readable and
  // writable by its owner only: closed before LinkTemporary names it, it
  // leaves nothing behind, whatever ends the process. EOPNOTSUPP where the
  // file system or the system cannot make or later name such a file.
  virtual int CreateUnnamed(const std::string& folder, FileHandle* handle) = 0;

  // Gives the unnamed file `handle` a short name of the layer's choosing in
  // `folder` (never an existing one), made from `stem`. Stores it in `*path`.
  virtual int LinkTemporary(FileHandle handle, const std::string& folder,
                            const std::string& stem, std::string* path) = 0;

  // Reads up to `count` bytes into `buffer`. Short transfers are retried, so
  // fewer than `count` bytes arrive only at the end of the file.
  virtual int Read(FileHandle handle, std::uint8_t* buffer, std::size_t count,
                   std::size_t* delivered) = 0;

  // Writes all `count` bytes, retrying short transfers. A zero-byte write is a
  // real call that succeeds.
  virtual int Write(FileHandle handle, const std::uint8_t* buffer,
                    std::size_t count) = 0;

  // Reads without a copy, for a layer that holds what it reads in memory of
  // its own. ViewsReads says whether ReadView serves `handle`; by default no
  // layer's does, and a layer that forwards to another does not either (it
  // could not see the bytes). ReadView is the same read as Read(handle, ...,
  // count, delivered), with the same effects and errors, except that the
  // bytes are not copied: `*data` points to the `*delivered` bytes in the
  // layer's memory, valid until the next call on `handle`.
  virtual bool ViewsReads(FileHandle handle) {
    (void)handle;
    return false;
  }
  virtual int ReadView(FileHandle handle, std::size_t count, const std::uint8_t** data,
                       std::size_t* delivered) {
    (void)handle, (void)count, (void)data;
    *delivered = 0;
    return EOPNOTSUPP;
  }

  // Writes without a copy, for a layer that gathers writes in memory of its
  // own. WriteSpace lends `count` bytes of that memory to fill for the next
  // write to `handle`, or returns nullptr where the layer lends none (by
  // default, and for a layer that forwards to another). CommitWrite(handle,
  // count) is then the same write as Write(handle, space, count), with the
  // same effects and errors, for the first `count` bytes of the space last
  // lent. The space stays lent until the next call on `handle`; nothing of
  // it is written unless it is committed.
  virtual std::uint8_t* WriteSpace(FileHandle handle, std::size_t count) {
    (void)handle, (void)count;
    return nullptr;
  }
  virtual int CommitWrite(FileHandle handle, std::size_t count) {
    (void)handle, (void)count;
    return EOPNOTSUPP;
  }

  // The size of the open file in bytes.
  virtual int Measure(FileHandle handle, std::int64_t* size) = 0;

  // What the open file is, its permissions, identity and times.
  virtual int Inspect(FileHandle handle, FileStatus* status) = 0;

  // What `path` names, without following a symbolic link in its last
  // component (the link itself is described). ENOENT when nothing has the name.
  virtual int InspectName(const std::string& path, FileStatus* status) = 0;

  // What `path` names, following symbolic links: the file a job that opened
  // `path` would have opened. ENOENT when nothing has the name. By default
  // the same as InspectName, for a layer that knows no links.
  virtual int InspectTarget(const std::string& path, FileStatus* status) {
    return InspectName(path, status);
  }

  // Reserves room for `size` bytes in the open file written from its start,
  // so that the writes that follow need not find room one by one; the file's
  // size stays that of what is written. EOPNOTSUPP where the file system or
  // the layer cannot (by default); then nothing was changed. Room reserved
  // past what the file ends up holding is given back by Truncate to its
  // length.
  virtual int Allocate(FileHandle handle, std::int64_t size) {
    (void)handle, (void)size;
    return EOPNOTSUPP;
  }

  // Cuts the open file to `size` bytes (what was written before is kept).
  virtual int Truncate(FileHandle handle, std::int64_t size) {
    (void)handle, (void)size;
    return EOPNOTSUPP;
  }

  // Gives the open file the permission bits `permissions & 0777`, less those
  // the process's umask withholds, as for a file newly created with them.
  virtual int SetPermissions(FileHandle handle, std::uint32_t permissions) = 0;

  // Sets the open file's access and modification times.
  virtual int SetTimes(FileHandle handle, const FileTime& accessed,
                       const FileTime& modified) = 0;

  // Hands whatever the layer still holds of earlier writes to `handle` on to
  // the file, so that a write error shows up here rather than at Close. A
  // layer that writes through (every one but a buffering layer) has nothing
  // to do and succeeds.
  virtual int Flush(FileHandle handle) {
    (void)handle;
    return 0;
  }

  // Closes the handle; a layer that still held writes for it writes them
  // first and reports their failure here.
  virtual int Close(FileHandle handle) = 0;

  // Gives `from` the name `to`, atomically replacing whatever `to` named.
  virtual int Rename(const std::string& from, const std::string& to) = 0;

  // Gives `from` the name `to` only if nothing has that name yet: EEXIST
  // otherwise. EINVAL where the file system cannot make that promise.
  virtual int RenameNoReplace(const std::string& from, const std::string& to) = 0;

  virtual int Remove(const std::string& path) = 0;
};

// Passes every call through to another layer. A layer that changes only a
// few calls derives from it and overrides just those. It neither views reads
// nor lends write space, even where the layer below does: a layer that
// watches or changes Read or Write would be bypassed otherwise.
class ForwardingFileApi : public FileApi {
 public:
  explicit ForwardingFileApi(FileApi& inner) : inner_(inner) {}

  int OpenForReading(const std::string& path, FileHandle* handle) override {
    return inner_.OpenForReading(path, handle);
  }
  int CreateTemporary(const std::string& folder, const std::string& stem,
                      std::string* path, FileHandle* handle) override {
    return inner_.CreateTemporary(folder, stem, path, handle);
  }
  int CreateUnnamed(const std::string& folder, FileHandle* handle) override {
    return inner_.CreateUnnamed(folder, handle);
  }
  int LinkTemporary(FileHandle handle, const std::string& folder, const std::string& stem,
                    std::string* path) override {
    return inner_.LinkTemporary(handle, folder, stem, path);
  }
  int Read(FileHandle handle, std::uint8_t* buffer, std::size_t count,
           std::size_t* delivered) override {
    return inner_.Read(handle, buffer, count, delivered);
  }
  int Write(FileHandle handle, const std::uint8_t* buffer, std::size_t count) override {
    return inner_.Write(handle, buffer, count);
  }
  int Measure(FileHandle handle, std::int64_t* size) override {
    return inner_.Measure(handle, size);
  }
  int Inspect(FileHandle handle, FileStatus* status) override {
    return inner_.Inspect(handle, status);
  }
  int InspectName(const std::string& path, FileStatus* status) override {
    return inner_.InspectName(path, status);
  }
  int InspectTarget(const std::string& path, FileStatus* status) override {
    return inner_.InspectTarget(path, status);
  }
  int Allocate(FileHandle handle, std::int64_t size) override {
    return inner_.Allocate(handle, size);
  }
  int Truncate(FileHandle handle, std::int64_t size) override {
    return inner_.Truncate(handle, size);
  }
  int SetPermissions(FileHandle handle, std::uint32_t permissions) override {
    return inner_.SetPermissions(handle, permissions);
  }
  int SetTimes(FileHandle handle, const FileTime& accessed,
               const FileTime& modified) override {
    return inner_.SetTimes(handle, accessed, modified);
  }
  int Flush(FileHandle handle) override { return inner_.Flush(handle); }
  int Close(FileHandle handle) override { return inner_.Close(handle); }
  int Rename(const std::string& from, const std::string& to) override {
    return inner_.Rename(from, to);
  }
  int RenameNoReplace(const std::string& from, const std::string& to) override {
    return inner_.RenameNoReplace(from, to);
  }
  int Remove(const std::string& path) override { return inner_.Remove(path); }

 protected:
  FileApi& inner() { return inner_; }

 private:
  FileApi& inner_;
};

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FILES_FILE_API_H_
