/*
 * Repairs or analyses an MP3 held whole in memory. Both file functions open, measure and read the
 * input, then pass its bytes through RepairMp3Bytes, where RestoreMp3 does the restoring and
 * Describe flattens its findings into the command line's summary. Repairing then writes the bytes
 * to a SafeOutput and commits it only once both files have closed without error; analysing stops
 * at the sizes and the summary. Errors come back in the RepairResult, with the operation and the
 * path concerned.
 */
#include "repair/mp3/mp3_repair.h"

#include <algorithm>

#include "repair/mp3/mp3_restoration.h"
#include "repair/output_path.h"
#include "repair/posix_file_api.h"
#include "repair/safe_output.h"

namespace quelvara {
namespace {

// The MP3 summary the command line prints, from the restoration's.
void Describe(const RestorationSummary& r, const mp3::Mp3Details& d, Mp3RepairSummary& s) {
  // Starts from a blank summary, so nothing from an earlier call shows through.
  s = Mp3RepairSummary{};
  s.inputSize = r.inputSize;
  s.pairs = r.pairs;
  s.doubledRuns = r.doubledRuns;
  // When the damage is unknown, doubled runs count as doubling only if no CR was restored: 3 runs
  // and 0 CRs give true, 3 runs and 1 CR give false.
  s.doublingDetected = r.damage == DamageKind::kDoubled ||
                       (r.damage == DamageKind::kUnknown && r.crsRestored == 0 && r.doubledRuns > 0);
  s.plainSize = r.plainSize;
  s.outputSize = r.outputSize;
  s.crsRestored = r.crsRestored;
  s.mpegStream = r.recognised && r.audioFrames.count > 0;
  s.frames = r.audioFrames.count;
  s.framesWithPairs = d.framesWithPairs;
  s.framesCertain = r.audioFrames.certain;
  s.framesGuessed = r.audioFrames.guessed;
  s.framesSettledByStructure = d.framesSettledByStructure;
  s.framesSettledByMusicCrc = d.framesSettledByMusicCrc;
  s.guessedFrameOffsets = d.guessedFrameOffsets;
  s.id3v2Tags = d.id3v2Tags;
  s.xingFrame = d.xingFrame;
  s.lameTag = d.lameTag;
  s.musicCrcMatches = d.musicCrcMatches;
  s.id3v1Tag = d.id3v1Tag;
  s.apeTag = d.apeTag;
  s.tagsGuessed = d.tagsGuessed;
  s.bytesOutsideStream = d.bytesOutsideStream;
  s.resyncs = d.resyncs;
  s.restoration = r;
}

}  // namespace

std::vector<std::uint8_t> RepairMp3Bytes(const std::vector<std::uint8_t>& damaged,
                                         Mp3RepairSummary* summary) {
  return RepairMp3Bytes(damaged, Mp3RestoreHooks{}, nullptr, summary);
}

std::vector<std::uint8_t> RepairMp3Bytes(const std::vector<std::uint8_t>& damaged,
                                         const Mp3RestoreHooks& hooks,
                                         RestorationSummary* restoration,
                                         Mp3RepairSummary* summary) {
  // Collected in locals because either out pointer may be null.
  RestorationSummary r;
  mp3::Mp3Details d;
  std::vector<std::uint8_t> out = RestoreMp3(damaged, hooks, &r, &d);
  if (summary) Describe(r, d, *summary);
  if (restoration) *restoration = r;
  return out;
}

namespace {

struct Loaded {
  RepairResult result;
  std::vector<std::uint8_t> bytes;
  FileHandle handle = kNoFile;
};

// Works on a copy of the result, so the paths and sizes gathered so far stay in what the caller
// gets.
RepairResult Failure(RepairResult result, FileOperation operation, const std::string& path,
                     int error) {
  result.ok = false;
  result.operation = operation;
  result.path = path;
  result.error = error;
  return result;
}

// Reads the open input whole; returns 0 or an error code.
int ReadAll(FileApi& files, FileHandle handle, std::int64_t size, std::vector<std::uint8_t>* bytes) {
  // A size of 0 skips the loop and succeeds with an empty vector.
  bytes->assign(static_cast<std::size_t>(size), 0);
  std::size_t have = 0;
  while (have < bytes->size()) {
    const std::size_t want = std::min<std::size_t>(ReadChunkSize, bytes->size() - have);
    std::size_t delivered = 0;
    if (const int error = files.Read(handle, bytes->data() + have, want, &delivered)) return error;
    // Nothing delivered before the measured size is reached means the file got shorter; going on
    // would loop forever.
    if (delivered == 0) return kInputShrank;
    // Capped at what was asked for, so `have` cannot run past the buffer.
    have += std::min(delivered, want);
  }
  return 0;
}

}  // namespace

RepairResult RepairMp3File(FileApi& files, const std::string& inputPath,
                           const ProgressReport& report, Mp3RepairSummary* summary) {
  RepairResult result;
  result.inputPath = inputPath;
  result.outputPath = MakeOutputPath(inputPath);
  FileHandle input = kNoFile;
  if (const int error = files.OpenForReading(inputPath, &input)) {
    return Failure(result, FileOperation::kOpenInput, inputPath, error);
  }
  SafeOutput output(files, result.outputPath);
  // Created before the input is read, so an output that cannot be made fails before the
  // restoration is done.
  if (const int error = output.Create()) {
    files.Close(input);
    return Failure(result, FileOperation::kCreateOutput, result.outputPath, error);
  }
  // Captures by reference: it sees the sizes as they stand at the failure, and whether `input`
  // still needs closing.
  auto abandon = [&](FileOperation operation, const std::string& path, int error) {
    output.Abandon();
    if (input != kNoFile) files.Close(input);
    return Failure(result, operation, path, error);
  };
  std::int64_t size = 0;
  if (const int error = files.Measure(input, &size)) {
    return abandon(FileOperation::kMeasureInput, inputPath, error);
  }
  result.inputSize = size;
  std::vector<std::uint8_t> damaged;
  if (const int error = ReadAll(files, input, size, &damaged)) {
    return abandon(FileOperation::kReadInput, inputPath, error);
  }
  // Fills *summary before the first write, so a later write error leaves it filled, while a
  // failure to open, measure or read leaves it untouched.
  const std::vector<std::uint8_t> repaired = RepairMp3Bytes(damaged, summary);
  std::size_t written = 0;
  // An empty repair writes and reports nothing, which also keeps the percentage from dividing by
  // zero; the output is still closed and committed.
  while (written < repaired.size()) {
    const std::size_t count =
        std::min<std::size_t>(WriteChunkLimit, repaired.size() - written);
    if (const int error = output.Write(repaired.data() + written, count)) {
      return abandon(FileOperation::kWriteOutput, result.outputPath, error);
    }
    written += count;
    result.outputSize = static_cast<std::int64_t>(written);
    if (report) {
      // Multiplied in 64 bits, since 30,000,000 bytes times 100 no longer fits a 32-bit int.
      // Progress covers the writing alone, and the last chunk gives exactly 100.
      report(static_cast<int>(static_cast<std::int64_t>(written) * 100 /
                              static_cast<std::int64_t>(repaired.size())));
    }
  }
  if (const int error = output.Close()) {
    return abandon(FileOperation::kCloseOutput, result.outputPath, error);
  }
  // Cleared before closing, so that abandon does not close the handle again if Close fails.
  const FileHandle closing = input;
  input = kNoFile;
  if (const int error = files.Close(closing)) {
    return abandon(FileOperation::kCloseInput, inputPath, error);
  }
  // Both handles are closed by now, so this failure skips abandon; the result still holds the full
  // output size.
  if (const int error = output.Commit()) {
    return Failure(result, FileOperation::kReplaceOutput, result.outputPath, error);
  }
  result.ok = true;
  return result;
}

RepairResult RepairMp3File(const std::string& inputPath, const ProgressReport& report,
                           Mp3RepairSummary* summary) {
  return RepairMp3File(SystemFiles(), inputPath, report, summary);
}

RepairResult AnalyzeMp3File(const std::string& inputPath, Mp3RepairSummary* summary) {
  return AnalyzeMp3File(SystemFiles(), inputPath, summary);
}

// Creates no output: outputPath and outputSize tell where a repair would go and how large it would
// be.
RepairResult AnalyzeMp3File(FileApi& files, const std::string& inputPath,
                            Mp3RepairSummary* summary) {
  RepairResult result;
  result.inputPath = inputPath;
  result.outputPath = MakeOutputPath(inputPath);
  FileHandle input = kNoFile;
  if (const int error = files.OpenForReading(inputPath, &input)) {
    return Failure(result, FileOperation::kOpenInput, inputPath, error);
  }
  std::int64_t size = 0;
  if (const int error = files.Measure(input, &size)) {
    files.Close(input);
    return Failure(result, FileOperation::kMeasureInput, inputPath, error);
  }
  result.inputSize = size;
  std::vector<std::uint8_t> damaged;
  if (const int error = ReadAll(files, input, size, &damaged)) {
    files.Close(input);
    return Failure(result, FileOperation::kReadInput, inputPath, error);
  }
  // The bytes are all in memory, so the input is released before the restoration starts.
  if (const int error = files.Close(input)) {
    return Failure(result, FileOperation::kCloseInput, inputPath, error);
  }
  // Takes the summary's place when the caller passes null.
  Mp3RepairSummary local;
  Mp3RepairSummary& s = summary ? *summary : local;
  const std::vector<std::uint8_t> repaired = RepairMp3Bytes(damaged, &s);
  result.outputSize = static_cast<std::int64_t>(repaired.size());
  result.ok = true;
  return result;
}

}  // namespace quelvara
