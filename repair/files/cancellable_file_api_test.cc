#include "repair/files/cancellable_file_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "repair/files/output_path.h"
#include "repair/plain/repair_job.h"
#include "repair/plain/repair_state.h"
#include "repair/testing/memory_file_api.h"

namespace quelvara {
namespace {

using testing::Bytes;
using testing::Call;
using testing::MemoryFileApi;
using testing::ToBytes;

const std::string kInput = "/m/tema.mp3";
const std::string kCopy = "/m/tema-fix.mp3";

// CR LF pairs throughout; the copy fills five output chunks and part of a sixth.
Bytes DamagedInput() {
  Bytes input;
  while (input.size() < 6 * 32757) {
    const Bytes line = ToBytes("una linia malmesa\r\n");
    input.insert(input.end(), line.begin(), line.end());
  }
  return input;
}

struct CancelledRun {
  RepairResult result;
  int reports = 0;
  // Calls that reached the file system after the flag was set.
  std::vector<Call> callsAfterCancel;
};

// Runs one job on `files` and sets the flag from the progress report once
// `cancelAfterReports` reports have come (at once when 0, never when < 0).
CancelledRun RunCancelledAt(MemoryFileApi& files, int cancelAfterReports) {
  std::atomic<bool> cancelled = cancelAfterReports == 0;
  std::size_t callsAtCancel = cancelled ? files.calls.size() : 0;
  CancellableFileApi cancellable(files, cancelled);
  RepairState state;
  CancelledRun run;
  run.result = RepairFile(state, cancellable, kInput, MakeOutputPath(kInput), [&](const Progress&) {
    if (++run.reports == cancelAfterReports) {
      cancelled = true;
      callsAtCancel = files.calls.size();
    }
  });
  if (cancelled) {
    for (std::size_t i = callsAtCancel; i < files.calls.size(); ++i) {
      run.callsAfterCancel.push_back(files.calls[i].call);
    }
  }
  return run;
}

TEST(CancellableFileApiTest, JobCancelledAtEachChunkLeavesNoFileAndTheEarlierCopy) {
  const Bytes input = DamagedInput();
  const Bytes earlier = ToBytes("an earlier copy");

  // The job uncancelled, for its number of chunks and its copy.
  MemoryFileApi whole;
  whole.files[kInput] = input;
  whole.files[kCopy] = earlier;
  const CancelledRun full = RunCancelledAt(whole, -1);
  ASSERT_TRUE(full.result.ok);
  ASSERT_EQ(full.reports, 6);
  EXPECT_NE(whole.files[kCopy], earlier);

  // Cancelled before the first read, then after each chunk's report in turn:
  // the last one comes before the final one-byte write.
  for (int at = 0; at <= full.reports; ++at) {
    SCOPED_TRACE("cancelled after report " + std::to_string(at));
    MemoryFileApi files;
    files.files[kInput] = input;
    files.files[kCopy] = earlier;
    const CancelledRun run = RunCancelledAt(files, at);

    EXPECT_FALSE(run.result.ok);
    EXPECT_EQ(run.result.failure.error, ECANCELED);
    EXPECT_TRUE(run.result.failure.operation == FileOperation::kReadInput ||
                run.result.failure.operation == FileOperation::kWriteOutput);
    EXPECT_EQ(run.reports, at);  // no chunk is reported after the flag is set
    // Nothing read, written or renamed once the flag was set.
    for (const Call call : run.callsAfterCancel) {
      EXPECT_TRUE(call != Call::kRead && call != Call::kWrite && call != Call::kRename)
          << "call " << static_cast<int>(call) << " after the flag";
    }
    // The input and the earlier copy, as they were, and nothing else.
    ASSERT_EQ(files.files.size(), 2u);
    EXPECT_EQ(files.files[kInput], input);
    EXPECT_EQ(files.files[kCopy], earlier);
    EXPECT_EQ(files.OpenHandles(), 0u);
  }
}

TEST(CancellableFileApiTest, PassesEverythingThroughUntilTheFlagIsSet) {
  MemoryFileApi files;
  files.files["/m/a"] = ToBytes("abcdef");
  std::atomic<bool> cancelled = false;
  CancellableFileApi layer(files, cancelled);

  FileHandle in = kNoFile;
  ASSERT_EQ(layer.OpenForReading("/m/a", &in), 0);
  std::uint8_t buffer[4] = {};
  std::size_t delivered = 0;
  ASSERT_EQ(layer.Read(in, buffer, 3, &delivered), 0);
  EXPECT_EQ(delivered, 3u);
  std::string temporary;
  FileHandle out = kNoFile;
  ASSERT_EQ(layer.CreateTemporary("/m", "b", &temporary, &out), 0);
  ASSERT_EQ(layer.Write(out, buffer, 3), 0);

  cancelled = true;
  delivered = 99;
  EXPECT_EQ(layer.Read(in, buffer, 3, &delivered), ECANCELED);
  EXPECT_EQ(delivered, 0u);
  EXPECT_EQ(layer.Write(out, buffer, 3), ECANCELED);
  EXPECT_EQ(files.files[temporary], ToBytes("abc"));  // the refused write did nothing
  // Closing, renaming and removing still work, so a job can clean up.
  EXPECT_EQ(layer.Close(in), 0);
  EXPECT_EQ(layer.Close(out), 0);
  EXPECT_EQ(layer.Rename(temporary, "/m/c"), 0);
  EXPECT_EQ(layer.Remove("/m/c"), 0);
  EXPECT_EQ(files.files.count("/m/c"), 0u);
}

}  // namespace
}  // namespace quelvara
