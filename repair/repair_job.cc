#include "repair/repair_job.h"

#include <utility>

#include "repair/byte_reader.h"
#include "repair/output_path.h"
#include "repair/posix_file_api.h"
#include "repair/safe_output.h"

namespace quelvara {
namespace {

constexpr std::uint8_t kCR = 0x0D;
constexpr std::uint8_t kLF = 0x0A;

// Every byte the pass has taken so far must have come from the file: a read
// error, or a read that delivered less than the file was measured to hold,
// stops the job before the bytes it did not deliver can be written.
int CheckReads(const RepairState& state) { return state.ReadError; }

struct PassFailure {
  FileOperation operation = FileOperation::kNone;
  int error = 0;
};

// Copies the input to the output without the CR of each CR LF pair, in
// chunks of at most WriteChunkLimit bytes, reporting after each chunk, and
// ends with a one-byte write of the last byte.
PassFailure RunPass(RepairState& s, SafeOutput& output, const ProgressReport& report,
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
        s.HeldByte = kLF;
        if (s.InputPosition == s.InputSize) break;  // the LF stays held
        s.CurrentByte = ReadNextByte(s);
        ++s.InputPosition;
      }
      s.WriteBuffer[static_cast<std::size_t>(k++)] = s.HeldByte;
      s.HeldByte = s.CurrentByte;
    }
    if (const int error = CheckReads(s)) return {FileOperation::kReadInput, error};
    if (const int error = output.Write(s.WriteBuffer.data(), static_cast<std::size_t>(k))) {
      return {FileOperation::kWriteOutput, error};
    }
    *written += k;
    if (report) report(static_cast<int>(s.InputPosition * 100 / s.InputSize));
  }

  if (const int error = CheckReads(s)) return {FileOperation::kReadInput, error};
  if (const int error = output.Write(&s.HeldByte, 1)) {
    return {FileOperation::kWriteOutput, error};
  }
  *written += 1;
  return {};
}

}  // namespace

RepairResult RepairFile(RepairState& state, FileApi& files, const std::string& inputPath,
                        const ProgressReport& report) {
  RepairResult result;
  result.inputPath = inputPath;
  result.outputPath = MakeOutputPath(inputPath);
  auto fail = [&](FileOperation operation, const std::string& path, int error) {
    result.ok = false;
    result.operation = operation;
    result.path = path;
    result.error = error;
    return result;
  };

  state.Files = &files;
  ResetReader(state);
  state.OutputHandle = kNoFile;
  state.InputPosition = 0;
  if (const int error = files.OpenForReading(inputPath, &state.InputHandle)) {
    state.InputHandle = kNoFile;
    return fail(FileOperation::kOpenInput, inputPath, error);
  }
  auto closeInput = [&] {
    const int error = files.Close(state.InputHandle);
    state.InputHandle = kNoFile;
    return error;
  };

  SafeOutput output(files, result.outputPath);
  if (const int error = output.Create()) {
    closeInput();
    return fail(FileOperation::kCreateOutput, result.outputPath, error);
  }
  state.OutputHandle = output.handle();

  auto abandon = [&](FileOperation operation, const std::string& path, int error) {
    output.Abandon();
    state.OutputHandle = kNoFile;
    if (state.InputHandle != kNoFile) closeInput();
    return fail(operation, path, error);
  };

  if (const int error = files.Measure(state.InputHandle, &state.InputSize)) {
    return abandon(FileOperation::kMeasureInput, inputPath, error);
  }
  result.inputSize = state.InputSize;

  const PassFailure pass = RunPass(state, output, report, &result.outputSize);
  if (pass.error != 0) {
    const bool reading = pass.operation == FileOperation::kReadInput;
    return abandon(pass.operation, reading ? inputPath : result.outputPath, pass.error);
  }

  state.OutputHandle = kNoFile;
  if (const int error = output.Close()) {
    return abandon(FileOperation::kCloseOutput, result.outputPath, error);
  }
  if (const int error = closeInput()) {
    return abandon(FileOperation::kCloseInput, inputPath, error);
  }
  if (const int error = output.Commit()) {
    return fail(FileOperation::kReplaceOutput, result.outputPath, error);
  }
  result.ok = true;
  return result;
}

RepairResult RepairFile(const std::string& inputPath, const ProgressReport& report) {
  static RepairState state;
  return RepairFile(state, SystemFiles(), inputPath, report);
}

}  // namespace quelvara
