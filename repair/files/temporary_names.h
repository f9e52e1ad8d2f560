// The names of the temporary files on disk that a signal must not leave
// behind. A copy made where the file system cannot keep a file unnamed while
// it is written (and a named file in its last moments before it takes its
// final name) is listed here from creation until it is renamed or removed;
// SIGINT, SIGTERM and SIGHUP then remove every listed file before the
// process ends as the signal would have ended it.
//
// A name is listed before the call that makes it, so that no moment holds a
// temporary name a signal would leave behind. A listed name that nothing has
// yet is harmless to remove; a name listed with the identity of the file it
// is to name is removed only while it names that file, so that a name some
// other file took first (the link that makes it fails) is never removed.
//
// Other threads go on running while the handler runs on one of them: a
// thread that makes a temporary file does so inside a
// TemporaryNameCreation, and the handler first waits for those in progress
// to end and lets no new one start, so that no file is made behind its back
// after it has looked at the list.
#ifndef QUELVARA_REPAIR_FILES_TEMPORARY_NAMES_H_
#define QUELVARA_REPAIR_FILES_TEMPORARY_NAMES_H_

#include <signal.h>

#include <cstdint>
#include <string>

namespace quelvara {

// Lists `path`. Installs the signal handlers on first use, for each of the
// three signals that is not ignored. Returns false when the list is full or
// the path too long: the file is then not removed on a signal.
bool ListTemporaryName(const std::string& path);

// Lists `path` as the name the file with this device and inode number is
// about to take: a signal removes it only while it names that file.
bool ListTemporaryName(const std::string& path, std::uint64_t device, std::uint64_t inode);

// Takes `path` off the list, if it is there.
void UnlistTemporaryName(const std::string& path);

// Held around the call that makes a file under a temporary name and the
// listing of that name. The three signals are blocked on this thread while
// it is held, so the handler never runs on the thread it waits for. Once a
// signal's handler has begun, a new one is not allowed: the caller must make
// no file (the process is ending), and gets false from allowed() after a
// short wait for the end.
class TemporaryNameCreation {
 public:
  TemporaryNameCreation();
  ~TemporaryNameCreation();
  TemporaryNameCreation(const TemporaryNameCreation&) = delete;
  TemporaryNameCreation& operator=(const TemporaryNameCreation&) = delete;

  bool allowed() const { return allowed_; }

 private:
  bool allowed_ = false;
  bool counted_ = false;
  sigset_t savedMask_;  // the thread's signal mask before
};

// How many names are listed.
int ListedTemporaryNames();

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FILES_TEMPORARY_NAMES_H_
