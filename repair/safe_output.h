// Writes a new file under a temporary name in the folder of its final name
// and gives it the final name only once every byte is written and the file
// is closed without error. Until then the final name keeps whatever it named
// before; an abandoned output leaves nothing behind.
#ifndef QUELVARA_REPAIR_SAFE_OUTPUT_H_
#define QUELVARA_REPAIR_SAFE_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "repair/file_api.h"

namespace quelvara {

// Where the temporary file for `finalPath` goes: the folder of the final
// path ("." for a bare name, "" for the root) and the final name's last
// component, which the temporary name is made from.
struct TemporaryPlace {
  std::string folder;
  std::string stem;
};
TemporaryPlace TemporaryPlaceFor(const std::string& finalPath);

class SafeOutput {
 public:
  SafeOutput(FileApi& files, std::string finalPath);
  // Abandons the output unless it was committed.
  ~SafeOutput();

  SafeOutput(const SafeOutput&) = delete;
  SafeOutput& operator=(const SafeOutput&) = delete;

  // Creates the temporary file. Returns 0 or an error code.
  int Create();
  // One write call of `count` bytes (zero included). Returns 0 or an error.
  int Write(const std::uint8_t* data, std::size_t count);
  // Closes the temporary file. Returns 0 or an error code; after an error
  // the output can only be abandoned.
  int Close();
  // Gives the closed file its final name, replacing what the name held.
  // Returns 0 or an error code; on failure the temporary file is removed.
  int Commit();
  // Closes and removes the temporary file, if there is one.
  void Abandon();

  FileHandle handle() const { return handle_; }
  const std::string& finalPath() const { return finalPath_; }
  const std::string& temporaryPath() const { return temporaryPath_; }

 private:
  FileApi& files_;
  std::string finalPath_;
  std::string temporaryPath_;
  FileHandle handle_ = kNoFile;
  bool committed_ = false;
};

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_SAFE_OUTPUT_H_
