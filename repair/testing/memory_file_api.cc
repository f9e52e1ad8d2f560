#include "repair/testing/memory_file_api.h"

#include <cerrno>
#include <cstring>

namespace quelvara::testing {

int MemoryFileApi::Check(Call call, const std::string& path, std::size_t count) {
  calls.push_back({call, path, count});
  return fail ? fail(calls.back()) : 0;
}

int MemoryFileApi::OpenForReading(const std::string& path, FileHandle* handle) {
  *handle = kNoFile;
  if (const int error = Check(Call::kOpenForReading, path)) return error;
  if (files.find(path) == files.end()) return ENOENT;
  *handle = next_handle_++;
  open_[*handle] = {path, 0, false};
  return 0;
}

int MemoryFileApi::CreateTemporary(const std::string& folder, const std::string& stem,
                                   std::string* path, FileHandle* handle) {
  *handle = kNoFile;
  std::string candidate =
      folder + "/." + stem + "." + std::to_string(next_temporary_++) + ".tmp";
  if (const int error = Check(Call::kCreateTemporary, candidate)) return error;
  if (files.count(candidate) != 0) return EEXIST;
  files[candidate] = {};
  *path = candidate;
  *handle = next_handle_++;
  open_[*handle] = {candidate, 0, true};
  return 0;
}

int MemoryFileApi::Read(FileHandle handle, std::uint8_t* buffer, std::size_t count,
                        std::size_t* delivered) {
  *delivered = 0;
  auto it = open_.find(handle);
  if (const int error = Check(Call::kRead, it == open_.end() ? "" : it->second.path, count)) {
    return error;
  }
  if (it == open_.end()) return EBADF;
  const Bytes& data = files[it->second.path];
  std::size_t available =
      it->second.position < data.size() ? data.size() - it->second.position : 0;
  std::size_t n = count < available ? count : available;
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
  Bytes& data = files[it->second.path];
  data.insert(data.end(), buffer, buffer + count);
  return 0;
}

int MemoryFileApi::Measure(FileHandle handle, std::int64_t* size) {
  auto it = open_.find(handle);
  if (const int error = Check(Call::kMeasure, it == open_.end() ? "" : it->second.path)) {
    return error;
  }
  if (it == open_.end()) return EBADF;
  auto override = sizeOverride.find(it->second.path);
  *size = override != sizeOverride.end()
              ? override->second
              : static_cast<std::int64_t>(files[it->second.path].size());
  return 0;
}

int MemoryFileApi::Close(FileHandle handle) {
  auto it = open_.find(handle);
  const int error = Check(Call::kClose, it == open_.end() ? "" : it->second.path);
  if (it == open_.end()) return EBADF;
  open_.erase(it);  // a failed close still releases the handle
  return error;
}

int MemoryFileApi::Rename(const std::string& from, const std::string& to) {
  if (const int error = Check(Call::kRename, from)) return error;
  auto it = files.find(from);
  if (it == files.end()) return ENOENT;
  Bytes data = std::move(it->second);
  files.erase(it);
  files[to] = std::move(data);
  return 0;
}

int MemoryFileApi::Remove(const std::string& path) {
  if (const int error = Check(Call::kRemove, path)) return error;
  return files.erase(path) != 0 ? 0 : ENOENT;
}

std::vector<std::size_t> MemoryFileApi::WriteSizes() const {
  std::vector<std::size_t> sizes;
  for (const auto& record : calls) {
    if (record.call == Call::kWrite) sizes.push_back(record.count);
  }
  return sizes;
}

std::vector<std::size_t> MemoryFileApi::ReadSizes() const {
  std::vector<std::size_t> sizes;
  for (const auto& record : calls) {
    if (record.call == Call::kRead) sizes.push_back(record.count);
  }
  return sizes;
}

}  // namespace quelvara::testing
