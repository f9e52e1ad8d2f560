#include "cli/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quelvara {

void ReserveClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Write-only for standard input, read-only for the other two: reads of
    // the one and writes to the others fail with EBADF.
    const int opened = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    if (opened >= 0 && opened != fd) {
      ::dup3(opened, fd, O_CLOEXEC);
      ::close(opened);
    }
  }
}

}  // namespace quelvara
