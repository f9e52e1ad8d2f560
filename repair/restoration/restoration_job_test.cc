// The format-neutral whole-file job and the registry, with a restorer made
// for the test: what the job reads, writes and reports, and that every
// failing call of the file layer fails the job and leaves nothing behind.
#include "repair/restoration/restoration_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "repair/restoration/restorer_registry.h"
#include "repair/testing/fault_injecting_file_api.h"
#include "repair/testing/memory_file_api.h"

namespace quelvara {
namespace {

using testing::Bytes;
using testing::Fault;
using testing::FaultInjectingFileApi;
using testing::MemoryFileApi;
using testing::ToBytes;

// Recognises inputs that begin with `magic` and are at least `minSize`
// long; its restoration gives each byte back twice, so a test can tell its
// output from the input and from the plain repair's.
class DoublingRestorer : public Restorer {
 public:
  // With an empty magic every head matches, and with minSize 0 every size does, so the arguments
  // alone decide which files this restorer claims.
  DoublingRestorer(std::string name, std::string magic, std::int64_t minSize = 0)
      : name_(std::move(name)), magic_(std::move(magic)), minSize_(minSize) {}

  std::string_view name() const override { return name_; }
  bool Recognises(std::span<const std::uint8_t> head, std::int64_t size) const override {
    // Recorded before the match is tried, so a test can see how much of the head was offered even
    // when the answer is no.
    lastHeadSize = head.size();
    // The length test must come before std::equal, which walks all of magic_ and would read past
    // the end of a shorter head. The cast matters where char is signed: there '\x89' is -119 and
    // would never equal the byte 137.
    return size >= minSize_ && head.size() >= magic_.size() &&
           std::equal(magic_.begin(), magic_.end(), head.begin(),
                      [](char m, std::uint8_t h) { return static_cast<std::uint8_t>(m) == h; });
  }
  std::vector<std::uint8_t> Restore(const std::vector<std::uint8_t>& damaged,
                                    RestorationSummary* summary) const override {
    // Counts runs, so a test can tell that the restoration was skipped and not merely that its
    // output went unused.
    ++restorations;
    std::vector<std::uint8_t> out;
    for (std::uint8_t b : damaged) out.insert(out.end(), 2, b);
    *summary = {};
    // The summary was just reset, so nothing from an earlier run survives; the fields not set
    // here, such as pairs and plainSize, stay zero.
    summary->format = name_;
    summary->recognised = true;
    summary->inputSize = static_cast<std::int64_t>(damaged.size());
    summary->outputSize = static_cast<std::int64_t>(out.size());
    return out;
  }
  std::string DescribeCheck(const RestorationSummary&) const override { return "check"; }
  std::string DescribeRestoration(const RestorationSummary&) const override { return "done"; }
  std::string OptionHelp() const override { return "      --" + name_ + "\n"; }

  // Mutable because the overrides are const and the tests hold const restorers; a test that reuses
  // one restorer may set the count back to 0.
  mutable int restorations = 0;
  mutable std::size_t lastHeadSize = 0;

