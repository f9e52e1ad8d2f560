// Every healthy file of a format the program knows, from the fuzz corpora
// (real encodes, tags and pictures), through the automatic repair with the
// program's own formats: a file the check does not call damaged comes back
// byte for byte, with nothing guessed and no CR put in; and the same file
// with its genuine CRs taken out comes back as the input plus CRs put only
// before its LFs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "repair/plain/repair_state.h"
#include "repair/restoration/auto_repair.h"
#include "repair/restoration/restorer_registry.h"
#include "repair/testing/damage_fixtures.h"
#include "repair/testing/memory_file_api.h"

namespace quelvara {
namespace {

namespace fs = std::filesystem;
using testing::damage::Bytes;

struct Corpus {
  const char* folder;
  // The MP3 target's inputs begin with a byte that says what it does with
  // the rest; the rest is the file.
  bool modeByte;
};

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

AutoRepairResult Repair(const Bytes& input, Bytes* copy) {
  testing::MemoryFileApi files;
  files.files["/d/in.mp3"] = input;
  RepairState state;
  AutoRepairResult result =
      AutoRepairFile(state, files, Restorers(), "/d/in.mp3", "/d/in-fix.mp3", nullptr);
  *copy = files.files["/d/in-fix.mp3"];
  return result;
}

TEST(HealthyCorporaTest, HealthyFilesOfKnownFormatsComeBackAsTheyAre) {
  const Corpus corpora[] = {{"mp3_corpus", true},
                            {"png_corpus", false},
                            {"jpeg_corpus", false},
                            {"auto_corpus", false}};
  int healthy = 0, withPairs = 0, crsTakenOut = 0;
  for (const Corpus& corpus : corpora) {
    const fs::path folder = fs::path(QUELVARA_FUZZ_DIR) / corpus.folder;
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    for (const auto& entry : fs::directory_iterator(folder)) {
      Bytes input = ReadFile(entry.path());
      if (corpus.modeByte && !input.empty()) input.erase(input.begin());
      SCOPED_TRACE(entry.path().string());
      Bytes copy;
      const AutoRepairResult result = Repair(input, &copy);
      ASSERT_TRUE(result.result.ok);
      // Files no format knows, or that look damaged, are not this test's.
      if (!result.restorer || LooksDamaged(JudgeDamage(result.counts))) continue;
      ++healthy;
      if (result.counts.crLf > 0) ++withPairs;
      EXPECT_EQ(copy, input);
      EXPECT_TRUE(result.copyEqualsInput);
      EXPECT_FALSE(PutCrsBack(result));
      if (result.choice == AutoChoice::kRestoration) {
        EXPECT_EQ(result.summary.Guessed(), 0);
      }
      // Its genuine CRs taken out: CRs go back only before LFs, and only
      // where the structure proves them.
      const Bytes removed = testing::damage::TakeCrsOut(input);
      if (removed == input) continue;
      const AutoRepairResult again = Repair(removed, &copy);
      ASSERT_TRUE(again.result.ok);
      EXPECT_TRUE(testing::damage::IsInputPlusCrsBeforeLfs(removed, copy));
      EXPECT_EQ(copy != removed, PutCrsBack(again));
      if (PutCrsBack(again)) {
        ++crsTakenOut;
        if (again.summary.AllCertain()) {
          EXPECT_EQ(copy, input);
        }
      }
    }
  }
  // The corpora hold healthy files of every format, many with CR LF of
  // their own, most of which can be given back.
  EXPECT_GT(healthy, 60);
  EXPECT_GT(withPairs, 30);
  EXPECT_GT(crsTakenOut, 20);
  std::printf("%d healthy files, %d with CR LF, %d put back after the CRs were taken out\n",
              healthy, withPairs, crsTakenOut);
}

}  // namespace
}  // namespace quelvara
