// The copy of a file as it is: its bytes, counts, reads and writes, and
// what every failure leaves.
#include "repair/plain/copy_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "repair/files/chunks.h"
#include "repair/testing/memory_file_api.h"

namespace quelvara {
namespace {

using testing::Bytes;
using testing::Call;
using testing::CallRecord;
using testing::MemoryFileApi;

const char kInput[] = "/d/in.bin";
const char kCopy[] = "/d/in-fix.bin";

// Line feeds fall on multiples of 7 and carriage returns on the other multiples of 11, so pairs
// occur: byte 55 is a CR and byte 56 an LF. The rest is i * 31 cut to a byte, so equal sizes give
// equal bytes.
Bytes Sample(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>(i % 7 == 0 ? '\n' : (i % 11 == 0 ? '\r' : i * 31));
  }
  return bytes;
}

TEST(CopyFileTest, CopiesEveryByteInReadSizedBlocksAndCountsThem) {
  // Nothing, one byte, exactly one block, and three blocks with a 17-byte tail, which makes four
  // writes.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1},
                                 static_cast<std::size_t>(ReadChunkSize),
                                 static_cast<std::size_t>(3 * ReadChunkSize + 17)}) {
    SCOPED_TRACE(size);
    const Bytes input = Sample(size);
    MemoryFileApi files;
    files.files[kInput] = input;
    std::vector<int> progress;
    const RepairResult result = CopyFile(files, kInput, kCopy, [&](const Progress& p) {
      progress.push_back(p.percent);
    });
    ASSERT_TRUE(result.ok);
    EXPECT_TRUE(files.files[kCopy] == input);
    EXPECT_EQ(result.inputSize, static_cast<std::int64_t>(size));
    EXPECT_EQ(result.outputSize, static_cast<std::int64_t>(size));
    // Counted here in a single Add, so equality also shows that cutting the input into blocks does
    // not change the counts.
    DamageCounter counter;
    counter.Add(input.data(), input.size());
    EXPECT_EQ(result.damage, counter.counts());
    // One write for each block read, each block a whole read but the last.
    std::vector<std::size_t> writes;
    for (std::size_t done = 0; done < size; done += ReadChunkSize) {
      writes.push_back(std::min<std::size_t>(ReadChunkSize, size - done));
    }
    EXPECT_EQ(files.WriteSizes(), writes);
    EXPECT_EQ(files.OpenHandles(), 0u);
    // An empty input never enters the copy loop, so nothing is reported and back() would have no
    // element to read.
    if (size > 0) {
      EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
      EXPECT_EQ(progress.back(), 100);
    }
  }
}

// Each call of the job failed in turn: the job fails, the input is as it
// was and nothing else is left, nothing open.
TEST(CopyFileTest, EachCallFailedInTurnLeavesOnlyTheInput) {
  const Bytes input = Sample(2 * ReadChunkSize + 5);
  std::size_t calls = 0;
  {
    // A run without failures first, to learn how many calls there are to fail.
    MemoryFileApi files;
    files.files[kInput] = input;
    ASSERT_TRUE(CopyFile(files, kInput, kCopy, nullptr).ok);
    calls = files.calls.size();
  }
  // Keeps the loop below from passing with next to nothing tried.
  ASSERT_GT(calls, 5u);
  for (std::size_t failing = 0; failing < calls; ++failing) {
    SCOPED_TRACE(failing);
    MemoryFileApi files;
    files.files[kInput] = input;
    std::size_t seen = 0;
    // Only the call numbered `failing` gets EIO; those before and after it go through, so the job
    // cleans up with calls that work.
    files.fail = [&](const CallRecord&) { return seen++ == failing ? EIO : 0; };
    const RepairResult result = CopyFile(files, kInput, kCopy, nullptr);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.failure.operation, FileOperation::kNone);
    // Checked before the lookup below, which would add a missing entry by itself.
    EXPECT_EQ(files.files.size(), 1u);
    EXPECT_TRUE(files.files[kInput] == input);
    EXPECT_EQ(files.OpenHandles(), 0u);
    EXPECT_EQ(files.UnnamedFiles(), 0u);
  }
}

TEST(CopyFileTest, CountsTurnedDownGiveNoCopy) {
  const Bytes input = Sample(5000);
  MemoryFileApi files;
  files.files[kInput] = input;
  DamageCounts seen;
  const RepairResult result = CopyFile(files, kInput, kCopy, nullptr, {},
                                       [&](const DamageCounts& counts) {
                                         // Kept for the check below that the whole input had been
                                         // counted when the copy was turned down.
                                         seen = counts;
                                         return false;
                                       });
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.failure.operation, FileOperation::kReadInput);
  EXPECT_EQ(result.failure.error, kInputReplaced);
  EXPECT_EQ(result.failure.path, kInput);
  EXPECT_EQ(seen.bytes, 5000);
  // count() looks without inserting, unlike the [] used to set the input.
  EXPECT_EQ(files.files.count(kCopy), 0u);
  EXPECT_EQ(files.OpenHandles(), 0u);
}

}  // namespace
}  // namespace quelvara
