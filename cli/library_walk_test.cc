#include "cli/library_walk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "repair/testing/scratch_folder.h"

namespace quelvara {
namespace {

namespace fs = std::filesystem;

TEST(WalkInputsTest, FoldersGiveTheirRegularFilesInNameOrderAndSayWhatTheySkip) {
  quelvara::testing::ScratchFolder scratch("quelvara-walk");
  const fs::path d = scratch.path();
  for (const char* folder : {"m/b", "m/a/z", "fora"}) fs::create_directories(d / folder);
  for (const char* file : {"m/b/2.mp3", "m/b/10.mp3", "m/a/z/x.png", "m/a/x-fix.png",
                           "m/a/x.png", "m/a/README", "m/a/README-fix", "m/a/solt-fix.mp3",
                           "m/a-b.mp3", "fora/lluny.mp3"}) {
    std::ofstream(d / file) << "x";
  }
  fs::create_symlink(d / "fora", d / "m/b/enllaç");  // out of the tree
  fs::create_symlink("..", d / "m/a/z/amunt");        // a loop
  fs::create_symlink("x.png", d / "m/a/àlies.png");
  ASSERT_EQ(::mkfifo((d / "m/canal").c_str(), 0600), 0);
  const std::string m = (d / "m").string();
  const Walk walk = WalkInputs({m, (d / "fora/lluny.mp3").string()}, true);
  std::vector<std::string> inputs, places;
  for (const WalkedInput& input : walk.inputs) {
    inputs.push_back(fs::path(input.path).lexically_relative(d).string());
    places.push_back(input.relative);
  }
  // Names in byte order, each folder in its place ("a" before "a-b.mp3").
  EXPECT_EQ(inputs, (std::vector<std::string>{"m/a/README", "m/a/solt-fix.mp3", "m/a/x.png",
                                              "m/a/z/x.png", "m/a-b.mp3", "m/b/10.mp3",
                                              "m/b/2.mp3", "fora/lluny.mp3"}));
  EXPECT_EQ(places, (std::vector<std::string>{"m/a/README", "m/a/solt-fix.mp3", "m/a/x.png",
                                              "m/a/z/x.png", "m/a-b.mp3", "m/b/10.mp3",
                                              "m/b/2.mp3", "lluny.mp3"}));
  std::vector<std::string> notes;
  for (const WalkNote& note : walk.notes) {
    notes.push_back(fs::path(note.path).lexically_relative(d).string() + ": " + note.reason + " @" +
                    std::to_string(note.before));
    EXPECT_FALSE(note.failure);
  }
  // A copy is skipped only beside its own input (solt-fix.mp3 has none).
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "m/a/README-fix: és la còpia reparada de «" + m + "/a/README»: s'omet @1",
                       "m/a/x-fix.png: és la còpia reparada de «" + m + "/a/x.png»: s'omet @2",
                       "m/a/z/amunt: és un enllaç simbòlic: no se segueix @3",
                       "m/a/àlies.png: és un enllaç simbòlic: no se segueix @4",
                       "m/b/enllaç: és un enllaç simbòlic: no se segueix @7",
                       "m/canal: no és un arxiu normal: s'omet @7",
                   }));
  EXPECT_EQ(walk.folders, (std::vector<std::string>{m}));
  EXPECT_EQ(walk.inputs[0].size, 1);

  // Without -r a folder is an input like any other (its job says why it
  // cannot be repaired), and "." puts its files straight under --into.
  const Walk flat = WalkInputs({m, "-"}, false);
  ASSERT_EQ(flat.inputs.size(), 2u);
  EXPECT_EQ(flat.inputs[0].path, m);
  EXPECT_EQ(flat.inputs[1].path, "-");
  EXPECT_EQ(WalkInputs({(d / "m/b/.").string()}, true).inputs[0].relative, "10.mp3");
}

// The run's own report, found in the tree walked, is left out with a note
// in its place; the notes after it keep theirs, and the same file named on
// the command line, or a file of the same name elsewhere, stays.
TEST(WalkInputsTest, TheRunsOwnReportInsideTheTreeIsLeftOut) {
  quelvara::testing::ScratchFolder scratch("quelvara-walk");
  const fs::path d = scratch.path();
  fs::create_directories(d / "m/sub");
  for (const char* file : {"m/a.mp3", "m/informe.json", "m/sub/informe.json", "m/z.mp3"}) {
    std::ofstream(d / file) << "x";
  }
  fs::create_symlink("a.mp3", d / "m/b-enllac");
  const std::string report = (d / "m/informe.json").string();
  Walk walk = WalkInputs({(d / "m").string(), report}, true);
  LeaveOutFile(walk, report);
  std::vector<std::string> inputs, notes;
  for (const WalkedInput& input : walk.inputs) {
    inputs.push_back(fs::path(input.path).lexically_relative(d).string());
  }
  for (const WalkNote& note : walk.notes) {
    notes.push_back(fs::path(note.path).lexically_relative(d).string() + ": " + note.reason + " @" +
                    std::to_string(note.before));
  }
  EXPECT_EQ(inputs, (std::vector<std::string>{"m/a.mp3", "m/sub/informe.json", "m/z.mp3",
                                              "m/informe.json"}));
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "m/b-enllac: és un enllaç simbòlic: no se segueix @1",
                       "m/informe.json: és l'informe d'aquesta execució: s'omet @1",
                   }));
  // No report yet: nothing to leave out.
  Walk fresh = WalkInputs({(d / "m").string()}, true);
  const std::size_t before = fresh.inputs.size();
  LeaveOutFile(fresh, (d / "m/nou.json").string());
  EXPECT_EQ(fresh.inputs.size(), before);
}

}  // namespace
}  // namespace quelvara
