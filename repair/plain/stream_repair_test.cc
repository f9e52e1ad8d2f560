#include "repair/plain/stream_repair.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>

#include "repair/testing/memory_file_api.h"
#include "repair/testing/reference_model.h"

namespace quelvara {
namespace {

using testing::Bytes;
using testing::ToBytes;
using testing::Call;
using testing::CallRecord;
using testing::MemoryFileApi;


// Runs the filter over `input` cut at the given positions.
Bytes FilterInPieces(const Bytes& input, const std::vector<std::size_t>& cuts) {
  CrLfFilter filter;
  Bytes out;
  std::size_t from = 0;
  auto feed = [&](std::size_t to) {
    Bytes piece(to - from + 1);
    piece.resize(filter.Process(input.data() + from, to - from, piece.data()));
    out.insert(out.end(), piece.begin(), piece.end());
    from = to;
  };
  for (std::size_t cut : cuts) feed(cut);
  feed(input.size());
  std::uint8_t last = 0;
  if (filter.Finish(&last) == 1) out.push_back(last);
  return out;
}

TEST(CrLfFilterTest, PairsAcrossBlockBoundaries) {
  const struct {
    std::string input;
    std::vector<std::size_t> cuts;
    std::string output;
  } cases[] = {
      {"\r\n", {1}, "\n"},            // the pair split between two blocks
      {"\r\n", {0, 1, 1, 2}, "\n"},   // and with empty blocks around it
      {"a\r", {}, "a\r"},             // a CR at the very end is kept
      {"a\r", {2}, "a\r"},
      {"\r\rx", {1, 2}, "\r\rx"},     // held CRs that are no pair
      {"\r\r\n", {1}, "\r\n"},        // only the last CR of a run goes
      {"\r\r\n", {2}, "\r\n"},
      {"\r\n\r\n", {1, 3}, "\n\n"},
      {"\n\r", {1}, "\n\r"},
      {"\r", {0}, "\r"},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    EXPECT_EQ(FilterInPieces(ToBytes(c.input), c.cuts), ToBytes(c.output));
  }
}

TEST(CrLfFilterTest, RandomInputsCutAnywhereMatchTheRepairJob) {
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    Bytes input(random() % 500);
    for (auto& b : input) {
      const unsigned r = random() % 5;
      b = r < 2 ? 0x0D : (r < 4 ? 0x0A : static_cast<std::uint8_t>(random()));
    }
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at < input.size(); at += random() % 7) cuts.push_back(at);
    SCOPED_TRACE(round);
    EXPECT_EQ(FilterInPieces(input, cuts), testing::ReferenceRepair(input).output);
  }
}

struct StreamRun {
  StreamResult result;
  Bytes output;
};

StreamRun RepairInMemory(MemoryFileApi& files, const Bytes& input,
                         DamageCounter* counter = nullptr) {
  files.files["/in"] = input;
  FileHandle in = kNoFile, out = kNoFile;
  std::string outPath;
  EXPECT_EQ(files.OpenForReading("/in", &in), 0);
  EXPECT_EQ(files.CreateTemporary("/", "out", &outPath, &out), 0);
  StreamRun run;
  run.result = RepairStream(files, in, out, kStandardStream, counter);
  files.Close(in);
  files.Close(out);
  run.output = files.files[outPath];
  return run;
}

TEST(RepairStreamTest, BlocksOfTheFileLayerAreJoinedWithoutLosingAPair) {
  std::mt19937 random(5);
  // Sizes around whole blocks, with a pair on the first block boundary and a
  // CR as the very last byte.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kStreamBlock - 1, kStreamBlock,
                           kStreamBlock + 1, 3 * kStreamBlock + 17}) {
    Bytes input(size);
    for (auto& b : input) {
      const unsigned r = random() % 8;
      b = r == 0 ? 0x0D : (r == 1 ? 0x0A : static_cast<std::uint8_t>(random()));
    }
    if (size > kStreamBlock) {
      input[kStreamBlock - 1] = 0x0D;
      input[kStreamBlock] = 0x0A;
    }
    if (size > 0) input.back() = 0x0D;
    MemoryFileApi files;
    DamageCounter counter;
    const StreamRun run = RepairInMemory(files, input, &counter);
    SCOPED_TRACE(size);
    ASSERT_TRUE(run.result.ok);
    EXPECT_EQ(run.output, testing::ReferenceRepair(input).output);
    EXPECT_EQ(run.result.inputBytes, static_cast<std::int64_t>(size));
    EXPECT_EQ(run.result.outputBytes, static_cast<std::int64_t>(run.output.size()));
    EXPECT_EQ(counter.counts().bytes, static_cast<std::int64_t>(size));
    // Constant memory: every read asks for one block, never more.
    for (std::size_t asked : files.ReadSizes()) EXPECT_EQ(asked, kStreamBlock);
    for (std::size_t written : files.WriteSizes()) EXPECT_LE(written, kStreamBlock + 1);
  }
}

