#include "repair/plain/byte_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace quelvara {

void ResetReader(RepairState& state) {
  state.ReadData = state.ReadBuffer.data();
  state.ReadIndex = ReadChunkSize + 1;
  state.ReadOffset = 0;
  state.ReadError = 0;
}

void RefillReadBuffer(RepairState& state) {
  std::size_t delivered = 0;
  int error = 0;
  state.ReadData = state.ReadBuffer.data();
  if (state.Files->ViewsReads(state.InputHandle)) {
    const std::uint8_t* view = nullptr;
    error = state.Files->ReadView(state.InputHandle, ReadChunkSize, &view, &delivered);
    if (error == 0 && delivered == static_cast<std::size_t>(ReadChunkSize)) {
      state.ReadData = view;
    } else if (delivered > 0 && view != nullptr) {
      // The pass may look past what a short block delivered (it does not
      // write it): the bytes there are the buffer's, as after a short Read.
      std::memcpy(state.ReadBuffer.data(), view, delivered);
    }
  } else {
    error = state.Files->Read(state.InputHandle, state.ReadBuffer.data(), ReadChunkSize,
                              &delivered);
  }
  const std::int64_t needed =
      std::min<std::int64_t>(ReadChunkSize, state.InputSize - state.ReadOffset);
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
