/*
 * Checks repair jobs against an in-memory file layer that logs its calls and can be told to fail,
 * cut reads short or misstate a size. The first tests pin down the exact bytes, write sizes and
 * percentages of chosen inputs, and a random sweep compares the same things with a reference
 * model. The failure tests start from a folder holding an input and an earlier copy, and require
 * both to come through unchanged. Many expected numbers follow from two sizes: reads ask for 32760
 * bytes, and a full output chunk holds 32757.
 */
#include "repair/plain/repair_job.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "repair/files/output_path.h"
#include "repair/plain/damage_check.h"
#include "repair/plain/repair_state.h"
#include "repair/testing/memory_file_api.h"
#include "repair/testing/reference_model.h"

namespace quelvara {
namespace {

using testing::Bytes;
using testing::ToBytes;
using testing::Call;
using testing::CallRecord;
using testing::MemoryFileApi;


// What one job left behind, in the form the tests compare: its result, the copy's bytes, the size
// of each write call in order, zero-length ones included, and the percentages reported.
struct JobRun {
  RepairResult result;
  Bytes output;
  std::vector<std::size_t> writes;
  std::vector<int> reports;
};

JobRun RepairInMemory(MemoryFileApi& files, RepairState& state, const std::string& path) {
  JobRun run;
  // The layer's log keeps growing over several jobs, so the writes are gathered from this job's
  // first call on.
  const std::size_t first_call = files.calls.size();
  run.result = RepairFile(state, files, path, MakeOutputPath(path), [&](const Progress& p) { run.reports.push_back(p.percent); });
  for (std::size_t i = first_call; i < files.calls.size(); ++i) {
    if (files.calls[i].call == Call::kWrite) run.writes.push_back(files.calls[i].count);
  }
  // Looked up with count first, because operator[] would create an empty file under the missing
  // name and upset later counts of the files.
  if (files.files.count(run.result.outputPath)) run.output = files.files[run.result.outputPath];
  return run;
}

// Runs the job on a new layer and a new state, so the outcome depends on the input alone.
JobRun RepairBytes(const Bytes& input) {
  MemoryFileApi files;
  files.files["/m/in.mp3"] = input;
  RepairState state;
  return RepairInMemory(files, state, "/m/in.mp3");
}

struct Case {
  const char* name;
  std::string input;
  std::string output;
  std::vector<std::size_t> writes;
  std::vector<int> reports;
};

// The last output byte is written on its own, without a report. So `ab\r\n` writes 2 bytes and
// then 1, with a single report of 100 for the chunk before the last byte. A one-byte input has
// only that final write and thus no report, while `\r\n` still makes a chunk, of 0 bytes, because
// its CR is dropped and its LF is the last byte.
TEST(RepairJobTest, SmallInputsGiveTheExpectedBytesWritesAndReports) {
  const Case cases[] = {
      {"empty", "", "", {}, {}},
      {"one byte", "A", "A", {1}, {}},
      {"CR LF", "\r\n", "\n", {0, 1}, {100}},
      {"CR CR LF", "\r\r\n", "\r\n", {1, 1}, {100}},
      {"CR LF LF", "\r\n\n", "\n\n", {1, 1}, {100}},
      {"CR LF CR LF", "\r\n\r\n", "\n\n", {1, 1}, {100}},
      {"lone CR", "\r", "\r", {1}, {}},
      {"lone LF", "\n", "\n", {1}, {}},
      {"LF CR", "\n\r", "\n\r", {1, 1}, {100}},
      {"CR then another byte", "\rA", "\rA", {1, 1}, {100}},
      {"trailing CR LF", "ab\r\n", "ab\n", {2, 1}, {100}},
      {"pair inside", "a\r\nb", "a\nb", {2, 1}, {100}},
      {"LF CR LF", "\n\r\n", "\n\n", {1, 1}, {100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JobRun run = RepairBytes(ToBytes(c.input));
    ASSERT_TRUE(run.result.ok);
    EXPECT_EQ(run.output, ToBytes(c.output));
    EXPECT_EQ(run.writes, c.writes);
    EXPECT_EQ(run.reports, c.reports);
    EXPECT_EQ(run.result.outputSize, static_cast<std::int64_t>(c.output.size()));
    // The job's counts, taken by the pass, are those the check takes.
    DamageCounter check;
    // The counter is fed the input in one piece, so it gives a count that does not depend on how
    // the pass splits its reads.
    check.Add(reinterpret_cast<const std::uint8_t*>(c.input.data()), c.input.size());
    EXPECT_EQ(run.result.damage, check.counts());
  }
}

TEST(RepairJobTest, HundredThousandBytesWithoutPairsTrace) {
  Bytes input(100000);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>('a' + i % 26);
  MemoryFileApi files;
  files.files["/m/in.mp3"] = input;
  RepairState state;
  const JobRun run = RepairInMemory(files, state, "/m/in.mp3");
  ASSERT_TRUE(run.result.ok);
  EXPECT_EQ(run.output, input);
  // Three full chunks make 98271 bytes. Of the 1729 left, 1728 form the fourth chunk and the last
  // byte goes alone.
  EXPECT_EQ(run.writes, (std::vector<std::size_t>{32757, 32757, 32757, 1728, 1}));
  EXPECT_EQ(run.reports, (std::vector<int>{32, 65, 98, 100}));
  // These are the sizes asked for, not received: the fourth read asks for a full block though only
  // 1720 bytes remain. No further read is made to find the end.
  EXPECT_EQ(files.ReadSizes(), (std::vector<std::size_t>{32760, 32760, 32760, 32760}));
}

TEST(RepairJobTest, PairSplitAcrossTwoRefillsIsMerged) {
  Bytes input(40000, 'x');
  // The pass cannot tell whether this CR is to be dropped until the next block has been read, so
  // the decision has to survive the refill.
  input[32759] = 0x0D;  // byte 32760, the last of the first block
  input[32760] = 0x0A;  // byte 32761, the first of the second
  const JobRun run = RepairBytes(input);
  ASSERT_TRUE(run.result.ok);
  Bytes expected = input;
  expected.erase(expected.begin() + 32759);
  EXPECT_EQ(run.output, expected);
}

TEST(RepairJobTest, PairStraddlingTwoChunksIsMerged) {
  Bytes input(32757, 'x');  // fills the first chunk exactly
  input.push_back(0x0D);
  input.push_back(0x0A);
  input.insert(input.end(), 100, 'y');
  const JobRun run = RepairBytes(input);
  ASSERT_TRUE(run.result.ok);
  Bytes expected = input;
  expected.erase(expected.begin() + 32757);
  EXPECT_EQ(run.output, expected);
  // The CR after the first chunk is dropped, so the second chunk holds the LF and 99 of the `y`
  // bytes, and the last `y` is written alone.
  EXPECT_EQ(run.writes, (std::vector<std::size_t>{32757, 100, 1}));
}

TEST(RepairJobTest, ChunkBoundaryFollowedByFinalPairWritesAnEmptyChunk) {
  // The bytes before the final pair fill the first chunk exactly.
  Bytes exact(32757, 'x');
  exact.push_back(0x0D);
  exact.push_back(0x0A);
  const JobRun run = RepairBytes(exact);
  ASSERT_TRUE(run.result.ok);
  // After the full chunk only the pair is left. Its CR is dropped and its LF is the final byte,
  // which leaves nothing for the chunk between them.
  EXPECT_EQ(run.writes, (std::vector<std::size_t>{32757, 0, 1}));
  // The first chunk has taken 32758 of the 32759 input bytes, one more than it wrote, and 3275800
  // / 32759 rounds down to 99.
  EXPECT_EQ(run.reports, (std::vector<int>{99, 100}));
  EXPECT_EQ(run.output.size(), 32758u);
  EXPECT_EQ(run.output.back(), 0x0A);
}

// The big file ends partway through its second block. A reader that kept its old place would go on
// serving `X` bytes, so the small file must cost exactly one read and give the same writes as on a
// new state.
TEST(RepairJobTest, SecondJobOnTheSameStateStartsWithARefill) {
  MemoryFileApi files;
  files.files["/m/big.mp3"] = Bytes(50000, 'X');
  files.files["/m/small.mp3"] = ToBytes("ab\r\ncd");
  RepairState state;
  ASSERT_TRUE(RepairInMemory(files, state, "/m/big.mp3").result.ok);
  const std::size_t reads_before = files.ReadSizes().size();
  const JobRun second = RepairInMemory(files, state, "/m/small.mp3");
  ASSERT_TRUE(second.result.ok);
  EXPECT_EQ(second.output, ToBytes("ab\ncd"));
  EXPECT_EQ(files.ReadSizes().size(), reads_before + 1);
  EXPECT_EQ(second.writes, RepairBytes(ToBytes("ab\r\ncd")).writes);
}

TEST(RepairJobTest, ReplacesAnExistingCopyAndLeavesNoTemporaryFile) {
  MemoryFileApi files;
  files.files["/m/tema.mp3"] = ToBytes("a\r\nb");
  files.files["/m/tema-fix.mp3"] = ToBytes("old copy, much longer than the new one");
  RepairState state;
  const JobRun run = RepairInMemory(files, state, "/m/tema.mp3");
  ASSERT_TRUE(run.result.ok);
  EXPECT_EQ(run.result.outputPath, "/m/tema-fix.mp3");
  EXPECT_EQ(files.files["/m/tema-fix.mp3"], ToBytes("a\nb"));
  EXPECT_EQ(files.files["/m/tema.mp3"], ToBytes("a\r\nb"));
  // Two files means the temporary one has taken the copy's name or been removed, and no open
  // handle remains.
  EXPECT_EQ(files.files.size(), 2u);
  EXPECT_EQ(files.OpenHandles(), 0u);
}

// Inputs of many sizes around the block and chunk boundaries, with CR and LF
// at several densities, against the model of what the job must produce.
TEST(RepairJobTest, MatchesTheReferenceModelOnRandomInputs) {
  // A fixed seed makes each run test the same inputs, so a failing size, density and repeat can be
  // reproduced.
  std::mt19937 random(20261218);
  // The sizes gather around multiples of the chunk and the block: 65514 and 98271 are two and
  // three chunks, 65520, 98280 and 131040 are two, three and four blocks.
  const std::size_t sizes[] = {0,     1,     2,     3,     4,     17,    32756, 32757,
                               32758, 32759, 32760, 32761, 32762, 65513, 65514, 65515,
                               65519, 65520, 65521, 98271, 98280, 98281, 131040, 150001};
  const int densities[] = {2, 4, 64, 5000};  // one CR or LF in about N bytes
  for (std::size_t size : sizes) {
    for (int density : densities) {
      // Repeat 0 leaves the random bytes as they are, repeat 1 plants pairs near the first chunk
      // and block edges, and repeat 2 ends the input with a pair.
      for (int repeat = 0; repeat < 3; ++repeat) {
        Bytes input(size);
        for (auto& b : input) {
          const unsigned r = random();
          // Different bits of one draw choose whether this is a line-ending byte, which of the two
          // it is, and otherwise its value, which may itself happen to be CR or LF.
          b = r % density == 0 ? ((r >> 8) & 1 ? 0x0D : 0x0A)
                               : static_cast<std::uint8_t>(r >> 16);
        }
        // Land pairs right on the edges that matter.
        for (std::size_t edge : {std::size_t{32759}, std::size_t{32756}, std::size_t{32757}}) {
          // The guard keeps both bytes of a pair inside the input, so sizes too short for an edge
          // go without it.
          if (repeat == 1 && edge + 1 < size) input[edge] = 0x0D, input[edge + 1] = 0x0A;
        }
        if (repeat == 2 && size >= 2) input[size - 2] = 0x0D, input[size - 1] = 0x0A;

        SCOPED_TRACE("size " + std::to_string(size) + " density " +
                     std::to_string(density) + " repeat " + std::to_string(repeat));
        MemoryFileApi files;
        files.files["/m/in"] = input;
        RepairState state;
        const JobRun run = RepairInMemory(files, state, "/m/in");
        const testing::ExpectedJob expected = testing::ReferenceRepair(input);
        ASSERT_TRUE(run.result.ok);
        ASSERT_EQ(run.output, expected.output);
        ASSERT_EQ(run.writes, expected.writeSizes);
        ASSERT_EQ(run.reports, expected.reports);
        // Rounded up: 0 bytes need no read, 32760 need one and 32761 need two.
        const std::size_t refills = (size + ReadChunkSize - 1) / ReadChunkSize;
        ASSERT_EQ(files.ReadSizes(), std::vector<std::size_t>(refills, ReadChunkSize));
      }
    }
  }
}

// ---- failures -------------------------------------------------------------

struct Fixture {
  MemoryFileApi files;
  RepairState state;
  Bytes input;
  Bytes previous = ToBytes("previous repaired copy");
  Fixture() {
    std::mt19937 random(7);
    // Three full blocks and a part make the job refill several times, so a failure can strike with
    // the copy half written.
    input.resize(3 * ReadChunkSize + 1234);
    for (auto& b : input) b = static_cast<std::uint8_t>(random() % 16 == 0 ? 0x0D : random());
    // The last pair starts at 99475 of 99514 bytes, so `i + 1` stays in range. Changing the size
    // or the step needs this checked again, as the loop tests only `i`.
    for (std::size_t i = 50; i < input.size(); i += 97) input[i] = 0x0D, input[i + 1] = 0x0A;
    files.files["/m/tema.mp3"] = input;
    files.files["/m/tema-fix.mp3"] = previous;
  }
  // Nothing changed but the calls made: the input and the earlier copy are
  // as they were, no other file exists and every handle is closed.
  void ExpectNothingChanged() {
    EXPECT_EQ(files.files["/m/tema.mp3"], input);
    EXPECT_EQ(files.files["/m/tema-fix.mp3"], previous);
    // A temporary file left by a failed job would be a third entry.
    EXPECT_EQ(files.files.size(), 2u);
    EXPECT_EQ(files.OpenHandles(), 0u);
  }
};

TEST(RepairJobFailureTest, MissingInputCreatesNothing) {
  Fixture f;
  RepairResult result = RepairFile(f.state, f.files, "/m/absent.mp3", MakeOutputPath("/m/absent.mp3"), nullptr);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.failure.operation, FileOperation::kOpenInput);
  EXPECT_EQ(result.failure.path, "/m/absent.mp3");
  EXPECT_EQ(result.failure.error, ENOENT);
  // A temporary file made and then removed would escape the check of the files below, so the log
  // is searched for its creation.
  for (const CallRecord& call : f.files.calls) EXPECT_NE(call.call, Call::kCreateTemporary);
  f.ExpectNothingChanged();
}

TEST(RepairJobFailureTest, EveryFailingCallFailsTheJobAndChangesNothing) {
  // Count the calls of a good run first, then fail each one in turn.
  std::size_t total;
  {
    Fixture f;
    ASSERT_TRUE(RepairFile(f.state, f.files, "/m/tema.mp3", MakeOutputPath("/m/tema.mp3"), nullptr).ok);
    // The job makes the same calls on the same input, so the good run's count gives the index of
    // each call that can be made to fail.
    total = f.files.calls.size();
  }
  ASSERT_GT(total, 10u);
  for (std::size_t failing = 0; failing < total; ++failing) {
    Fixture f;
    std::size_t seen = 0;
    Call failed_call{};
    f.files.fail = [&](const CallRecord& call) {
      // Returning 0 lets the call through. Just one call fails in a run, so the cleanup calls
      // after it succeed and nothing may be left behind.
      if (seen++ != failing) return 0;
      failed_call = call.call;
      return call.call == Call::kWrite ? ENOSPC : EIO;
    };
    const RepairResult result = RepairFile(f.state, f.files, "/m/tema.mp3", MakeOutputPath("/m/tema.mp3"), nullptr);
    SCOPED_TRACE("failing call " + std::to_string(failing) + " of kind " +
                 std::to_string(static_cast<int>(failed_call)));
    EXPECT_FALSE(result.ok);
    // The failure must name an error and a path whichever call broke, including those made after
    // the last write.
    EXPECT_NE(result.failure.error, 0);
    EXPECT_FALSE(result.failure.path.empty());
    f.ExpectNothingChanged();
  }
}

TEST(RepairJobFailureTest, InputShorterThanMeasuredIsAnError) {
  Fixture f;
  // The layer reports 10 bytes more than the file holds, as if the input had been cut after it was
  // measured. The job must not take the early end for a normal one.
  f.files.sizeOverride["/m/tema.mp3"] = static_cast<std::int64_t>(f.input.size()) + 10;
  const RepairResult result = RepairFile(f.state, f.files, "/m/tema.mp3", MakeOutputPath("/m/tema.mp3"), nullptr);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.failure.operation, FileOperation::kReadInput);
  EXPECT_EQ(result.failure.error, kInputShrank);
  f.ExpectNothingChanged();
}

TEST(RepairJobFailureTest, ShortReadInTheMiddleNeverWritesStaleBytes) {
  Fixture f;
  // Fill the buffers with a marker from an earlier job.
  f.files.files["/m/marker.mp3"] = Bytes(2 * ReadChunkSize, 0xEE);
  ASSERT_TRUE(RepairFile(f.state, f.files, "/m/marker.mp3", MakeOutputPath("/m/marker.mp3"), nullptr).ok);
  // The marker files go, so that the count of two files in ExpectNothingChanged holds, and the log
  // is cleared so that the write check at the end covers the second job alone.
  f.files.files.erase("/m/marker-fix.mp3");
  f.files.files.erase("/m/marker.mp3");
  f.files.calls.clear();

  int reads = 0;
  // The second read delivers 16380 of the 32760 bytes asked for, and the rest of the block keeps
  // what it held before.
  f.files.limitRead = [&](std::size_t n) { return ++reads == 2 ? n / 2 : n; };
  const RepairResult result = RepairFile(f.state, f.files, "/m/tema.mp3", MakeOutputPath("/m/tema.mp3"), nullptr);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.failure.operation, FileOperation::kReadInput);
  EXPECT_EQ(result.failure.error, kInputShrank);
  f.ExpectNothingChanged();
  // The fixture's pairs make the first chunk take more than one block, so it
  // already reaches into what the short read left stale: nothing may have
  // been handed to the layer at all.
  EXPECT_TRUE(f.files.WriteSizes().empty());
}

// Each chunk's report tells the input taken so far, of the input's size, and
// the percentage drawn from them.
TEST(RepairJobTest, ReportsTheInputTakenAfterEachChunk) {
  Bytes input(100000);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>('a' + i % 26);
  MemoryFileApi files;
  files.files["/m/in.mp3"] = input;
  RepairState state;
  std::vector<Progress> reports;
  const RepairResult result = RepairFile(state, files, "/m/in.mp3", "/m/in-fix.mp3",
                                         [&](const Progress& p) { reports.push_back(p); });
  ASSERT_TRUE(result.ok);
  // One byte is held back: the first chunk takes 32758 bytes to write 32757.
  const std::vector<std::int64_t> done = {32758, 65515, 98272, 100000};
  // The totals run one byte ahead of the output: 2 * 32757 + 1 = 65515 and 3 * 32757 + 1 = 98272.
  // The last chunk takes what is left and reaches 100000. Checking the count first keeps the loop
  // from indexing past the reports.
  ASSERT_EQ(reports.size(), done.size());
  for (std::size_t i = 0; i < done.size(); ++i) {
    SCOPED_TRACE(i);
    // Input bytes are counted here under the writing phase, because this repair writes while it
    // reads and has no separate reading phase.
    EXPECT_EQ(reports[i].phase, ProgressPhase::kWriting);
    EXPECT_EQ(reports[i].done, done[i]);
    EXPECT_EQ(reports[i].total, 100000);
    EXPECT_EQ(reports[i].percent, static_cast<int>(done[i] * 100 / 100000));
  }
}

}  // namespace
}  // namespace quelvara