 private:
  std::string name_;
  std::string magic_;
  std::int64_t minSize_;
};

TEST(RestorerRegistryTest, FindsByContentInOrderAndByName) {
  const DoublingRestorer png("png", "\x89PNG");
  const DoublingRestorer big("big", "", 100);  // anything of 100 bytes or more
  const DoublingRestorer any("any", "");
  const RestorerRegistry registry({&png, &big, &any});

  // The size is passed apart from the head, so these six bytes can stand for the start of a file
  // of 1000.
  const Bytes pngHead = ToBytes("\x89PNG\r\n");
  EXPECT_EQ(registry.FindByContent(pngHead, 1000), &png);  // first match wins
  EXPECT_EQ(registry.FindByContent(ToBytes("GIF8"), 1000), &big);
  // One byte under the minimum of big, so the search goes on to the next restorer.
  EXPECT_EQ(registry.FindByContent(ToBytes("GIF8"), 99), &any);
  EXPECT_EQ(RestorerRegistry({&png}).FindByContent(ToBytes("GIF8"), 10), nullptr);

  // A restorer sees at most the head, never the whole of a large file.
  const Bytes large(3 * kRecognitionHead, 'x');
  // The head handed in is 196608 bytes. png is asked first and refuses it, but has by then
  // recorded the length it was shown, which the next check reads; big accepts on size alone.
  EXPECT_EQ(registry.FindByContent(large, static_cast<std::int64_t>(large.size())), &big);
  EXPECT_EQ(png.lastHeadSize, kRecognitionHead);

  EXPECT_EQ(registry.FindByName("big"), &big);
  EXPECT_EQ(registry.FindByName("any"), &any);
  EXPECT_EQ(registry.FindByName("jpeg"), nullptr);
  // Names are compared whole and no restorer here has an empty one, so an empty name finds nothing
  // rather than the first entry.
  EXPECT_EQ(registry.FindByName(""), nullptr);
}

TEST(RestoreFileTest, WritesTheRestoredBytesToTheGivenNameInChunks) {
  MemoryFileApi files;
  // There is no CR in this input, so only the restorer can account for a copy of twice the size.
  files.files["/in/a.bin"] = Bytes(50000, 'q');
  files.files["/out/b.bin"] = ToBytes("old");
  const DoublingRestorer restorer("dbl", "");
  std::vector<int> reports;
  RestorationSummary summary;
  const RepairResult result = RestoreFile(files, restorer, "/in/a.bin", "/out/b.bin",
                                          [&](const Progress& p) { reports.push_back(p.percent); }, &summary);
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.inputPath, "/in/a.bin");
  EXPECT_EQ(result.outputPath, "/out/b.bin");
  EXPECT_EQ(result.inputSize, 50000);
  EXPECT_EQ(result.outputSize, 100000);
  EXPECT_EQ(files.files.at("/out/b.bin"), Bytes(100000, 'q'));
  EXPECT_EQ(files.files.at("/in/a.bin"), Bytes(50000, 'q'));
  // Just the input and the replaced copy: the temporary file no longer exists under a name of its
  // own.
  EXPECT_EQ(files.files.size(), 2u);
  EXPECT_EQ(files.OpenHandles(), 0u);
  EXPECT_EQ(summary.format, "dbl");
  const std::vector<std::size_t> writes = files.WriteSizes();
  ASSERT_EQ(writes.size(), 4u);  // 100000 bytes in chunks of WriteChunkLimit
  for (std::size_t size : writes) EXPECT_LE(size, static_cast<std::size_t>(WriteChunkLimit));
  // Percentages are cut, not rounded: 32757 of 100000 bytes gives 32, 65514 gives 65, 98271 gives
  // 98, and the last 1729 bytes bring it to 100.
  EXPECT_EQ(reports, (std::vector<int>{32, 65, 98, 100}));
  // The temporary file was made beside the chosen name.
  for (const auto& call : files.calls) {
    if (call.call == testing::Call::kCreateTemporary) {
      // rfind with position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(call.path.rfind("/out/", 0), 0u);
    }
  }
}

// A first run without faults records the calls the job makes; the job is then run again for each
// recorded call and each kind of fault, with that one call failing.
TEST(RestoreFileTest, EveryFailingCallFailsTheJobNamesTheFileAndLeavesTheOldCopy) {
  const std::string input = "/m/a.bin";
  const std::string output = "/o/a-fix.bin";
  const Bytes content(70000, 'z');
  const DoublingRestorer restorer("dbl", "");
  MemoryFileApi probeMemory;
  probeMemory.files[input] = content;
  FaultInjectingFileApi probe(probeMemory);
  // Progress and summary may both be null: the job must succeed without them.
  ASSERT_TRUE(RestoreFile(probe, restorer, input, output, nullptr, nullptr).ok);
  const auto calls = probe.log();
  // Keeps the loop below from passing on an empty or very short list of calls.
  ASSERT_GT(calls.size(), 8u);

  for (std::size_t k = 0; k < calls.size(); ++k) {
    // Each kind is tried at every call, whether or not it suits the operation, so a partial write
    // is also set on reads and closes.
    for (const Fault fault : {Fault{Fault::kError, ENOSPC}, Fault{Fault::kPartialWrite, EIO},
                              Fault{Fault::kShortRead, 0}}) {
      SCOPED_TRACE("call " + std::to_string(k) + " (" + OperationName(calls[k].operation) +
                   ") fault kind " + std::to_string(fault.kind));
      // Fresh files for each case, so that one failure cannot affect the next.
      MemoryFileApi memory;
      memory.files[input] = content;
      memory.files[output] = ToBytes("old");
      FaultInjectingFileApi files(memory);
      files.FailAt(k, fault);
      const RepairResult result = RestoreFile(files, restorer, input, output, nullptr, nullptr);
      // The input must stay untouched whether the job fails or succeeds, and no handle may stay
      // open; both are checked before the two outcomes part.
      EXPECT_EQ(memory.files.at(input), content);
      EXPECT_EQ(files.OpenHandles(), 0u);
      if (result.ok) {
        // Only a short read can pass: the job reads the rest again.
        EXPECT_EQ(fault.kind, Fault::kShortRead);
        EXPECT_EQ(calls[k].operation, testing::Operation::kRead);
        EXPECT_EQ(memory.files.at(output), Bytes(2 * content.size(), 'z'));
        continue;
      }
      const FileOperation op = result.failure.operation;
      // A failure of one of these four operations names the input. Any other names the output the
      // caller chose, even when the call concerned the temporary file.
      const bool aboutInput = op == FileOperation::kOpenInput ||
                              op == FileOperation::kMeasureInput ||
                              op == FileOperation::kReadInput || op == FileOperation::kCloseInput;
      EXPECT_EQ(result.failure.path, aboutInput ? input : output);
      // A failure needs an error to show, even where the fault itself carries 0, as kShortRead
      // does.
      EXPECT_NE(result.failure.error, 0);
      EXPECT_EQ(memory.files.at(output), ToBytes("old"));
      // When the failing call is itself a removal, a file may have to stay behind, so the count is
      // not checked then.
      if (calls[k].operation != testing::Operation::kRemove) {
        EXPECT_EQ(memory.files.size(), 2u);  // no temporary file left
      }
    }
  }
}

TEST(AnalyzeFileTest, ReadsOnlyAndUsesTheRestorerTheContentCalls) {
  MemoryFileApi files;
  files.files["a.png"] = ToBytes("\x89PNG and more");
  files.files["a.txt"] = ToBytes("text");
  const DoublingRestorer png("png", "\x89PNG");
  const RestorerRegistry registry({&png});

  const Restorer* chosen = nullptr;
  RestorationSummary summary;
  const RepairResult found = AnalyzeFile(files, registry, "a.png", &chosen, &summary);
  ASSERT_TRUE(found.ok);
  EXPECT_EQ(chosen, &png);
  EXPECT_EQ(summary.format, "png");
  // The size the copy would have: 13 bytes doubled, though nothing is written.
  EXPECT_EQ(found.outputSize, 26);
  EXPECT_TRUE(found.outputPath.empty());

  // chosen still points to png from the check above, so the null below shows that the job clears
  // it. An unrecognised file is a success without a restorer, not a failure.
  const RepairResult none = AnalyzeFile(files, registry, "a.txt", &chosen, &summary);
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(chosen, nullptr);
  EXPECT_EQ(png.restorations, 1);  // not run on what it did not recognise

  // By name, whatever the content.
  EXPECT_TRUE(AnalyzeFile(files, png, "a.txt", &summary).ok);
  EXPECT_EQ(png.restorations, 2);
  // The list of calls covers all three checks made so far, so none of them may have written.
  for (const auto& call : files.calls) {
    EXPECT_NE(call.call, testing::Call::kCreateTemporary);
    EXPECT_NE(call.call, testing::Call::kWrite);
  }
  EXPECT_EQ(files.OpenHandles(), 0u);

  const RepairResult missing = AnalyzeFile(files, registry, "none", &chosen, &summary);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.failure.operation, FileOperation::kOpenInput);
  EXPECT_EQ(missing.failure.path, "none");
  EXPECT_EQ(missing.failure.error, ENOENT);

