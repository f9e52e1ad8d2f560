// The names of the temporary files on disk that a signal must not leave
// behind. A copy made where the file system cannot keep a file unnamed while
// it is written (and a named file in its last moments before it takes its
// final name) is listed here from creation until it is renamed or removed;
// SIGINT, SIGTERM and SIGHUP then remove every listed file before the
// process ends as the signal would have ended it.
#ifndef QUELVARA_REPAIR_FILES_TEMPORARY_NAMES_H_
#define QUELVARA_REPAIR_FILES_TEMPORARY_NAMES_H_

#include <string>

namespace quelvara {

// Lists `path`. Installs the signal handlers on first use, for each of the
// three signals that is not ignored. Returns false when the list is full or
// the path too long: the file is then not removed on a signal.
bool ListTemporaryName(const std::string& path);

// Takes `path` off the list, if it is there.
void UnlistTemporaryName(const std::string& path);

// How many names are listed.
int ListedTemporaryNames();

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FILES_TEMPORARY_NAMES_H_
