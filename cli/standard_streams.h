// The standard descriptors as the tool finds them. A descriptor among 0, 1
// and 2 that is closed would be taken by the next file the tool opens, and
// a message or a path meant for standard output would then land in that
// file; each closed one is given /dev/null, opened so that its use still
// fails as on a closed descriptor (EBADF).
#ifndef QUELVARA_CLI_STANDARD_STREAMS_H_
#define QUELVARA_CLI_STANDARD_STREAMS_H_

namespace quelvara {

void ReserveClosedStandardStreams();

}  // namespace quelvara

#endif  // QUELVARA_CLI_STANDARD_STREAMS_H_
