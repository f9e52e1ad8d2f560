/*
 * Simulates a file system with maps, giving errno-style results. Operations first go through
 * Check, which logs them and may inject an error, and only then touch the stored files. A handle
 * leads to an Open record whose path is a key into either files or unnamed_, and DataOf picks the
 * map. LinkTemporary moves a file from the unnamed maps to the named ones, while Close discards
 * one that is still unnamed.
 */
#include "repair/testing/memory_file_api.h"

#include <cerrno>
#include <cstring>
#include <functional>

namespace quelvara::testing {

// The handle holds a key instead of a pointer, so the bytes are looked up anew at each use. The
// reference is into a map and must not be kept after the entry is erased.
Bytes& MemoryFileApi::DataOf(const Open& open) {
  return open.unnamed ? unnamed_[open.path] : files[open.path];
}

FileStatus MemoryFileApi::StatusOf(const std::string& path) {
  FileStatus status;
  if (const auto it = attributes.find(path); it != attributes.end()) {
    status = it->second;
  } else {
    status.permissions = 0644;
  }
  status.kind = FileKind::kRegular;
  status.device = 1;
  // An inode of 0 counts as not set. The hash gives the same path the same number each time, and
  // the lowest bit keeps the result from being 0.
  if (status.inode == 0) status.inode = std::hash<std::string>{}(path) | 1;
  return status;
}

const Bytes* MemoryFileApi::Contents(FileHandle handle) const {
  const auto it = open_.find(handle);
  if (it == open_.end()) return nullptr;
  const auto& store = it->second.unnamed ? unnamed_ : files;
  const auto data = store.find(it->second.path);
  return data == store.end() ? nullptr : &data->second;
}

int MemoryFileApi::Check(Call call, const std::string& path, std::size_t count) {
  // Recording comes before the fail hook, so failed attempts are in the log too, and the hook can
  // look at calls with the current one last. A hook can thus fail, say, the third write by
  // counting records.
  calls.push_back({call, path, count});
  return fail ? fail(calls.back()) : 0;
}

int MemoryFileApi::OpenForReading(const std::string& path, FileHandle* handle) {
  *handle = kNoFile;
  // An injected error takes precedence over ENOENT, which is also the answer for names held only
  // in others.
  if (const int error = Check(Call::kOpenForReading, path)) return error;
  if (files.find(path) == files.end()) return ENOENT;
  *handle = next_handle_++;
  open_[*handle] = {path, 0, false};
  return 0;
}

int MemoryFileApi::CreateTemporary(const std::string& folder, const std::string& stem,
                                   std::string* path, FileHandle* handle) {
  *handle = kNoFile;
  // The number is used up even if the call then fails, so a retry gets a fresh name. With folder
  // "d" and stem "a" the first name is "d/.a.0.tmp".
  std::string candidate =
      folder + "/." + stem + "." + std::to_string(next_temporary_++) + ".tmp";
  if (const int error = Check(Call::kCreateTemporary, candidate)) return error;
  // The counter does not look at existing names, so a test can provoke this by storing a file
  // under the coming name.
  if (files.count(candidate) != 0 || others.count(candidate) != 0) return EEXIST;
  files[candidate] = {};
  attributes[candidate].permissions = 0600 & ~umask;
  *path = candidate;
  *handle = next_handle_++;
  open_[*handle] = {candidate, 0, true, false};
  return 0;
}

int MemoryFileApi::CreateUnnamed(const std::string& folder, FileHandle* handle) {
  *handle = kNoFile;
  // There is no file name to log yet, so the record carries the folder with a slash. The check
  // precedes the test of unnamedFiles, so unsupported attempts are logged as well.
  if (const int error = Check(Call::kCreateUnnamed, folder + "/")) return error;
  if (!unnamedFiles) return EOPNOTSUPP;
  const std::string key = folder + "/#" + std::to_string(next_temporary_++);
  unnamed_[key] = {};
  unnamedAttributes_[key].permissions = 0600 & ~umask;
  *handle = next_handle_++;
  open_[*handle] = {key, 0, true, true};
  return 0;
}

int MemoryFileApi::LinkTemporary(FileHandle handle, const std::string& folder,
                                 const std::string& stem, std::string* path) {
  std::string candidate =
      folder + "/." + stem + "." + std::to_string(next_temporary_++) + ".tmp";
  if (const int error = Check(Call::kLinkTemporary, candidate)) return error;
  auto it = open_.find(handle);
  if (it == open_.end()) return EBADF;
  // Linking clears the flag, so a second link through the same handle ends here.
  if (!it->second.unnamed) return EINVAL;
  if (files.count(candidate) != 0 || others.count(candidate) != 0) return EEXIST;
  // The old key is needed until both unnamed entries are erased, so the handle is switched to the
  // new name last. Its position and write access stay, and later writes go to the named file.
  files[candidate] = std::move(unnamed_[it->second.path]);
  attributes[candidate] = unnamedAttributes_[it->second.path];
  unnamed_.erase(it->second.path);
  unnamedAttributes_.erase(it->second.path);
  it->second.path = candidate;
  it->second.unnamed = false;
  *path = candidate;
  return 0;
}

int MemoryFileApi::Read(FileHandle handle, std::uint8_t* buffer, std::size_t count,
                        std::size_t* delivered) {
  *delivered = 0;
  auto it = open_.find(handle);
  // An unknown handle is still logged, with an empty path, before EBADF is returned.
  if (const int error = Check(Call::kRead, it == open_.end() ? "" : it->second.path, count)) {
    return error;
  }
  if (it == open_.end()) return EBADF;
  const Bytes& data = DataOf(it->second);
  // The comparison keeps the unsigned subtraction from wrapping when a test has shortened the file
  // below the position. With 10 bytes, position 4 and a count of 8, 6 bytes are left to deliver.
  std::size_t available =
      it->second.position < data.size() ? data.size() - it->second.position : 0;
  std::size_t n = count < available ? count : available;
  // The hook's result is used as it is, so it must not exceed the number passed in. It is called
  // at the end of the file too, with 0.
  if (limitRead) n = limitRead(n);
  if (n > 0) std::memcpy(buffer, data.data() + it->second.position, n);
  it->second.position += n;
  *delivered = n;
  return 0;
}

int MemoryFileApi::Write(FileHandle handle, const std::uint8_t* buffer, std::size_t count) {
  auto it = open_.find(handle);
  if (const int error =
          Check(Call::kWrite, it == open_.end() ? "" : it->second.path, count)) {
    return error;
  }
  if (it == open_.end() || !it->second.writable) return EBADF;
  Bytes& data = DataOf(it->second);
  // Data goes to the end of the file whatever the handle's position, which only Read moves.
  data.insert(data.end(), buffer, buffer + count);
  return 0;
}

int MemoryFileApi::Measure(FileHandle handle, std::int64_t* size) {
  auto it = open_.find(handle);
  if (const int error = Check(Call::kMeasure, it == open_.end() ? "" : it->second.path)) {
    return error;
  }
  if (it == open_.end()) return EBADF;
  // The override is looked up under the handle's current path, so a test can report a huge file
  // without holding its bytes.
  auto override = sizeOverride.find(it->second.path);
  *size = override != sizeOverride.end()
              ? override->second
              : static_cast<std::int64_t>(DataOf(it->second).size());
  return 0;
}

int MemoryFileApi::Inspect(FileHandle handle, FileStatus* status) {
  auto it = open_.find(handle);
  if (const int error = Check(Call::kInspect, it == open_.end() ? "" : it->second.path)) {
    return error;
  }
  if (it == open_.end()) return EBADF;
  *status = it->second.unnamed ? unnamedAttributes_[it->second.path] : StatusOf(it->second.path);
  auto override = sizeOverride.find(it->second.path);
  status->size = override != sizeOverride.end()
                     ? override->second
                     : static_cast<std::int64_t>(DataOf(it->second).size());
  return 0;
}

int MemoryFileApi::InspectName(const std::string& path, FileStatus* status) {
  if (const int error = Check(Call::kInspectName, path)) return error;
  // Trailing "/." parts are stripped, so "a/b/." is looked up as "a/b".
  std::string name = path;
  while (name.size() > 2 && name.compare(name.size() - 2, 2, "/.") == 0) name.resize(name.size() - 2);
  if (files.count(name) != 0) {
    *status = StatusOf(name);
    return 0;
  }
  FileKind kind = FileKind::kFolder;
  if (const auto it = others.find(name); it != others.end()) {
    kind = it->second;
  } else {
    // A folder needs no entry of its own: it exists if some stored name lies inside it. The first
    // key not below "a/" settles this, as keys with that prefix sort together. "a/b" makes "a" a
    // folder, but "ab" does not.
    const std::string inside = name + "/";
    auto holds = [&](const auto& store) {
      const auto next = store.lower_bound(inside);
      return next != store.end() && next->first.compare(0, inside.size(), inside) == 0;
    };
    if (!holds(files) && !holds(others)) return ENOENT;
  }
  *status = FileStatus{};
  status->kind = kind;
  status->permissions = kind == FileKind::kSymbolicLink ? 0777 : 0755;
  status->device = 1;
  status->inode = std::hash<std::string>{}(name) | 1;
  return 0;
}

int MemoryFileApi::SetPermissions(FileHandle handle, std::uint32_t permissions) {
  auto it = open_.find(handle);
  if (const int error =
          Check(Call::kSetPermissions, it == open_.end() ? "" : it->second.path)) {
    return error;
  }
  if (it == open_.end()) return EBADF;
  auto& store = it->second.unnamed ? unnamedAttributes_ : attributes;
  // Only the nine permission bits are kept, less the umask: 0666 under 022 is stored as 0644.
  store[it->second.path].permissions = permissions & 0777 & ~umask;
  return 0;
}

int MemoryFileApi::SetTimes(FileHandle handle, const FileTime& accessed,
                            const FileTime& modified) {
  auto it = open_.find(handle);
  if (const int error = Check(Call::kSetTimes, it == open_.end() ? "" : it->second.path)) {
    return error;
  }
  if (it == open_.end()) return EBADF;
  auto& store = it->second.unnamed ? unnamedAttributes_ : attributes;
  // A named file without an entry has implied permissions of 0644. Storing its status first keeps
  // them, since the entry created below would otherwise start from the defaults of FileStatus.
  if (!it->second.unnamed && store.count(it->second.path) == 0) {
    store[it->second.path] = StatusOf(it->second.path);
  }
  store[it->second.path].accessed = accessed;
  store[it->second.path].modified = modified;
  return 0;
}

int MemoryFileApi::Close(FileHandle handle) {
  auto it = open_.find(handle);
  // The injected error is held until the handle is released, but for an unknown handle EBADF wins
  // over it.
  const int error = Check(Call::kClose, it == open_.end() ? "" : it->second.path);
  if (it == open_.end()) return EBADF;
  if (it->second.unnamed) {  // an unnamed file goes with its last handle
    unnamed_.erase(it->second.path);
    unnamedAttributes_.erase(it->second.path);
  }
  open_.erase(it);  // a failed close still releases the handle
  return error;
}

int MemoryFileApi::Rename(const std::string& from, const std::string& to) {
  if (const int error = Check(Call::kRename, from)) return error;
  return Move(from, to);
}

// Does the work of both renames without calling Check, so each is logged once, under its own name.
int MemoryFileApi::Move(const std::string& from, const std::string& to) {
  auto it = files.find(from);
  if (it == files.end()) return ENOENT;
  if (const auto other = others.find(to); other != others.end()) {
    // Tested before anything changes, so a refused move leaves both names as they were.
    if (other->second == FileKind::kFolder) return EISDIR;
    others.erase(other);
  }
  Bytes data = std::move(it->second);
  files.erase(it);
  files[to] = std::move(data);
  // The replaced file's attributes must go even if the source has none, or the moved file would
  // take them over.
  attributes.erase(to);
  if (const auto a = attributes.find(from); a != attributes.end()) {
    attributes[to] = a->second;
    attributes.erase(from);
  }
  return 0;
}

int MemoryFileApi::RenameNoReplace(const std::string& from, const std::string& to) {
  if (const int error = Check(Call::kRenameNoReplace, from)) return error;
  // Move would overwrite the target, so this has to come first. A taken target gives EEXIST even
  // when the source is missing.
  if (files.count(to) != 0 || others.count(to) != 0) return EEXIST;
  return Move(from, to);
}

int MemoryFileApi::Remove(const std::string& path) {
  if (const int error = Check(Call::kRemove, path)) return error;
  attributes.erase(path);
  if (others.erase(path) != 0) return 0;
  return files.erase(path) != 0 ? 0 : ENOENT;
}

std::vector<std::size_t> MemoryFileApi::WriteSizes() const {
  std::vector<std::size_t> sizes;
  // Taken from the log, so writes that failed are counted too.
  for (const auto& record : calls) {
    if (record.call == Call::kWrite) sizes.push_back(record.count);
  }
  return sizes;
}

std::vector<std::size_t> MemoryFileApi::ReadSizes() const {
  std::vector<std::size_t> sizes;
  // These are the sizes requested, so a short read or one at the end of the file appears with its
  // full count.
  for (const auto& record : calls) {
    if (record.call == Call::kRead) sizes.push_back(record.count);
  }
  return sizes;
}

}  // namespace quelvara::testing
