/*
 * Refills the shared RepairState buffer block by block, recording a failure without stopping, so
 * bytes served after it may be stale.
 */
#include "repair/byte_reader.h"

#include <algorithm>
#include <cstddef>

namespace quelvara {

void ResetReader(RepairState& state) {
  // One past the last 1-based index, so the buffer counts as used up.
  state.ReadIndex = ReadChunkSize + 1;
  state.ReadOffset = 0;
  state.ReadError = 0;
}

void RefillReadBuffer(RepairState& state) {
  std::size_t delivered = 0;
  const int error = state.Files->Read(state.InputHandle, state.ReadBuffer.data(),
                                      ReadChunkSize, &delivered);
  // The final block may be short: with 10 bytes left, 10 suffice.
  const std::int64_t needed =
      std::min<std::int64_t>(ReadChunkSize, state.InputSize - state.ReadOffset);
  // A later refill must not replace the first failure.
  if (state.ReadError == 0) {
    if (error != 0) {
      state.ReadError = error;
    } else if (static_cast<std::int64_t>(delivered) < needed) {
      state.ReadError = kInputShrank;
    }
  }
  state.ReadOffset += ReadChunkSize;
  state.ReadIndex = 1;
}

}  // namespace quelvara