  MemoryFileApi shrinking;
  shrinking.files["s.png"] = ToBytes("\x89PNG");
  // The file reports 10 bytes but holds 4, so reading ends 6 bytes early, as if it had been cut
  // after it was measured.
  shrinking.sizeOverride["s.png"] = 10;
  const RepairResult shrank = AnalyzeFile(shrinking, registry, "s.png", &chosen, &summary);
  EXPECT_FALSE(shrank.ok);
  EXPECT_EQ(shrank.failure.operation, FileOperation::kReadInput);
  EXPECT_EQ(shrank.failure.error, kInputShrank);
  EXPECT_EQ(shrinking.OpenHandles(), 0u);
}

TEST(RestoreFileTest, ReportsTheCopyWrittenAfterEachChunk) {
  MemoryFileApi files;
  files.files["/in/a.bin"] = Bytes(50000, 'q');
  const DoublingRestorer restorer("dbl", "");
  std::vector<Progress> reports;
  const RepairResult result = RestoreFile(files, restorer, "/in/a.bin", "/out/b.bin",
                                          [&](const Progress& p) { reports.push_back(p); },
                                          nullptr);
  ASSERT_TRUE(result.ok);
  // Running totals: three full chunks of 32757 bytes, then the remaining 1729.
  const std::vector<std::int64_t> done = {32757, 65514, 98271, 100000};
  // Has to stop the test on a mismatch, since the loop indexes reports by the positions of done.
  ASSERT_EQ(reports.size(), done.size());
  for (std::size_t i = 0; i < done.size(); ++i) {
    SCOPED_TRACE(i);
    // The restorer never calls RestoreProgress(), so the four reports are all from the writing of
    // the copy.
    EXPECT_EQ(reports[i].phase, ProgressPhase::kWriting);
    EXPECT_EQ(reports[i].done, done[i]);
    EXPECT_EQ(reports[i].total, 100000);  // the copy's size, not the input's
    EXPECT_EQ(reports[i].percent, static_cast<int>(done[i] * 100 / 100000));
  }
}

