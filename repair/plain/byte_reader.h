// Hands the repair pass the input one byte at a time while reading it from
// the file in blocks of ReadChunkSize bytes, one read call per block.
#ifndef QUELVARA_REPAIR_PLAIN_BYTE_READER_H_
#define QUELVARA_REPAIR_PLAIN_BYTE_READER_H_

#include <cstddef>
#include <cstdint>

#include "repair/plain/repair_state.h"

namespace quelvara {

// Starts a job's reading: the next ReadNextByte refills from the file's
// current position.
void ResetReader(RepairState& state);

// Refills the block from state.InputHandle with one read of ReadChunkSize
// bytes and points ReadIndex at its first byte. Where the file layer views
// reads, a whole block is used where the layer holds it; a short or failed
// read is copied into ReadBuffer as Read would have put it there. A refill that fails, or that
// delivers less of the block than state.InputSize says the file holds, is
// recorded in state.ReadError.
void RefillReadBuffer(RepairState& state);

// Returns the next byte of the input. The caller asks for no more than
// state.InputSize bytes, and checks state.ReadError before using them.
inline std::uint8_t ReadNextByte(RepairState& state) {
  if (state.ReadIndex > ReadChunkSize) RefillReadBuffer(state);
  return state.ReadData[static_cast<std::size_t>(state.ReadIndex++ - 1)];
}

// The bytes of the current block not yet handed out: `size` bytes from
// `data` on, the next of which is the one ReadNextByte would return.
struct BlockRest {
  const std::uint8_t* data;
  std::size_t size;
};

// Hands out what is left of the current block without taking any of it,
// refilling first when the block is used up, exactly as ReadNextByte would
// for its next byte: call it only when at least one more byte is needed.
// The rest is at least one byte; the block knows nothing of the file's end,
// so the caller bounds what it uses by state.InputSize.
inline BlockRest PeekBlockRest(RepairState& state) {
  if (state.ReadIndex > ReadChunkSize) RefillReadBuffer(state);
  const auto index = static_cast<std::size_t>(state.ReadIndex - 1);
  return {state.ReadData + index, ReadChunkSize - index};
}

// Takes the first `count` bytes of the rest PeekBlockRest handed out.
inline void TakeBytes(RepairState& state, std::size_t count) {
  state.ReadIndex += static_cast<std::int32_t>(count);
}

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_PLAIN_BYTE_READER_H_