TEST(RepairStreamTest, ReadAndWriteErrorsStopTheStream) {
  for (const Call failing : {Call::kRead, Call::kWrite}) {
    MemoryFileApi files;
    int calls = 0;
    files.fail = [&](const CallRecord& call) {
      return call.call == failing && ++calls == 2 ? (failing == Call::kRead ? EIO : EPIPE) : 0;
    };
    const StreamRun run = RepairInMemory(files, Bytes(3 * kStreamBlock, 'a'));
    SCOPED_TRACE(static_cast<int>(failing));
    EXPECT_FALSE(run.result.ok);
    if (failing == Call::kRead) {
      EXPECT_EQ(run.result.failure.operation, FileOperation::kReadInput);
      EXPECT_EQ(run.result.failure.error, EIO);
      EXPECT_EQ(run.output.size(), kStreamBlock);  // the block read before
    } else {
      EXPECT_EQ(run.result.failure.operation, FileOperation::kWriteStream);
      EXPECT_EQ(run.result.failure.error, EPIPE);
      EXPECT_EQ(files.ReadSizes().size(), 2u);  // no reading on after the failure
    }
  }
}

// -o with standard input: the copy goes to a file through a temporary
// beside it, and a failure names the file and leaves an earlier one alone.
TEST(RepairStreamToFileTest, TheCopyTakesItsNameOnlyOnceComplete) {
  const Bytes input = ToBytes(std::string(3 * kStreamBlock, 'a') + "x\r\ny\r\r\n");
  const Bytes expected = ToBytes(std::string(3 * kStreamBlock, 'a') + "x\ny\r\n");
  const struct {
    Call failing;  // the call that fails, its nth time, with `error` (0: none fails)
    int nth;
    int error;
    FileOperation operation;
    std::string path;
  } cases[] = {
      {Call::kRead, 0, 0, FileOperation::kNone, ""},
      {Call::kCreateTemporary, 1, EACCES, FileOperation::kCreateOutput, "/o/copia.bin"},
      {Call::kWrite, 2, ENOSPC, FileOperation::kWriteStream, "/o/copia.bin"},
      {Call::kRead, 2, EIO, FileOperation::kReadInput, kStandardStream},
      {Call::kClose, 1, EIO, FileOperation::kCloseOutput, "/o/copia.bin"},
      {Call::kRename, 1, EXDEV, FileOperation::kReplaceOutput, "/o/copia.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.failing));
    MemoryFileApi files;
    files.files["/in"] = input;
    files.files["/o/copia.bin"] = ToBytes("abans");
    FileHandle in = kNoFile;
    ASSERT_EQ(files.OpenForReading("/in", &in), 0);
    int seen = 0;
    files.fail = [&](const CallRecord& call) {
      return call.call == c.failing && ++seen == c.nth ? c.error : 0;
    };
    DamageCounter counter;
    const StreamResult result = RepairStreamToFile(files, in, "/o/copia.bin", &counter);
    files.Close(in);
    EXPECT_EQ(result.ok, c.error == 0);
    EXPECT_EQ(result.failure.operation, c.operation);
    EXPECT_EQ(result.failure.path, c.path);
    EXPECT_EQ(result.failure.error, c.error);
    EXPECT_EQ(files.files.at("/o/copia.bin"), c.error == 0 ? expected : ToBytes("abans"));
    EXPECT_EQ(files.files.size(), 2u);  // no temporary file left
    EXPECT_EQ(files.OpenHandles(), 0u);
  }
}

// Each block's report: the input taken so far, of the size the caller gave,
// and its percentage; without a size, no percentage.
TEST(RepairStreamTest, ReportsTheInputTakenAfterEachBlock) {
  const Bytes input = ToBytes(std::string(2 * kStreamBlock + 100, 'a') + "x\r\n");
  const auto size = static_cast<std::int64_t>(input.size());
  const auto block = static_cast<std::int64_t>(kStreamBlock);
  const struct {
    std::int64_t given;
    std::vector<int> percents;
  } cases[] = {
      {size, {static_cast<int>(block * 100 / size), static_cast<int>(2 * block * 100 / size), 100}},
      {-1, {-1, -1, -1}},
      {2 * block, {50, 100, 100}},  // a stream longer than said stays at 100
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    MemoryFileApi files;
    files.files["/in"] = input;
    FileHandle in = kNoFile, out = kNoFile;
    std::string outPath;
    ASSERT_EQ(files.OpenForReading("/in", &in), 0);
    ASSERT_EQ(files.CreateTemporary("/", "out", &outPath, &out), 0);
    std::vector<Progress> reports;
    const StreamResult result =
        RepairStream(files, in, out, kStandardStream, nullptr,
                     [&](const Progress& p) { reports.push_back(p); }, c.given);
    ASSERT_TRUE(result.ok);
    ASSERT_EQ(reports.size(), 3u);
    const std::int64_t done[] = {block, 2 * block, size};
    for (std::size_t i = 0; i < reports.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(reports[i].phase, ProgressPhase::kWriting);
      EXPECT_EQ(reports[i].done, done[i]);
      EXPECT_EQ(reports[i].total, c.given);
      EXPECT_EQ(reports[i].percent, c.percents[i]);
    }
  }
}

}  // namespace
}  // namespace quelvara
