#include "repair/files/posix_file_api.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>

#include "repair/files/temporary_names.h"

namespace quelvara {
namespace {

FileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kFolder;
  if (S_ISLNK(mode)) return FileKind::kSymbolicLink;
  return FileKind::kOther;
}

void Describe(const struct stat& info, FileStatus* status) {
  status->kind = KindOf(info.st_mode);
  status->permissions = static_cast<std::uint32_t>(info.st_mode & 07777);
  status->device = static_cast<std::uint64_t>(info.st_dev);
  status->inode = static_cast<std::uint64_t>(info.st_ino);
  status->size = static_cast<std::int64_t>(info.st_size);
  status->accessed = {info.st_atim.tv_sec, info.st_atim.tv_nsec};
  status->modified = {info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

// The process's umask, read without changing it (the umask call can only
// read it by setting it, which would race with other threads creating files).
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "Umask:") {
      unsigned value = 0;
      if (status >> std::oct >> value) return static_cast<mode_t>(value & 0777);
      break;
    }
    status.ignore(1 << 16, '\n');
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// Is s[i] the first byte of a character (not a UTF-8 continuation byte)?
bool StartsCharacter(const std::string& s, std::size_t i) {
  return (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

}  // namespace

std::string TemporaryName(const std::string& folder, const std::string& stem) {
  // One generator per thread: several jobs may name temporary files at once.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::size_t keep = std::min<std::size_t>(stem.size(), 32);
  while (keep > 0 && keep < stem.size() && !StartsCharacter(stem, keep)) --keep;
  std::string name = folder + "/." + stem.substr(0, keep) + ".";
  for (int i = 0; i < 8; ++i) name += kLetters[generator() % 36];
  return name + ".tmp";
}

int PosixFileApi::OpenForReading(const std::string& path, FileHandle* handle) {
  *handle = kNoFile;
  // O_NONBLOCK keeps the open itself from waiting on a FIFO with no writer;
  // anything that is not a regular file is then refused before any read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return S_ISDIR(info.st_mode) ? EISDIR : kNotRegularFile;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  *handle = fd;
  return 0;
}

int PosixFileApi::CreateTemporary(const std::string& folder, const std::string& stem,
                                  std::string* path, FileHandle* handle) {
  *handle = kNoFile;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = TemporaryName(folder, stem);
    const TemporaryNameCreation creation;
    if (!creation.allowed()) return EINTR;
    // Owner-only until complete; O_EXCL never opens an existing file or
    // follows a link.
    const int fd = ::open(candidate.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd >= 0) {
      ListTemporaryName(candidate);
      *path = std::move(candidate);
      *handle = fd;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int PosixFileApi::CreateUnnamed(const std::string& folder, FileHandle* handle) {
  *handle = kNoFile;
#ifdef O_TMPFILE
  // The file is named later by linking /proc/self/fd/N, so without /proc
  // there is no way to name it.
  if (unnamed_ == UnnamedFiles::kNever || ::access("/proc/self/fd", X_OK) != 0) {
    return EOPNOTSUPP;
  }
  const int fd = ::open(folder.empty() ? "/" : folder.c_str(),
                        O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    *handle = fd;
    return 0;
  }
  // A kernel without O_TMPFILE takes it for O_DIRECTORY and refuses to open
  // a folder for writing (EISDIR); a file system without it says EOPNOTSUPP.
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return EOPNOTSUPP;
  return errno;
#else
  return EOPNOTSUPP;
#endif
}

int PosixFileApi::LinkTemporary(FileHandle handle, const std::string& folder,
                                const std::string& stem, std::string* path) {
  const std::string source = "/proc/self/fd/" + std::to_string(handle);
  struct stat info {};
  if (::fstat(handle, &info) != 0) return errno;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = TemporaryName(folder, stem);
    const TemporaryNameCreation creation;
    if (!creation.allowed()) return EINTR;
    // Listed first, so that a signal right after the link still removes it;
    // until then the name is removed only if it names this file.
    ListTemporaryName(candidate, static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino));
    if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      *path = std::move(candidate);
      return 0;
    }
    const int error = errno;
    UnlistTemporaryName(candidate);
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

int PosixFileApi::Read(FileHandle handle, std::uint8_t* buffer, std::size_t count,
                       std::size_t* delivered) {
  *delivered = 0;
  while (*delivered < count) {
    const ssize_t n = ::read(handle, buffer + *delivered, count - *delivered);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;  // end of file
    *delivered += static_cast<std::size_t>(n);
  }
  return 0;
}

int PosixFileApi::Write(FileHandle handle, const std::uint8_t* buffer,
                        std::size_t count) {
  if (count == 0) {
    // Still one call, so that a descriptor that cannot be written fails here.
    return ::write(handle, buffer, 0) < 0 ? errno : 0;
  }
  std::size_t written = 0;
  while (written < count) {
    const ssize_t n = ::write(handle, buffer + written, count - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

int PosixFileApi::Measure(FileHandle handle, std::int64_t* size) {
  struct stat info {};
  if (::fstat(handle, &info) != 0) return errno;
  *size = static_cast<std::int64_t>(info.st_size);
  return 0;
}

int PosixFileApi::Inspect(FileHandle handle, FileStatus* status) {
  struct stat info {};
  if (::fstat(handle, &info) != 0) return errno;
  Describe(info, status);
  return 0;
}

int PosixFileApi::InspectName(const std::string& path, FileStatus* status) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return errno;
  Describe(info, status);
  return 0;
}

int PosixFileApi::InspectTarget(const std::string& path, FileStatus* status) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return errno;
  Describe(info, status);
  return 0;
}

int PosixFileApi::Allocate(FileHandle handle, std::int64_t size) {
  if (size <= 0) return 0;
  // fallocate itself, never posix_fallocate: where the file system cannot
  // reserve, the C library would write the whole size in zeros instead.
  for (;;) {
    // The size stays that of what is written: the room is reserved past it.
    if (::fallocate(handle, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return 0;
    if (errno == EINTR) continue;
    // ENOSYS: no such call; EINVAL on some file systems that lack it too.
    if (errno == ENOSYS || errno == EINVAL) return EOPNOTSUPP;
    return errno;
  }
}

int PosixFileApi::Truncate(FileHandle handle, std::int64_t size) {
  for (;;) {
    if (::ftruncate(handle, static_cast<off_t>(size)) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

int PosixFileApi::SetPermissions(FileHandle handle, std::uint32_t permissions) {
  const mode_t mode = static_cast<mode_t>(permissions & 0777) & ~CurrentUmask();
  return ::fchmod(handle, mode) != 0 ? errno : 0;
}

int PosixFileApi::SetTimes(FileHandle handle, const FileTime& accessed,
                           const FileTime& modified) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(accessed.seconds);
  times[0].tv_nsec = static_cast<long>(accessed.nanoseconds);
  times[1].tv_sec = static_cast<time_t>(modified.seconds);
  times[1].tv_nsec = static_cast<long>(modified.nanoseconds);
  return ::futimens(handle, times) != 0 ? errno : 0;
}

int PosixFileApi::Close(FileHandle handle) {
  // A failed close has still released the descriptor on Linux: never retry,
  // but report it, since it may be a delayed write error.
  return ::close(handle) != 0 ? errno : 0;
}

int PosixFileApi::Rename(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return errno;
  UnlistTemporaryName(from);
  return 0;
}

int PosixFileApi::RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return errno == ENOSYS ? EINVAL : errno;
  }
  UnlistTemporaryName(from);
  return 0;
}

int PosixFileApi::Remove(const std::string& path) {
  const int error = ::unlink(path.c_str()) != 0 ? errno : 0;
  if (error == 0 || error == ENOENT) UnlistTemporaryName(path);
  return error;
}

PosixFileApi& SystemFiles() {
  static PosixFileApi files;
  return files;
}

}  // namespace quelvara
