/*
 * Decides whether a copy may be written under a name, by comparing it with the run's inputs and
 * the copies claimed so far. AddInput and Claim reduce paths to places through PlaceOf; Claim also
 * compares what the names hold, through IdentityOf.
 */
#include "repair/files/output_claims.h"

#include <filesystem>
#include <system_error>

namespace quelvara {

namespace fs = std::filesystem;

OutputClaims::Place OutputClaims::PlaceOf(const std::string& path) {
  Place place;
  std::error_code error;
  fs::path normal = fs::absolute(fs::path(path), error).lexically_normal();
  if (error) normal = fs::path(path).lexically_normal();
  if (normal.has_filename()) {
    // "folder/." names the folder itself even when "folder" is a link to it.
    FileStatus folder;
    const std::string parent = path.find('/') == std::string::npos
                                   ? std::string(".")
                                   : path.substr(0, path.rfind('/') + 1);
    if (files_.InspectName(parent + "/.", &folder) == 0) {
      place.byFolder = true;
      place.device = folder.device;
      place.inode = folder.inode;
      place.name = fs::path(path).filename().string();
      return place;
    }
  }
  // No folder to identify: "no/x.mp3" and "no/./x.mp3" still become the same normal path.
  place.path = normal.string();
  return place;
}

std::optional<OutputClaims::Identity> OutputClaims::IdentityOf(const std::string& path) {
  FileStatus status;
  // Any error counts as holding nothing, not just ENOENT.
  if (files_.InspectName(path, &status) != 0) return std::nullopt;
  return Identity{status.device, status.inode};
}

void OutputClaims::AddInput(const std::string& path) {
  inputs_.push_back({path, path, PlaceOf(path), std::nullopt});
}

OutputClaims::Clash OutputClaims::Claim(const std::string& input, const std::string& copy) {
  clashingWith_.clear();
  // The copy claimed last has been written since: what its name holds now.
  if (!copies_.empty()) {
    // A failed look keeps the identity recorded before.
    if (auto identity = IdentityOf(copies_.back().path)) copies_.back().identity = identity;
  }
  const Place place = PlaceOf(copy);
  for (const Claimed& other : inputs_) {
    if (other.place == place) {
      clashingWith_ = other.input;
      return Clash::kInput;
    }
  }
  const std::optional<Identity> identity = IdentityOf(copy);
  for (const Claimed& earlier : copies_) {
    // Two empty optionals compare equal, so without the check on identity any two copies not yet
    // written would clash.
    if (earlier.place == place || (identity && earlier.identity == identity)) {
      clashingWith_ = earlier.input;
      return Clash::kEarlierCopy;
    }
  }
  copies_.push_back({input, copy, place, identity});
  return Clash::kNone;
}

}  // namespace quelvara
