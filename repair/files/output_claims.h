// The places a run of repairs has taken, so that within one run no copy
// lands on one of the run's inputs or on the copy of an earlier input (two
// inputs named x.mp3 and x.MP3 both give x-fix.mp3; dir/x.mp3 and
// link-to-dir/x.mp3 are the same file).
//
// A place is the folder (by device and inode, so that every path to it
// counts as the same) and the name within it; where the folder does not
// exist, the path made absolute and lexically normal. Copies are also told
// apart by the device and inode of what their name holds, looked at once
// the copy has been written, which catches names that a file system takes
// for the same (case-insensitive ones).
#ifndef QUELVARA_REPAIR_FILES_OUTPUT_CLAIMS_H_
#define QUELVARA_REPAIR_FILES_OUTPUT_CLAIMS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "repair/files/file_api.h"

namespace quelvara {

class OutputClaims {
 public:
  enum class Clash {
    kNone,
    kInput,        // the copy would replace one of the run's inputs
    kEarlierCopy,  // the copy would replace an earlier input's copy
  };

  explicit OutputClaims(FileApi& files) : files_(files) {}

  // Records one of the run's inputs. All of them come before the first Claim,
  // so that an input later in the run is protected too.
  void AddInput(const std::string& path);

  // The copy of `input` is to be written to `copy`: returns kNone and
  // records it, or says what it would land on (and records nothing). Call it
  // just before each job, once the earlier jobs have ended.
  Clash Claim(const std::string& input, const std::string& copy);

  // After a clash: the input in the way (kInput), or the earlier input whose
  // copy it is (kEarlierCopy).
  const std::string& clashingWith() const { return clashingWith_; }

 private:
  struct Place {
    bool byFolder = false;  // folder identity and name, or else `path`
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string name;
    std::string path;
    friend bool operator==(const Place&, const Place&) = default;
  };
  struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
  };
  struct Claimed {
    std::string input;
    std::string path;
    Place place;
    std::optional<Identity> identity;  // what the name held, once looked at
  };

  Place PlaceOf(const std::string& path);
  std::optional<Identity> IdentityOf(const std::string& path);

  FileApi& files_;
  std::vector<Claimed> inputs_;
  std::vector<Claimed> copies_;
  std::string clashingWith_;
};

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FILES_OUTPUT_CLAIMS_H_
