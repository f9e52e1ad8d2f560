// Writes a new file in the folder of its final name and gives it the final
// name only once every byte is written and the file is closed without error.
// Until then the final name keeps whatever it named before; an abandoned
// output leaves nothing behind.
//
// Where the file system allows, the file has no name at all while it is
// written (nothing is left behind even if the process is killed) and gets a
// short temporary name only in its last moments, to be renamed over the
// final name. Elsewhere it is written under a short temporary name that
// SIGINT, SIGTERM and SIGHUP remove (see temporary_names.h).
//
// The copy gets the permission bits of the file it is made from (within the
// umask where that file is more open), or those of a new file when there is
// none; it is owner-only until then.
#ifndef QUELVARA_REPAIR_FILES_SAFE_OUTPUT_H_
#define QUELVARA_REPAIR_FILES_SAFE_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "repair/files/file_api.h"

namespace quelvara {

// Where the temporary file for `finalPath` goes: the folder of the final
// path ("." for a bare name, "" for the root) and the final name's last
// component, which the temporary name is made from.
struct TemporaryPlace {
  std::string folder;
  std::string stem;
};
TemporaryPlace TemporaryPlaceFor(const std::string& finalPath);

struct SafeOutputOptions {
  // The final name may only hold a regular file or nothing (a name the user
  // chose). Otherwise a symbolic link there is replaced too: the link itself,
  // never what it points to. A folder (EISDIR) or a device, FIFO or socket
  // (kOutputNotRegular) is never replaced.
  bool regularFileOnly = false;
  // The copy also gets the access and modification times of the file given
  // to CopyAttributesFrom.
  bool keepTimes = false;
};

class SafeOutput {
 public:
  SafeOutput(FileApi& files, std::string finalPath, SafeOutputOptions options = {});
  // Abandons the output unless it was committed.
  ~SafeOutput();

  SafeOutput(const SafeOutput&) = delete;
  SafeOutput& operator=(const SafeOutput&) = delete;

  // The open file the copy is made from: Close gives the copy its
  // permission bits (and its times, with keepTimes). It must stay open
  // until Close.
  void CopyAttributesFrom(FileHandle source) { source_ = source; }
  // The copy is of the source as it was when it had `size` bytes (and, with
  // `identity`, was that file, unmodified since): Close fails with
  // kInputGrew, kInputShrank or kInputReplaced (another file, or the same
  // one written to since), before the file gets any name, when the source
  // it inspects for the attributes is no longer so.
  void ExpectSource(std::int64_t size, const FileStatus* identity = nullptr) {
    expectedSize_ = size;
    if (identity) expectedIdentity_ = *identity;
    checkIdentity_ = identity != nullptr;
  }

  // Checks what the final name holds now, then creates the file. Returns 0
  // or an error code.
  int Create();
  // Asks the file layer to reserve room for a copy of up to `size` bytes,
  // before the first write, where the file system allows it (see
  // FileApi::Allocate); where it does not, or the room is not there, the
  // copy is written as it would have been without. Close cuts a copy that
  // came out shorter to its length.
  void Reserve(std::int64_t size);
  // One write call of `count` bytes (zero included). Returns 0 or an error.
  int Write(const std::uint8_t* data, std::size_t count);
  // The same without a copy, where the file layer lends write space (see
  // FileApi::WriteSpace): nullptr where it does not, and then Write it is.
  std::uint8_t* WriteSpace(std::size_t count);
  int CommitWrite(std::size_t count);
  // Sets the permissions (and times), gives an unnamed file its temporary
  // name and closes the file. Returns 0 or an error code; after an error the
  // output can only be abandoned.
  int Close();
  // Checks again what the final name holds, then gives the closed file that
  // name, replacing what it held (a missing name is taken only if it is still
  // missing). Returns 0 or an error code; on failure the file is removed.
  int Commit();
  // Closes and removes the file, if there is one.
  void Abandon();

  // The source as Close inspected it (empty before, or without a source).
  const FileStatus& sourceStatus() const { return sourceStatus_; }

  FileHandle handle() const { return handle_; }
  const std::string& finalPath() const { return finalPath_; }
  // The file's temporary name; empty while it has none.
  const std::string& temporaryPath() const { return temporaryPath_; }

 private:
  // 0 when the final name is missing (*missing set) or may be replaced.
  int CheckFinalName(bool* missing);
  int FinishAttributes(FileHandle handle);

  FileApi& files_;
  std::string finalPath_;
  SafeOutputOptions options_;
  std::string temporaryPath_;
  FileHandle handle_ = kNoFile;
  FileHandle source_ = kNoFile;
  std::int64_t expectedSize_ = -1;  // none expected
  FileStatus expectedIdentity_;
  FileStatus sourceStatus_;
  std::int64_t reserved_ = -1;  // the room reserved for the file, or none
  bool checkIdentity_ = false;
  bool unnamed_ = false;
  bool committed_ = false;
};

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FILES_SAFE_OUTPUT_H_
