/*
 * Checks the chunked write and read loops against an in-memory file system that records the size
 * of every call. Tables of sizes around the chunk limits give the expected calls and progress
 * reports, and the bytes that arrive are compared with a generated pattern. A failure injected
 * into one write shows where the loop stops.
 */
#include "repair/files/chunks.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "repair/testing/memory_file_api.h"

namespace quelvara {
namespace {

using testing::Bytes;
using testing::Call;
using testing::CallRecord;
using testing::MemoryFileApi;

// The `i / 251` term shifts the pattern as it goes, since `i * 7` alone repeats every 256 bytes:
// byte 0 is 0, but byte 256 is 1. A chunk stored at the wrong offset is thus more likely to show.
Bytes Numbered(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

struct ChunkCase {
  std::size_t size;
  // Sizes of the expected write calls, in order; empty for size 0, where the loop makes no call.
  std::vector<std::size_t> writes;
};

TEST(WriteInChunksTest, WritesWholeChunksAndAShorterLastOneReportingAfterEach) {
  const std::size_t limit = WriteChunkLimit;
  const ChunkCase cases[] = {
      {0, {}},
      {1, {1}},
      {limit - 1, {limit - 1}},
      {limit, {limit}},
      {limit + 1, {limit, 1}},
      {3 * limit + 5, {limit, limit, limit, 5}},
  };
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE(c.size);
    MemoryFileApi files;
    std::string path;
    FileHandle handle = kNoFile;
    ASSERT_EQ(files.CreateTemporary("/m", "copia", &path, &handle), 0);
    const Bytes bytes = Numbered(c.size);
    std::vector<std::size_t> reports;
    EXPECT_EQ(WriteInChunks(files, handle, bytes.data(), bytes.size(),
                            [&](std::size_t written) { reports.push_back(written); }),
              0);
    EXPECT_EQ(files.WriteSizes(), c.writes);
    std::vector<std::size_t> expected;
    std::size_t sum = 0;
    // Reports are running totals, not chunk sizes: for 3 * limit + 5 they are 32757, 65514, 98271
    // and 98276.
    for (const std::size_t write : c.writes) expected.push_back(sum += write);
    EXPECT_EQ(reports, expected);
    ASSERT_NE(files.Contents(handle), nullptr);
    EXPECT_TRUE(*files.Contents(handle) == bytes);
  }
}

TEST(WriteInChunksTest, StopsAtTheFirstFailedWriteWithoutReportingIt) {
  MemoryFileApi files;
  std::string path;
  FileHandle handle = kNoFile;
  ASSERT_EQ(files.CreateTemporary("/m", "copia", &path, &handle), 0);
  int writes = 0;
  files.fail = [&](const CallRecord& record) {
    // `&&` short-circuits, so only writes are counted, and the third one fails with ENOSPC.
    return record.call == Call::kWrite && ++writes == 3 ? ENOSPC : 0;
  };
  const Bytes bytes = Numbered(5 * WriteChunkLimit);
  std::vector<std::size_t> reports;
  EXPECT_EQ(WriteInChunks(files, handle, bytes.data(), bytes.size(),
                          [&](std::size_t written) { reports.push_back(written); }),
            ENOSPC);
  EXPECT_EQ(writes, 3);  // nothing is written after the failure
  // The failed third write was counted above but brings no report, so the totals stop at two
  // chunks, 65514 bytes.
  EXPECT_EQ(reports, (std::vector<std::size_t>{std::size_t(WriteChunkLimit),
                                               std::size_t(2 * WriteChunkLimit)}));
  ASSERT_NE(files.Contents(handle), nullptr);
  EXPECT_EQ(files.Contents(handle)->size(), std::size_t(2 * WriteChunkLimit));
}

// Leaves `afterChunk` at its null default; calling an empty std::function would throw, so the loop
// has to test it first.
TEST(WriteInChunksTest, NeedsNoReport) {
  MemoryFileApi files;
  std::string path;
  FileHandle handle = kNoFile;
  ASSERT_EQ(files.CreateTemporary("/m", "copia", &path, &handle), 0);
  const Bytes bytes = Numbered(WriteChunkLimit + 2);
  EXPECT_EQ(WriteInChunks(files, handle, bytes.data(), bytes.size()), 0);
  EXPECT_EQ(files.WriteSizes(), (std::vector<std::size_t>{std::size_t(WriteChunkLimit), 2}));
}

TEST(ReadInputBytesTest, ReadsInBlocksAndTellsAFileThatEndsTooSoon) {
  const std::size_t block = ReadChunkSize;
  const struct {
    std::size_t stored;  // the bytes the file holds
    std::size_t asked;   // the bytes the caller wants
    int error;
    // Sizes requested, not delivered; `chunks` holds the running totals of what arrived.
    std::vector<std::size_t> reads;
    std::vector<std::size_t> chunks;
  } cases[] = {
      {0, 0, 0, {}, {}},
      {5, 5, 0, {5}, {5}},
      {2 * block + 3, 2 * block + 3, 0, {block, block, 3}, {block, 2 * block, 2 * block + 3}},
      {2 * block, block + 1, 0, {block, 1}, {block, block + 1}},  // only what was asked
      {block + 2, block + 10, kInputShrank, {block, 10, 8}, {block, block + 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    MemoryFileApi files;
    files.files["/m/a"] = Numbered(c.stored);
    FileHandle handle = kNoFile;
    ASSERT_EQ(files.OpenForReading("/m/a", &handle), 0);
    Bytes bytes;
    std::vector<std::size_t> chunks;
    EXPECT_EQ(ReadInputBytes(files, handle, c.asked, &bytes,
                             [&](std::size_t have) { chunks.push_back(have); }),
              c.error);
    EXPECT_EQ(files.ReadSizes(), c.reads);
    EXPECT_EQ(chunks, c.chunks);
    // After an error the buffer still has the full asked size, with bytes that never came from the
    // file, so only successful reads are compared.
    if (c.error == 0) {
      const Bytes stored = Numbered(c.stored);
      EXPECT_TRUE(bytes == Bytes(stored.begin(), stored.begin() + static_cast<long>(c.asked)));
    }
  }
}

}  // namespace
}  // namespace quelvara
