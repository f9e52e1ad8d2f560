// The repair engine's state: one RepairState serves one job at a time and is
// reused by the next. Its buffers are never cleared; every job sets the
// fields it relies on before using them.
#ifndef QUELVARA_REPAIR_PLAIN_REPAIR_STATE_H_
#define QUELVARA_REPAIR_PLAIN_REPAIR_STATE_H_

#include <array>
#include <cstdint>

#include "repair/files/chunks.h"
#include "repair/files/file_api.h"

namespace quelvara {

struct RepairState {
  // Reader fields. ReadIndex is 1-based: 1..ReadChunkSize points into
  // the current block, anything above means the block is used up. The block
  // is ReadData: ReadBuffer, or the file layer's own memory where it lends
  // a whole block without a copy (see FileApi::ReadView).
  FileApi* Files = nullptr;
  FileHandle InputHandle = kNoFile;
  std::array<std::uint8_t, ReadChunkSize> ReadBuffer{};
  const std::uint8_t* ReadData = ReadBuffer.data();
  std::int32_t ReadIndex = ReadChunkSize + 1;

  // The input offset the next refill reads from, and the first read error of
  // the job (0 while there is none). A refill that delivers fewer bytes than
  // the job still needs from its block is an error too (kInputShrank). The
  // pass checks ReadError before each write, so bytes the file did not
  // deliver never reach the output.
  std::int64_t ReadOffset = 0;
  int ReadError = 0;

  // Job fields. A chunk is put together in WriteBuffer, or in the space the
  // file layer lends for it (see FileApi::WriteSpace).
  FileHandle OutputHandle = kNoFile;
  std::array<std::uint8_t, ReadChunkSize> WriteBuffer{};
  std::uint8_t CurrentByte = 0;
  std::uint8_t HeldByte = 0;
  std::int64_t InputSize = 0;
  std::int64_t InputPosition = 0;
};

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_PLAIN_REPAIR_STATE_H_
