/*
 * Drops the CR of each CR LF pair by holding one byte back: a byte goes into the write buffer only
 * once the byte after it is known. Chunks of up to WriteChunkLimit bytes go to the output, and the
 * byte still held at the end follows in a write of its own.
 */
#include "repair/testing/byte_pass.h"

#include <cstddef>

#include "repair/plain/byte_reader.h"
#include "repair/plain/crlf.h"

namespace quelvara::testing {
PassFailure RunBytePass(RepairState& s, SafeOutput& output, const ProgressReport& report,
                        std::int64_t* written) {
  *written = 0;
  if (s.InputSize == 0) return {};

  s.HeldByte = ReadNextByte(s);
  s.InputPosition = 1;
  while (s.InputPosition < s.InputSize) {
    int k = 0;
    while (s.InputPosition < s.InputSize && k < WriteChunkLimit) {
      s.CurrentByte = ReadNextByte(s);
      ++s.InputPosition;
      if (s.CurrentByte == kLF && s.HeldByte == kCR) {
        // The LF takes the held CR's place, so A CR LF B comes out as A LF B, and CR CR LF as CR
        // LF.
        s.HeldByte = kLF;
        if (s.InputPosition == s.InputSize) break;  // the LF stays held
        s.CurrentByte = ReadNextByte(s);
        ++s.InputPosition;
      }
      s.WriteBuffer[static_cast<std::size_t>(k++)] = s.HeldByte;
      s.HeldByte = s.CurrentByte;
    }
    // Every byte taken so far must have come from the file.
    if (s.ReadError != 0) return {FileOperation::kReadInput, "", s.ReadError};
    // k is 0 when the input is just CR LF; the empty write is still made.
    if (const int error = output.Write(s.WriteBuffer.data(), static_cast<std::size_t>(k))) {
      return {FileOperation::kWriteOutput, "", error};
    }
    *written += k;
    if (report) {
      report(Progress{ProgressPhase::kWriting, s.InputPosition, s.InputSize,
                      static_cast<int>(s.InputPosition * 100 / s.InputSize)});
    }
  }

  if (s.ReadError != 0) return {FileOperation::kReadInput, "", s.ReadError};
  if (const int error = output.Write(&s.HeldByte, 1)) {
    return {FileOperation::kWriteOutput, "", error};
  }
  *written += 1;
  return {};
}

}  // namespace quelvara::testing