// An input the registry does not recognise is read only as far as its head:
// the check of a large file of no known format holds no more than that.
TEST(AnalyzeFileTest, AnInputNoRestorerRecognisesIsReadOnlyAsFarAsItsHead) {
  MemoryFileApi files;
  files.files["big.bin"] = Bytes(4 * kRecognitionHead + 5, 'b');
  const DoublingRestorer png("png", "\x89PNG");
  const RestorerRegistry registry({&png});
  // Starts non-null, so the null expected below must come from AnalyzeFile.
  const Restorer* chosen = &png;
  RestorationSummary summary;
  const RepairResult result = AnalyzeFile(files, registry, "big.bin", &chosen, &summary);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(chosen, nullptr);
  // The whole size, 262149, is reported although only 65536 bytes are read.
  EXPECT_EQ(result.inputSize, static_cast<std::int64_t>(4 * kRecognitionHead + 5));
  std::size_t read = 0;
  for (const auto& call : files.calls) {
    if (call.call == testing::Call::kRead) read += call.count;
  }
  EXPECT_EQ(read, kRecognitionHead);
  EXPECT_EQ(png.lastHeadSize, kRecognitionHead);
  EXPECT_EQ(png.restorations, 0);
}

// Above the size bound the restoration is not run: the copy is the plain
// repair's, with its reports, and the summary says why.
TEST(RestoreFileTest, AnInputAboveTheSizeBoundGetsThePlainRepairAndSaysWhy) {
  MemoryFileApi files;
  // Eight bytes with two CR LF pairs, the second preceded by another CR. The plain repair takes
  // one CR from each pair and leaves six bytes.
  const Bytes input = ToBytes("a\r\nb\r\r\nc");
  files.files["/in/a.bin"] = input;
  const DoublingRestorer restorer("dbl", "");
  // The limits are 0, 7 and 8. The bound is inclusive: 8 bytes under a limit of 8 are still
  // restored.
  for (const std::int64_t limit : {std::int64_t{0}, static_cast<std::int64_t>(input.size()) - 1,
                                   static_cast<std::int64_t>(input.size())}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    // Removes the copy of the previous round, which could otherwise pass for this one's.
    files.files.erase("/out/b.bin");
    restorer.restorations = 0;
    std::vector<Progress> reports;
    RestorationSummary summary;
    const RepairResult result = RestoreFile(
        files, restorer, "/in/a.bin", "/out/b.bin",
        [&](const Progress& p) { reports.push_back(p); }, &summary, {}, limit);
    ASSERT_TRUE(result.ok) << result.failure.error;
    const bool tooLarge = static_cast<std::int64_t>(input.size()) > limit;
    EXPECT_EQ(restorer.restorations, tooLarge ? 0 : 1);
    Bytes doubled;
    for (const std::uint8_t b : input) doubled.insert(doubled.end(), 2, b);
    EXPECT_EQ(files.files.at("/out/b.bin"), tooLarge ? ToBytes("a\nb\r\nc") : doubled);
    EXPECT_EQ(summary.fellBack, tooLarge);
    EXPECT_EQ(summary.fallbackCause, tooLarge ? FallbackCause::kTooLarge : FallbackCause::kNone);
    if (tooLarge) {
      EXPECT_EQ(summary.format, "dbl");
      EXPECT_EQ(summary.inputSize, static_cast<std::int64_t>(input.size()));
      EXPECT_EQ(summary.outputSize, 6);
      // The restorer made for the test counts no pairs, so these figures can only come from the
      // plain repair.
      EXPECT_EQ(summary.pairs, 2);
      EXPECT_EQ(summary.doubledRuns, 1);
      ASSERT_FALSE(reports.empty());
      EXPECT_EQ(reports.back().percent, 100);
    }
    EXPECT_EQ(files.OpenHandles(), 0u);
  }
}

