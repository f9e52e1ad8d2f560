#include "repair/restoration/copy_to_stream.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "repair/files/chunks.h"
#include "repair/plain/copy_job.h"
#include "repair/plain/crlf.h"
#include "repair/plain/job_files.h"
#include "repair/restoration/auto_choice.h"

namespace quelvara {
namespace {

// The open input, closed on every way out.
class Input {
 public:
  Input(FileApi& files, const std::string& path) : files_(files), path_(path) {}
  ~Input() {
    if (handle_ != kNoFile) files_.Close(handle_);
  }
  // Opens and measures the input; false with the failure in `result`.
  bool Open(StreamResult& result) {
    if (const int error = files_.OpenForReading(path_, &handle_)) {
      handle_ = kNoFile;
      return Fail(result, FileOperation::kOpenInput, error);
    }
    if (const int error = files_.Measure(handle_, &size_)) {
      return Fail(result, FileOperation::kMeasureInput, error);
    }
    return true;
  }
  // Closes it; false with the failure in `result`.
  bool Close(StreamResult& result) {
    const int error = files_.Close(handle_);
    handle_ = kNoFile;
    return error == 0 || Fail(result, FileOperation::kCloseInput, error);
  }
  bool Fail(StreamResult& result, FileOperation operation, int error) {
    result.ok = false;
    result.failure = {operation, path_, error};
    return false;
  }
  // Measures it again: false, with the failure in `result`, when it no
  // longer has the size it was opened with.
  bool CheckSize(StreamResult& result) {
    const int error = CheckInputSize(files_, handle_, size_);
    if (error == 0) return true;
    return Fail(result, error > 0 ? FileOperation::kMeasureInput : FileOperation::kReadInput,
                error);
  }
  FileHandle handle() const { return handle_; }
  std::int64_t size() const { return size_; }

