// Hands the repair pass the input one byte at a time while reading it from
// the file in blocks of ReadChunkSize bytes, one read call per block.
#ifndef QUELVARA_REPAIR_BYTE_READER_H_
#define QUELVARA_REPAIR_BYTE_READER_H_

#include <cstdint>

#include "repair/repair_state.h"

namespace quelvara {

// Starts a job's reading: the next ReadNextByte refills from the file's
// current position.
void ResetReader(RepairState& state);

// Refills the buffer from state.InputHandle with one read of ReadChunkSize
// bytes and points ReadIndex at its first byte. A refill that fails, or that
// delivers less of the block than state.InputSize says the file holds, is
// recorded in state.ReadError.
void RefillReadBuffer(RepairState& state);

// Returns the next byte of the input. The caller asks for no more than
// state.InputSize bytes, and checks state.ReadError before using them.
inline std::uint8_t ReadNextByte(RepairState& state) {
  if (state.ReadIndex > ReadChunkSize) RefillReadBuffer(state);
  return state.ReadBuffer[static_cast<std::size_t>(state.ReadIndex++ - 1)];
}

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_BYTE_READER_H_
