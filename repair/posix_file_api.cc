#include "repair/posix_file_api.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace quelvara {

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
  static std::mt19937_64 generator{std::random_device{}()};
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix;
    for (int i = 0; i < 8; ++i) suffix += kLetters[generator() % 36];
    std::string candidate = folder + "/." + stem + "." + suffix + ".tmp";
    // Mode 0666 lets the umask decide, as for any newly created file;
    // O_EXCL never opens an existing file or follows a link.
    const int fd = ::open(candidate.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
      *path = std::move(candidate);
      *handle = fd;
      return 0;
    }
    if (errno != EEXIST) return errno;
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

int PosixFileApi::Close(FileHandle handle) {
  // A failed close has still released the descriptor on Linux: never retry,
  // but report it, since it may be a delayed write error.
  return ::close(handle) != 0 ? errno : 0;
}

int PosixFileApi::Rename(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) != 0 ? errno : 0;
}

int PosixFileApi::Remove(const std::string& path) {
  return ::unlink(path.c_str()) != 0 ? errno : 0;
}

PosixFileApi& SystemFiles() {
  static PosixFileApi files;
  return files;
}

}  // namespace quelvara