// The input changed after it was opened and read: longer, shorter, another
// file under its name, or the same file written to. The job fails with the
// word for it and names no copy.
TEST(RestoreFileTest, AnInputThatChangesBeforeTheCopyIsNamedFailsTheJob) {
  const std::string input = "/in/a.bin";
  // Each row alters the file in memory in one way and gives the error expected for it.
  const struct {
    const char* name;
    std::function<void(MemoryFileApi&)> change;
    int error;
  } changes[] = {
      {"grows", [&](MemoryFileApi& m) { m.files[input].push_back('+'); }, kInputGrew},
      {"shrinks", [&](MemoryFileApi& m) { m.files[input].pop_back(); }, kInputShrank},
      {"is replaced",
       [&](MemoryFileApi& m) { m.attributes[input].inode = 777; }, kInputReplaced},
      {"is written to", [&](MemoryFileApi& m) { m.attributes[input].modified.seconds += 1; },
       kInputReplaced},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    MemoryFileApi memory;
    memory.files[input] = Bytes(70000, 'z');
    memory.files["/out/b.bin"] = ToBytes("old");
    // Set before the job starts, so that the later 777 is a change of inode.
    memory.attributes[input].inode = 5;
    // No fault is set; the wrapper serves only for its after hook, which lets the test act between
    // two calls of the job.
    FaultInjectingFileApi files(memory);
    bool changed = false;
    files.after = [&](const testing::OperationRecord& r) {
      // Acts once, after the first read; without the flag a job with several reads would see the
      // file altered again each time.
      if (r.operation == testing::Operation::kRead && !changed) {
        changed = true;
        change.change(memory);
      }
    };
    const DoublingRestorer restorer("dbl", "");
    const RepairResult result = RestoreFile(files, restorer, input, "/out/b.bin", nullptr, nullptr);
    // Without this, a hook that never ran would look like a job that missed the change.
    ASSERT_TRUE(changed);
    EXPECT_FALSE(result.ok);
    // The change counts as a failure to read the input, so the path named is the input's and not
    // the copy's.
    EXPECT_EQ(result.failure.operation, FileOperation::kReadInput);
    EXPECT_EQ(result.failure.path, input);
    EXPECT_EQ(result.failure.error, change.error);
    EXPECT_EQ(memory.files.at("/out/b.bin"), ToBytes("old"));
    EXPECT_EQ(memory.files.size(), 2u);
    EXPECT_EQ(memory.OpenHandles(), 0u);
  }
}

}  // namespace
}  // namespace quelvara
