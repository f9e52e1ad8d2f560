/*
 * Runs OutputClaims against real files in a scratch folder, since folder links and hard links are
 * what it has to see through. The table test feeds whole runs through the fixture's Run, with copy
 * names from MakeOutputPath; the other two tests make their claims directly, to write a copy
 * between claims or to ask which input was in the way.
 */
#include "repair/files/output_claims.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "repair/files/output_path.h"
#include "repair/files/posix_file_api.h"
#include "repair/testing/scratch_folder.h"

namespace quelvara {
namespace {

namespace fs = std::filesystem;
using Clash = OutputClaims::Clash;

class OutputClaimsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The same name, 01, goes into both folders, so that equal names in different folders can be
    // shown not to clash. The link enllaç gives folder a second path with the same device and
    // inode.
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    fs::create_directory_symlink(dir / "a", dir / "enllaç");
    for (const char* name : {"a/x.mp3", "a/x.MP3", "a/01", "b/01", "a/tema", "a/abc",
                             "a/tema.mp3", "a/tema-fix.mp3", "a/y.mp3"}) {
      std::ofstream(dir / name) << "x";
    }
  }
  // Claims each input's copy in turn (every input added first), as a run
  // does, and gives what each claim answered.
  std::vector<Clash> Run(const std::vector<std::string>& names) {
    // SystemFiles gives the layer the claims look through. No copy is written between the claims
    // here, so the kEarlierCopy answers of a run come from comparing places, not file identities.
    OutputClaims claims(SystemFiles());
    std::vector<std::string> inputs;
    for (const std::string& name : names) inputs.push_back((dir / name).string());
    for (const std::string& input : inputs) claims.AddInput(input);
    std::vector<Clash> answers;
    for (const std::string& input : inputs) answers.push_back(claims.Claim(input, MakeOutputPath(input)));
    return answers;
  }
  quelvara::testing::ScratchFolder scratch{"quelvara-claims"};
  // Declared after scratch because members are initialized in order of declaration and this one
  // reads scratch's path.
  const fs::path dir = scratch.path();
};

TEST_F(OutputClaimsTest, ASecondCopyOnTheSamePlaceOrOnAnInputIsRefused) {
  const struct {
    const char* what;
    std::vector<std::string> inputs;
    std::vector<Clash> answers;
  } cases[] = {
      {"different names", {"a/x.mp3", "a/y.mp3", "a/01", "b/01", "a/tema", "a/abc"},
       {Clash::kNone, Clash::kNone, Clash::kNone, Clash::kNone, Clash::kNone, Clash::kNone}},
      {"x.mp3 and x.MP3", {"a/x.mp3", "a/x.MP3"}, {Clash::kNone, Clash::kEarlierCopy}},
      {"the same file twice", {"a/x.mp3", "a/x.mp3"}, {Clash::kNone, Clash::kEarlierCopy}},
      {"another spelling of the path", {"a/x.mp3", "a//./x.MP3"},
       {Clash::kNone, Clash::kEarlierCopy}},
      {"through a link to the folder", {"a/x.mp3", "enllaç/x.MP3"},
       {Clash::kNone, Clash::kEarlierCopy}},
      {"through the folder above", {"a/x.mp3", "b/../a/x.MP3"},
       {Clash::kNone, Clash::kEarlierCopy}},
      // tema.mp3's copy is tema-fix.mp3, itself an input, before or after it.
      {"copy on a later input", {"a/tema.mp3", "a/tema-fix.mp3"}, {Clash::kInput, Clash::kNone}},
      {"copy on an earlier input", {"a/tema-fix.mp3", "a/tema.mp3"}, {Clash::kNone, Clash::kInput}},
      {"in a folder that does not exist", {"no/x.mp3", "no/./x.MP3"},
       {Clash::kNone, Clash::kEarlierCopy}},
  };
  // Each row starts with a fresh OutputClaims, so no claim carries over to the next row; c.what
  // names the row that failed.
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.inputs), c.answers) << c.what;
  }
}

// What names the copy once it is written counts too: another name for the
// same file (as on a file system that ignores case) is refused.
TEST_F(OutputClaimsTest, ANameForAnEarlierCopysFileIsRefused) {
  OutputClaims claims(SystemFiles());
  const std::string x = (dir / "a/x.mp3").string();
  const std::string y = (dir / "a/y.mp3").string();
  claims.AddInput(x);
  claims.AddInput(y);
  // x-fix.mp3 does not exist yet, so this claim is recorded without an identity. The next Claim
  // looks the name up again and finds the file written below.
  ASSERT_EQ(claims.Claim(x, (dir / "a/x-fix.mp3").string()), Clash::kNone);
  std::ofstream(dir / "a/x-fix.mp3") << "còpia";  // the job writes it
  // The hard link gives y-fix.mp3 the inode of x-fix.mp3. The folder is the same but the names
  // differ, so the places do not match and only the identity can reveal the clash.
  fs::create_hard_link(dir / "a/x-fix.mp3", dir / "a/y-fix.mp3");
  EXPECT_EQ(claims.Claim(y, (dir / "a/y-fix.mp3").string()), Clash::kEarlierCopy);
  EXPECT_EQ(claims.clashingWith(), x);
}

TEST_F(OutputClaimsTest, TheClashNamesTheInputInTheWay) {
  OutputClaims claims(SystemFiles());
  const std::string fixed = (dir / "a/tema-fix.mp3").string();
  const std::string tema = (dir / "a/tema.mp3").string();
  claims.AddInput(fixed);
  claims.AddInput(tema);
  // The copy of tema-fix.mp3 would be tema-fix-fix.mp3, which is free. The copy of tema.mp3 would
  // be tema-fix.mp3, the first input.
  EXPECT_EQ(claims.Claim(fixed, MakeOutputPath(fixed)), Clash::kNone);
  EXPECT_EQ(claims.Claim(tema, MakeOutputPath(tema)), Clash::kInput);
  EXPECT_EQ(claims.clashingWith(), fixed);
}

}  // namespace
}  // namespace quelvara
