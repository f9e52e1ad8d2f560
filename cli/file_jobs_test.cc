/*
 * Checks how one file's job behaves without starting the program. The first test pushes a
 * restorer's progress calls through the adapter and records what reaches the bar. The second
 * repairs three small inputs in a scratch folder, one damaged, one not and one absent, then feeds
 * their results to a run's summary, so the lines, the JSON report and the totals are checked
 * against the same outcomes.
 */
#include "cli/file_jobs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "cli/report_json.h"
#include "cli/run_summary.h"
#include "repair/restoration/restore_control.h"
#include "repair/testing/scratch_folder.h"

namespace quelvara {
namespace {

namespace fs = std::filesystem;

// A restorer's walk moves the bar through the analysis share only, from its
// start to its end, never back to 0 nor on to 100.
TEST(AnalysisOnBarTest, TheWalkFillsItsShareOfTheBar) {
  std::vector<Progress> heard;
  const ProgressReport report = [&](const Progress& p) { heard.push_back(p); };
  {
    // RestoreProgress takes no report of its own, so this scope is what connects the calls below
    // to `heard`.
    RestoreControlScope scope(AnalysisOnBar(report, 20, 40));
    for (std::int64_t done : {0, 250, 500, 1000}) RestoreProgress(done, 1000);
    RestoreCheckpoint();  // never asked to stop
  }
  // The loop below indexes `expected` by the size of `heard`, so a wrong count has to end the test
  // here.
  ASSERT_EQ(heard.size(), 4u);
  // The percentage is scaled into the share: 250 of 1000 gives 20 + 20 * 250 / 1000 = 25. The done
  // and total figures pass through unscaled.
  const int expected[] = {20, 25, 30, 40};
  for (std::size_t i = 0; i < heard.size(); ++i) {
    EXPECT_EQ(heard[i].phase, ProgressPhase::kAnalysing);
    EXPECT_EQ(heard[i].percent, expected[i]);
    EXPECT_EQ(heard[i].total, 1000);
  }
  EXPECT_EQ(heard[2].done, 500);
  // Without a report nothing is heard, and nothing fails.
  RestoreControlScope quiet(AnalysisOnBar(nullptr, 0, 40));
  RestoreProgress(1, 2);
}

TEST(RepairOneFileTest, TheOutcomeHoldsTheCopyTheLinesAndTheReport) {
  quelvara::testing::ScratchFolder scratch("quelvara-job");
  const fs::path d = scratch.path();
  // Each temporary stream closes at the end of its statement, so the bytes are on disk before the
  // repair opens the file. Every LF here follows a CR, while the next input also holds a bare LF,
  // which is what makes it count as not damaged.
  std::ofstream(d / "text.txt") << "a\r\nb\r\n";
  std::ofstream(d / "sa.txt") << "a\nb\r\n";
  Options options;
  const FileOutcome text = RepairOneFile(options, (d / "text.txt").string(),
                                         (d / "text-fix.txt").string(), nullptr);
  EXPECT_EQ(text.result, FileResult::kExact);
  EXPECT_EQ(text.copy, (d / "text-fix.txt").string());
  EXPECT_TRUE(text.lines.empty());
  // The whole string is compared, so the order of the keys is fixed too. The paths are put in
  // unescaped, which relies on a scratch path with nothing JSON must escape.
  EXPECT_EQ(ReportJson(text.report),
            "{\"file\":\"" + (d / "text.txt").string() + "\",\"copy\":\"" +
                (d / "text-fix.txt").string() +
                "\",\"result\":\"exact\",\"damage\":\"undecided\",\"evidence\":\"none\","
                "\"crs_restored\":0,\"crs_maybe_lost\":0,\"parts\":{},\"notes\":[]}");
  const FileOutcome healthy =
      RepairOneFile(options, (d / "sa.txt").string(), (d / "sa-fix.txt").string(), nullptr);
  EXPECT_EQ(healthy.result, FileResult::kNotDamaged);
  ASSERT_EQ(healthy.lines.size(), 1u);
  EXPECT_EQ(healthy.lines[0].kind, JobLine::Kind::kWarning);
  // rfind from position 0 that returns 0 is a prefix test: the detail inside the parentheses is
  // left open.
  EXPECT_EQ(healthy.lines[0].text.rfind("quelvara-repair: «" + (d / "sa.txt").string() +
                                            "»: no semblava malmès (",
                                        0),
            0u);
  EXPECT_EQ(healthy.lines[0].bare.rfind("no semblava malmès (", 0), 0u);
  const FileOutcome missing =
      RepairOneFile(options, (d / "no.txt").string(), (d / "no-fix.txt").string(), nullptr);
  EXPECT_EQ(missing.result, FileResult::kFailed);
  ASSERT_EQ(missing.lines.size(), 1u);
  EXPECT_EQ(missing.lines[0].text, "quelvara-repair: «" + (d / "no.txt").string() +
                                       "»: no s'ha pogut obrir: no existeix l'arxiu o el directori");
  ReportEntry failed = missing.report;
  EXPECT_EQ(ReportJson(failed), "{\"file\":\"" + (d / "no.txt").string() +
                                    "\",\"copy\":null,\"result\":\"failed\",\"error\":\"no s'ha "
                                    "pogut obrir: no existeix l'arxiu o el directori\"}");

  RunSummary summary;
  for (FileResult r : {text.result, healthy.result, missing.result}) summary.Add(r);
  // One exact, one not damaged and one failed make the 3 files; the argument 1 appears only as the
  // skipped count and is not part of that 3.
  EXPECT_EQ(summary.RepairLine(1),
            "3 arxius: 1 exacte, 0 amb parts endevinades, 1 no semblava malmès, 0 on la "
            "reparació normal pot haver tret CR genuïns, 1 no s'ha pogut reparar; 1 omès");
}

}  // namespace
}  // namespace quelvara