 private:
  FileApi& files_;
  std::string path_;
  FileHandle handle_ = kNoFile;
  std::int64_t size_ = 0;
};

// Copies the file at `inputPath` as it is onto `output`, counting it in
// `counter`; fails with kInputReplaced where `keep` turns the counts down.
StreamResult CopyFileToStream(FileApi& files, const std::string& inputPath, FileHandle output,
                              const std::string& outputName, const ProgressReport& progress,
                              DamageCounter& counter, const CopyCheck& keep) {
  StreamResult result;
  Input input(files, inputPath);
  if (!input.Open(result)) return result;
  const CopyFailure failure = CopyBytes(
      files, input.handle(), input.size(),
      [&](const std::uint8_t* data, std::size_t count) {
        const int error = files.Write(output, data, count);
        if (error == 0) result.outputBytes += static_cast<std::int64_t>(count);
        return error;
      },
      counter, progress);
  result.inputBytes = counter.counts().bytes;
  if (failure.operation == FileOperation::kWriteOutput) {
    result.failure = {FileOperation::kWriteStream, outputName, failure.error};
    return result;
  }
  if (failure.operation != FileOperation::kNone) {
    input.Fail(result, failure.operation, failure.error);
    return result;
  }
  if (!input.CheckSize(result)) return result;
  if (!keep(counter.counts())) {
    input.Fail(result, FileOperation::kReadInput, kInputReplaced);
    return result;
  }
  result.ok = true;
  input.Close(result);
  return result;
}

}  // namespace

StreamResult RepairFileToStream(FileApi& files, const std::string& inputPath, FileHandle output,
                                const std::string& outputName, const ProgressReport& progress,
                                DamageCounter* counter) {
  StreamResult result;
  Input input(files, inputPath);
  if (!input.Open(result)) return result;
  result = RepairStream(files, input.handle(), output, outputName, counter, progress, input.size());
  if (!result.ok) {
    // The reads are of the file, not of standard input.
    if (result.failure.operation == FileOperation::kReadInput) result.failure.path = inputPath;
    return result;
  }
  // The stream reads to the file's end: bytes added or cut during the job
  // show in what it read, and in the file's size now.
  if (result.inputBytes != input.size()) {
    input.Fail(result, FileOperation::kReadInput,
               result.inputBytes > input.size() ? kInputGrew : kInputShrank);
    return result;
  }
  if (!input.CheckSize(result)) return result;
  input.Close(result);
  return result;
}

StreamResult RestoreFileToStream(FileApi& files, const Restorer& restorer,
                                 const std::string& inputPath, FileHandle output,
                                 const std::string& outputName, RestorationSummary* summary,
                                 const ProgressReport& progress) {
  StreamResult result;
  Input input(files, inputPath);
  if (!input.Open(result)) return result;
  std::vector<std::uint8_t> damaged;
  if (const int error = ReadInputBytes(
          files, input.handle(), static_cast<std::size_t>(input.size()), &damaged,
          [&](std::size_t have) {
            if (!progress) return;
            const auto done = static_cast<std::int64_t>(have);
            progress(Progress{ProgressPhase::kReading, done, input.size(),
                              PercentOf(done, input.size())});
          })) {
    input.Fail(result, FileOperation::kReadInput, error);
    return result;
  }
  // Nothing is written unless what was read is the whole file as it is now.
  if (!input.CheckSize(result)) return result;
  result.ok = true;
  if (!input.Close(result)) return result;
  result.inputBytes = static_cast<std::int64_t>(damaged.size());
  RestorationSummary local;
  const std::vector<std::uint8_t> restored = restorer.Restore(damaged, summary ? summary : &local);
  damaged = std::vector<std::uint8_t>();  // freed, not only emptied
  if (const int error = WriteInChunks(files, output, restored.data(), restored.size(),
                                      [&](std::size_t written) {
                                        result.outputBytes = static_cast<std::int64_t>(written);
                                      })) {
    result.ok = false;
    result.failure = {FileOperation::kWriteStream, outputName, error};
  }
  return result;
}

AutoRepairResult AutoRepairFileToStream(FileApi& files, const RestorerRegistry& registry,
                                        const std::string& inputPath, FileHandle output,
                                        const std::string& outputName,
                                        const ProgressReport& progress,
                                        const AutoRepairOptions& options) {
  AutoRepairResult out;
  out.result.inputPath = inputPath;
  out.result.outputPath = outputName;

  // The plain repair streamed, on the bar from `start` on.
  const auto streamPlain = [&](PlainReason reason, int start, bool counted) {
    out.choice = AutoChoice::kPlain;
    out.reason = reason;
    DamageCounter counter;
    const StreamResult streamed = RepairFileToStream(files, inputPath, output, outputName,
                                                     ShareOfBar(progress, start, 100), &counter);
    out.result.ok = streamed.ok;
    out.result.failure = streamed.failure;
    out.result.outputSize = streamed.outputBytes;
    if (!counted) out.counts = counter.counts();
    out.result.damage = counter.counts();
    out.copyEqualsInput = out.result.ok && out.counts.crLf == 0;
    return out;
  };

  AutoChoiceMade made = ChooseAutoRepair(files, registry, inputPath, progress, options, out);
  if (made.failed) return out;
  if (!made.read && made.asIs != AsIs::kNo) {
    // An input no format recognises that comes back as it is. What a
    // stream was given cannot be taken back: where the head does not
    // decide, the whole input is counted first, in a reading of its own.
    ProgressReport copying = ShareOfBar(progress, made.plainStart, 100);
    CopyCheck keep = [](const DamageCounts& counts) {
      return JudgeDamage(counts) == DamageVerdict::kNotDamaged;
    };
    if (made.asIs == AsIs::kIfUndamaged) {
      const CheckResult check = CheckFile(files, inputPath, ShareOfBar(progress, 0, 50));
      if (!check.ok) {
        out.result.failure = check.failure;
        return out;
      }
      if (!KeptAsIs(check.counts, out.spread)) {
        return streamPlain(out.reason, 50, false);
      }
      copying = ShareOfBar(progress, 50, 100);
      keep = [seen = check.counts](const DamageCounts& counts) { return counts == seen; };
    }
    out.choice = AutoChoice::kPlain;
    DamageCounter counter;
    const StreamResult copied =
        CopyFileToStream(files, inputPath, output, outputName, copying, counter, keep);
    out.result.ok = copied.ok;
    out.result.failure = copied.failure;
    out.result.outputSize = copied.outputBytes;
    out.counts = counter.counts();
    out.result.damage = out.counts;
    out.copyEqualsInput = copied.ok;
    return out;
  }
  // Not read whole: streamed from the file.
  if (!made.read) return streamPlain(out.reason, made.plainStart, made.counted);
  out.result.damage = out.counts;
  const int share = made.share;
  // The copy held in memory: the restoration's, or the plain repair of the
  // bytes already read.
  std::vector<std::uint8_t> copy;
  if (made.restoration) {
    out.choice = AutoChoice::kRestoration;
    copy = std::move(made.restored);
  } else {
    // A file with no pair was not restored, and its analysis is reported
    // here.
    if (out.reason == PlainReason::kNoPairs && progress) {
      progress(Progress{ProgressPhase::kAnalysing, out.result.inputSize, out.result.inputSize,
                        share});
    }
    out.choice = AutoChoice::kPlain;
    made.restored = std::vector<std::uint8_t>();
    made.equalsInput = out.counts.crLf == 0;
    try {
      copy.reserve(made.damaged.size() - static_cast<std::size_t>(out.counts.crLf));
      AppendWithoutPairCrs(made.damaged, 0, made.damaged.size(), copy);
    } catch (const std::bad_alloc&) {
      made = {};
      copy = std::vector<std::uint8_t>();
      return streamPlain(PlainReason::kOutOfMemory, share, true);
    }
  }
  made.damaged = std::vector<std::uint8_t>();  // freed, not only emptied
  const auto total = static_cast<std::int64_t>(copy.size());
  if (const int error = WriteInChunks(
          files, output, copy.data(), copy.size(), [&](std::size_t written) {
            out.result.outputSize = static_cast<std::int64_t>(written);
            if (progress && total > 0) {
              progress(Progress{ProgressPhase::kWriting, out.result.outputSize, total,
                                share + static_cast<int>(out.result.outputSize *
                                                         (100 - share) / total)});
            }
          })) {
    out.result.failure = {FileOperation::kWriteStream, outputName, error};
    return out;
  }
  out.result.ok = true;
  out.copyEqualsInput = made.equalsInput;
  return out;
}

}  // namespace quelvara
