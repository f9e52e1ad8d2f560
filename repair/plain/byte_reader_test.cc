/*
 * Checks that the byte reader serves a file in order, one block per read call, and records failed
 * or short reads in the state. The fixture opens an in-memory file and resets the reader; the
 * tests then take bytes singly or through a peeked block and compare the logged read sizes with
 * the refills expected. Faults come from hooks on the file layer, set after opening and before the
 * first refill.
 */
#include "repair/plain/byte_reader.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "repair/testing/memory_file_api.h"

namespace quelvara {
namespace {

using testing::Bytes;
using testing::MemoryFileApi;

class ByteReaderTest : public ::testing::Test {
 protected:
  // ResetReader leaves ReadIndex past the block, so nothing is read until the first byte is asked
  // for. InputSize must be set by then, as the refill uses it to tell a short block from the
  // file's end.
  void Open(const Bytes& content) {
    files.files["/f"] = content;
    state.Files = &files;
    ASSERT_EQ(files.OpenForReading("/f", &state.InputHandle), 0);
    ResetReader(state);
    state.InputSize = static_cast<std::int64_t>(content.size());
  }
  MemoryFileApi files;
  RepairState state;
};

TEST_F(ByteReaderTest, ReturnsTheFileInOrderAcrossRefills) {
  Bytes content(3 * ReadChunkSize + 5);
  // The i / 251 term shifts the pattern from block to block: bytes 32760 apart differ by 74 or 75
  // modulo 256, so a block served twice or skipped would show.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  Open(content);
  for (std::size_t i = 0; i < content.size(); ++i) {
    ASSERT_EQ(ReadNextByte(state), content[i]) << "byte " << i;
    // Byte 32760 still comes from the first block; 32761 needs the second.
    if (i + 1 == ReadChunkSize) {
      EXPECT_EQ(files.ReadSizes().size(), 1u);
    }
    if (i == ReadChunkSize) {
      EXPECT_EQ(files.ReadSizes().size(), 2u);
    }
  }
  // The last refill also asks for a whole block, though only 5 bytes are left; getting 5 is no
  // error because no more are needed.
  EXPECT_EQ(files.ReadSizes(), std::vector<std::size_t>(4, ReadChunkSize));
  EXPECT_EQ(state.ReadError, 0);
}

TEST_F(ByteReaderTest, ShortFileIsReadWithOneRefill) {
  Open(Bytes{1, 2, 3});
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(ReadNextByte(state), i);
  EXPECT_EQ(files.ReadSizes(), std::vector<std::size_t>{ReadChunkSize});
  EXPECT_EQ(state.ReadError, 0);
}

TEST_F(ByteReaderTest, FirstCallOfAJobRefillsEvenWithBytesLeft) {
  Open(Bytes(100, 'a'));
  EXPECT_EQ(ReadNextByte(state), 'a');
  files.Close(state.InputHandle);
  files.files["/g"] = Bytes(100, 'b');
  ASSERT_EQ(files.OpenForReading("/g", &state.InputHandle), 0);
  // The old block still holds 99 unread 'a' bytes; without the reset the next call would return
  // one of them instead of reading the new file.
  ResetReader(state);
  state.InputSize = 100;
  EXPECT_EQ(ReadNextByte(state), 'b');
  EXPECT_EQ(files.ReadSizes().size(), 2u);
}

TEST_F(ByteReaderTest, RecordsTheFirstReadError) {
  Open(Bytes(10, 'a'));
  files.fail = [](const testing::CallRecord& call) {
    return call.call == testing::Call::kRead ? EIO : 0;
  };
  ReadNextByte(state);
  EXPECT_EQ(state.ReadError, EIO);
}

TEST_F(ByteReaderTest, ABlockDeliveredShortIsAnErrorOnlyWhereBytesAreStillNeeded) {
  Open(Bytes(2 * ReadChunkSize + 10, 'a'));
  std::size_t reads = 0;
  // The second read gives 32759 bytes where 32760 are needed, since 32770 of the file's bytes
  // remain. The error is recorded at the refill, so it shows with the block's first byte although
  // that byte did arrive.
  files.limitRead = [&](std::size_t n) { return ++reads == 2 ? n - 1 : n; };
  for (int i = 0; i < ReadChunkSize; ++i) ReadNextByte(state);
  EXPECT_EQ(state.ReadError, 0);
  ReadNextByte(state);  // second block: one byte short of what the file holds
  EXPECT_EQ(state.ReadError, kInputShrank);
}


// PeekBlockRest and TakeBytes hand out the same bytes as ReadNextByte, from
// the same refills, and mix with it freely.
TEST_F(ByteReaderTest, BlockRestHandsOutTheBlockTheByteReaderWouldServe) {
  Bytes content(2 * ReadChunkSize + 7);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 13 + i / 509);
  Open(content);
  // The first peek of a job refills, and shows the whole block.
  BlockRest rest = PeekBlockRest(state);
  EXPECT_EQ(files.ReadSizes().size(), 1u);
  ASSERT_EQ(rest.size, static_cast<std::size_t>(ReadChunkSize));
  EXPECT_TRUE(std::equal(rest.data, rest.data + rest.size, content.begin()));
  // Peeking again takes nothing.
  EXPECT_EQ(PeekBlockRest(state).data, rest.data);
  TakeBytes(state, 100);
  EXPECT_EQ(ReadNextByte(state), content[100]);
  rest = PeekBlockRest(state);
  ASSERT_EQ(rest.size, static_cast<std::size_t>(ReadChunkSize - 101));
  EXPECT_EQ(rest.data[0], content[101]);
  // Taking the rest of the block does not refill; the next peek does.
  TakeBytes(state, rest.size);
  EXPECT_EQ(files.ReadSizes().size(), 1u);
  rest = PeekBlockRest(state);
  EXPECT_EQ(files.ReadSizes().size(), 2u);
  ASSERT_EQ(rest.size, static_cast<std::size_t>(ReadChunkSize));
  EXPECT_TRUE(std::equal(rest.data, rest.data + rest.size, content.begin() + ReadChunkSize));
  // Leaves one byte in the second block, so the next call is served without a refill and the one
  // after it needs the third.
  TakeBytes(state, ReadChunkSize - 1);
  EXPECT_EQ(ReadNextByte(state), content[2 * ReadChunkSize - 1]);
  EXPECT_EQ(files.ReadSizes().size(), 2u);
  EXPECT_EQ(ReadNextByte(state), content[2 * ReadChunkSize]);
  EXPECT_EQ(files.ReadSizes().size(), 3u);
  EXPECT_EQ(state.ReadError, 0);
}

TEST_F(ByteReaderTest, BlockRestRecordsAShortBlockLikeTheByteReader) {
  Open(Bytes(ReadChunkSize + 10, 'a'));
  // Only the final block, with 10 bytes left, is cut: 9 arrive, one fewer than InputSize calls
  // for.
  files.limitRead = [](std::size_t n) { return n < ReadChunkSize ? n - 1 : n; };
  TakeBytes(state, PeekBlockRest(state).size);
  EXPECT_EQ(state.ReadError, 0);
  PeekBlockRest(state);  // second block: one byte short of what the file holds
  EXPECT_EQ(state.ReadError, kInputShrank);
}

}  // namespace
}  // namespace quelvara
