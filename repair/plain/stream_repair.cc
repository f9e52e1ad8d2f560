/*
 * Drops each CR that stands right before an LF from a byte stream, block by block. The filter
 * carries one flag from block to block, so blocks must arrive in order and Finish must follow the
 * last one. RepairStream drives it in a loop of read, count, filter, write and report until a
 * short read. RepairStreamToFile puts that loop between creating the output and closing and
 * committing it, and returns at the first of these steps that fails.
 */
#include "repair/plain/stream_repair.h"

#include <cstring>
#include <vector>

#include "repair/files/safe_output.h"
#include "repair/plain/crlf.h"

namespace quelvara {
std::size_t CrLfFilter::Process(const std::uint8_t* in, std::size_t count,
                                std::uint8_t* out) {
  std::size_t o = 0;
  std::size_t i = 0;
  // An empty block must return before the held CR is looked at: there is no in[0] to read, and the
  // CR still waits for its next byte.
  if (count == 0) return 0;
  if (heldCr_) {
    heldCr_ = false;
    if (in[0] != kLF) out[o++] = kCR;  // not a pair: the held CR stays
  }
  // Copy runs up to each CR; a CR followed by an LF is dropped, one at the
  // end of the block is held.
  while (i < count) {
    const void* found = std::memchr(in + i, kCR, count - i);
    const std::size_t cr =
        found ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - in) : count;
    std::memcpy(out + o, in + i, cr - i);
    o += cr - i;
    if (cr == count) break;
    if (cr + 1 == count) {
      heldCr_ = true;
      break;
    }
    // The scan resumes at the very next byte, which may itself be a CR. In CR CR LF the first CR
    // is written, the second dropped and the LF copied by the next run, giving CR LF.
    if (in[cr + 1] != kLF) out[o++] = kCR;
    i = cr + 1;
  }
  return o;
}

std::size_t CrLfFilter::Finish(std::uint8_t* out) {
  if (!heldCr_) return 0;
  heldCr_ = false;
  out[0] = kCR;
  return 1;
}

StreamResult RepairStream(FileApi& files, FileHandle input, FileHandle output,
                          const std::string& outputName, DamageCounter* counter,
                          const ProgressReport& progress, std::int64_t inputSize) {
  StreamResult result;
  std::vector<std::uint8_t> in(kStreamBlock);
  std::vector<std::uint8_t> out(kStreamBlock + 1);
  CrLfFilter filter;
  auto fail = [&](FileOperation operation, int error) {
    result.ok = false;
    result.failure = {operation,
                      operation == FileOperation::kReadInput ? kStandardStream : outputName,
                      error};
    return result;
  };
  for (;;) {
    std::size_t delivered = 0;
    if (const int error = files.Read(input, in.data(), in.size(), &delivered)) {
      return fail(FileOperation::kReadInput, error);
    }
    // Added before the write, so after a failed write inputBytes includes the block that
    // outputBytes lacks.
    result.inputBytes += static_cast<std::int64_t>(delivered);
    if (counter) counter->Add(in.data(), delivered);
    // An input of exactly kStreamBlock bytes takes a second read, which delivers 0 and ends the
    // loop; a CR held from the first block is then written by Finish.
    const bool atEnd = delivered < in.size();  // short only at the end
    std::size_t n = filter.Process(in.data(), delivered, out.data());
    if (atEnd) n += filter.Finish(out.data() + n);
    if (n > 0) {
      if (const int error = files.Write(output, out.data(), n)) {
        return fail(FileOperation::kWriteStream, error);
      }
      result.outputBytes += static_cast<std::int64_t>(n);
    }
    if (progress) {
      progress(Progress{ProgressPhase::kWriting, result.inputBytes, inputSize,
                        PercentOf(result.inputBytes, inputSize)});
    }
    if (atEnd) break;
  }
  result.ok = true;
  return result;
}

StreamResult RepairStreamToFile(FileApi& files, FileHandle input, const std::string& outputPath,
                                DamageCounter* counter, const ProgressReport& progress,
                                const SafeOutputOptions& outputOptions, std::int64_t inputSize) {
  SafeOutput output(files, outputPath, outputOptions);
  auto fail = [&](FileOperation operation, int error) {
    StreamResult result;
    result.failure = {operation, outputPath, error};
    return result;
  };
  if (const int error = output.Create()) return fail(FileOperation::kCreateOutput, error);
  // A regular file on the input (standard input redirected from one) gives
  // the copy its permissions, and its times on request, as a file's job does.
  FileStatus inputStatus;
  // A failed Inspect does not fail the job: the repair goes on without copying attributes.
  if (files.Inspect(input, &inputStatus) == 0 && inputStatus.kind == FileKind::kRegular) {
    output.CopyAttributesFrom(input);
  }
  StreamResult result =
      RepairStream(files, input, output.handle(), outputPath, counter, progress, inputSize);
  if (!result.ok) return result;  // the output is abandoned
  // A failure from here on keeps the byte counts of the finished stream in the result.
  if (const int error = output.Close()) {
    result.ok = false;
    result.failure = {FileOperation::kCloseOutput, outputPath, error};
    return result;
  }
  if (const int error = output.Commit()) {
    result.ok = false;
    result.failure = {FileOperation::kReplaceOutput, outputPath, error};
  }
  return result;
}

}  // namespace quelvara
