// The inputs of a run: the names given, with each folder walked (-r) into
// the regular files it holds.
//
// A folder's entries go in the byte order of their names, each subfolder
// walked in its place. Inside a walk, symbolic links are not followed (so
// the walk never leaves the tree given, and never loops; a folder met twice
// through a bind mount is walked once), and what is not a regular file is
// skipped, as is a file that is the copy ("-fix") of another regular file in
// the same folder: an earlier run's copy is never repaired again. A name
// given on the command line is taken as it is, a link to a file included.
#ifndef QUELVARA_CLI_LIBRARY_WALK_H_
#define QUELVARA_CLI_LIBRARY_WALK_H_

#include <cstdint>
#include <string>
#include <vector>

namespace quelvara {

struct WalkedInput {
  std::string path;      // the name to open: as given, or the folder's and the entry's
  std::string relative;  // its place under --into: the name given's last part and below
  std::int64_t size = -1;  // as the walk saw it, or -1
  bool inFolder = false;   // found by walking a folder, not named on the command line
};

// Something the walk left out, or a folder it could not read.
struct WalkNote {
  std::string path;
  std::string reason;  // a Catalan clause ("és un enllaç simbòlic: no se segueix")
  bool failure = false;  // a folder that could not be read, not a skip
  std::size_t before = 0;  // the number of inputs found before it
};

struct Walk {
  std::vector<WalkedInput> inputs;
  std::vector<WalkNote> notes;
  // The folders given and walked, as given.
  std::vector<std::string> folders;
};

// The inputs of `names`: with `recursive`, a name that is a folder gives the
// files under it; any other name is an input of its own.
Walk WalkInputs(const std::vector<std::string>& names, bool recursive);

// Takes out of `walk` the inputs found inside a folder that are the file
// `path` names (the run's own report, which the run itself writes), each
// with a note in its place saying so. Names given on the command line stay.
void LeaveOutFile(Walk& walk, const std::string& path);

}  // namespace quelvara

#endif  // QUELVARA_CLI_LIBRARY_WALK_H_
