/*
 * Turns the names given into one flat list of inputs, with notes on what was passed over.
 * WalkInputs sends each folder to a Walker, which recurses depth first and appends to the Walk it
 * holds by reference; other names become inputs directly. A note records how many inputs came
 * before it, so the two lists can be read back as one sequence. LeaveOutFile works on a finished
 * Walk and rebuilds both lists, renumbering the notes to match.
 */
#include "cli/library_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include "repair/files/messages.h"
#include "repair/files/output_path.h"

namespace quelvara {
namespace {

std::string Join(const std::string& folder, const std::string& name) {
  // An empty folder must not add a slash, or a place under --into would become the absolute
  // "/a.mp3".
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The last part of a name given, which begins its place under --into; ""
// for ".", ".." and "/", whose contents go straight under it.
std::string OwnName(const std::string& name) {
  // Normalizing "m/b/." leaves "m/b/", whose filename is empty, so its 10.mp3 gets the place
  // "10.mp3".
  const std::string last = std::filesystem::path(name).lexically_normal().filename().string();
  return last == "." || last == ".." ? "" : last;
}

class Walker {
 public:
  explicit Walker(Walk& walk) : walk_(walk) {}

  void Folder(const std::string& path, const std::string& relative, const struct stat& info) {
    // One Walker serves all the names of a run, so a folder given twice, or given after its parent
    // was walked, yields its files once.
    if (!visited_.insert({info.st_dev, info.st_ino}).second) {
      Note(path, "és una carpeta que ja s'ha recorregut: no es torna a recórrer", false);
      return;
    }
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr) {
      Note(path, "no s'ha pogut llegir la carpeta: " + DescribeError(errno), true);
      return;
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // cleared first and saved before closedir can change it.
    errno = 0;
    while (const dirent* entry = ::readdir(folder)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    const int error = errno;
    ::closedir(folder);
    if (error != 0) {
      Note(path, "no s'ha pogut llegir la carpeta: " + DescribeError(error), true);
      return;
    }
    std::sort(names.begin(), names.end());
    struct Entry {
      std::string name;
      struct stat info;
      // The errno of lstat, or 0; info holds something only when this is 0.
      int error;
    };
    std::vector<Entry> entries;
    // The copies the folder's regular files would have, by name.
    std::map<std::string, std::string> copies;
    // Every entry is looked at before the first is handled, because a copy can sort before its
    // original: "x-fix.png" comes before "x.png", as '-' is less than '.'.
    for (const std::string& name : names) {
      Entry entry{name, {}, 0};
      if (::lstat(Join(path, name).c_str(), &entry.info) != 0) entry.error = errno;
      if (entry.error == 0 && S_ISREG(entry.info.st_mode)) {
        copies.emplace(MakeOutputPath(name), name);
      }
      entries.push_back(std::move(entry));
    }
    for (const Entry& entry : entries) {
      const std::string full = Join(path, entry.name);
      const std::string place = Join(relative, entry.name);
      if (entry.error != 0) {
        Note(full, "no s'ha pogut mirar: " + DescribeError(entry.error), true);
      } else if (S_ISLNK(entry.info.st_mode)) {
        Note(full, "és un enllaç simbòlic: no se segueix", false);
      } else if (S_ISDIR(entry.info.st_mode)) {
        Folder(full, place, entry.info);
      } else if (!S_ISREG(entry.info.st_mode)) {
        Note(full, "no és un arxiu normal: s'omet", false);
      } else if (const auto copy = copies.find(entry.name); copy != copies.end()) {
        Note(full, "és la còpia reparada de «" + Join(path, copy->second) + "»: s'omet", false);
      } else {
        walk_.inputs.push_back(
            {full, place, static_cast<std::int64_t>(entry.info.st_size), true});
      }
    }
  }

 private:
  void Note(const std::string& path, std::string reason, bool failure) {
    walk_.notes.push_back({path, std::move(reason), failure, walk_.inputs.size()});
  }

  Walk& walk_;
  std::set<std::pair<dev_t, ino_t>> visited_;
};

}  // namespace

Walk WalkInputs(const std::vector<std::string>& names, bool recursive) {
  Walk walk;
  Walker walker(walk);
  for (const std::string& name : names) {
    struct stat info {};
    // stat follows links, so a link to a folder named here is walked, unlike one met inside a
    // folder.
    const bool found = name != "-" && ::stat(name.c_str(), &info) == 0;
    if (recursive && found && S_ISDIR(info.st_mode)) {
      walk.folders.push_back(name);
      walker.Folder(name, OwnName(name), info);
      continue;
    }
    walk.inputs.push_back(
        {name, OwnName(name), found && S_ISREG(info.st_mode) ? info.st_size : -1});
  }
  return walk;
}

void LeaveOutFile(Walk& walk, const std::string& path) {
  struct stat own {};
  if (::stat(path.c_str(), &own) != 0) return;
  const std::string ownName = std::filesystem::path(path).filename().string();
  std::vector<WalkedInput> kept;
  std::vector<WalkNote> notes;
  std::size_t note = 0;
  for (std::size_t i = 0; i < walk.inputs.size(); ++i) {
    // Notes standing before input i go first, renumbered by the inputs kept so far: with the
    // second of four inputs dropped, a note at 3 moves to 2.
    for (; note < walk.notes.size() && walk.notes[note].before <= i; ++note) {
      notes.push_back(std::move(walk.notes[note]));
      notes.back().before = kept.size();
    }
    WalkedInput& input = walk.inputs[i];
    struct stat info {};
    // Comparing names first spares an lstat for most inputs; device and inode then settle whether
    // it is the same file.
    if (input.inFolder && std::filesystem::path(input.path).filename() == ownName &&
        ::lstat(input.path.c_str(), &info) == 0 && info.st_dev == own.st_dev &&
        info.st_ino == own.st_ino) {
      notes.push_back({input.path, "és l'informe d'aquesta execució: s'omet", false, kept.size()});
      continue;
    }
    kept.push_back(std::move(input));
  }
  for (; note < walk.notes.size(); ++note) {
    notes.push_back(std::move(walk.notes[note]));
    notes.back().before = kept.size();
  }
  walk.inputs = std::move(kept);
  walk.notes = std::move(notes);
}

}  // namespace quelvara
