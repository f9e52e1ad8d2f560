#include "repair_worker.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <QFile>

#include "repair/files/cancellable_file_api.h"
#include "repair/files/output_claims.h"
#include "repair/files/output_path.h"
#include "repair/files/posix_file_api.h"
#include "repair/restoration/auto_repair.h"
#include "repair/restoration/restore_control.h"
#include "repair/restoration/restorer_registry.h"

quelvara::ProgressReport JobProgress::Phase(int start, int span) {
  return [this, start, span](const quelvara::Progress& progress) {
    Report(start + span * progress.percent / 100);
  };
}

void JobProgress::SetFile(std::int64_t before, std::int64_t weight, std::int64_t total) {
  before_ = before;
  weight_ = weight;
  total_ = total;
}

void JobProgress::Report(int percent) {
  // The file's part of the run so far; a run of one file has it all, and
  // the percentage passes through unchanged.
  const int run = total_ > 0 ? static_cast<int>((before_ * 100 + weight_ * percent) / total_)
                             : percent;
  if (run == last_) return;
  last_ = run;
  post_(run);
}

namespace {

// What a run says of a file whose copy it did not make.
std::string DescribeClash(quelvara::OutputClaims::Clash clash, const std::string& input,
                          const std::string& copy, const std::string& other) {
  const std::string start = "No es repara «" + input + "»: la còpia «" + copy + "» ";
  if (clash == quelvara::OutputClaims::Clash::kInput) {
    return start + "substituiria l'arxiu «" + other + "», que també es repara";
  }
  return start + "substituiria la còpia de «" + other + "», feta en aquesta mateixa reparació";
}

}  // namespace

RepairOutcome RunRepairJob(quelvara::RepairState& state, quelvara::FileApi& files,
                           const std::string& inputPath,
                           const std::atomic<bool>& cancelled, JobProgress& progress,
                           const quelvara::RestorerRegistry& registry) {
  quelvara::CancellableFileApi cancellable(files, cancelled);
  const std::string outputPath = quelvara::MakeOutputPath(inputPath);

  RepairOutcome outcome;
  // The reading takes the first half of the analysis share (reported by the
  // engine), the format's walk the second half, the writing the rest.
  quelvara::AutoRepairOptions options;
  options.analysisShare = kAnalysisShare;
  constexpr int kWalkStart = kAnalysisShare / 2;
  const quelvara::RestoreControlScope control({
      [&progress](std::int64_t done, std::int64_t total) {
        if (total <= 0) return;
        done = std::clamp<std::int64_t>(done, 0, total);
        progress.Report(kWalkStart +
                        static_cast<int>((kAnalysisShare - kWalkStart) * done / total));
      },
      [&cancelled] { return cancelled.load(std::memory_order_acquire); },
  });
  quelvara::AutoRepairResult automatic;
  try {
    automatic = quelvara::AutoRepairFile(state, cancellable, registry, inputPath, outputPath,
                                         progress.Phase(0, 100), {}, options);
  } catch (const quelvara::RestoreCancelled&) {
    // Stopped in the middle of the walk, before anything was written.
    outcome.result.inputPath = inputPath;
    outcome.result.outputPath = outputPath;
    outcome.result.failure = {quelvara::FileOperation::kReadInput, inputPath, ECANCELED};
    outcome.cancelled = true;
    return outcome;
  }
  outcome.result = automatic.result;
  outcome.counts = automatic.counts;
  outcome.copyEqualsInput = automatic.copyEqualsInput;
  if (automatic.choice == quelvara::AutoChoice::kRestoration) {
    const quelvara::RestorationSummary& s = automatic.summary;
    outcome.guessedParts = s.Guessed();
    outcome.crsGivenBack = s.crsRestored;
  }
  const quelvara::PossibleLoss loss = quelvara::PossibleCrLoss(automatic);
  outcome.crsMaybeLost = loss.crs;
  if (loss.crs > 0) outcome.lossReason = loss.reason;
  outcome.lossByStatistics = loss.byStatistics;
  outcome.lossStructureLost = loss.structureLost;
  if (quelvara::PutCrsBack(automatic)) outcome.crsPutBack = automatic.summary.crsPutBack;
  const quelvara::FallbackNotice notice = quelvara::NoticeOfFallback(automatic);
  outcome.fallbackCause = notice.cause;
  outcome.checksWeakened = notice.checksWeakened;
  outcome.cancelled = !outcome.result.ok && outcome.result.failure.error == ECANCELED &&
                      cancelled.load(std::memory_order_acquire);
  return outcome;
}

RunOutcome RunRepairSet(quelvara::RepairState& state, quelvara::FileApi& files,
                        const std::vector<std::string>& inputPaths,
                        const std::atomic<bool>& cancelled, JobProgress& progress,
                        const quelvara::RestorerRegistry& registry) {
  // In a run of several files each weighs its size, and one more so that
  // an empty file also moves the bar; what cannot be measured now weighs
  // that one. A run of one file has the whole bar.
  const bool several = inputPaths.size() > 1;
  std::vector<std::int64_t> weights;
  std::int64_t total = 0;
  for (const std::string& path : inputPaths) {
    std::int64_t size = 0;
    quelvara::FileHandle handle = quelvara::kNoFile;
    if (several && files.OpenForReading(path, &handle) == 0) {
      if (files.Measure(handle, &size) != 0) size = 0;
      files.Close(handle);
    }
    weights.push_back(std::max<std::int64_t>(size, 0) + 1);
    total += weights.back();
  }
  quelvara::OutputClaims claims(files);
  if (several) {
    for (const std::string& path : inputPaths) claims.AddInput(path);
  }

  RunOutcome run;
  std::int64_t before = 0;
  for (std::size_t i = 0; i < inputPaths.size(); ++i) {
    if (cancelled.load(std::memory_order_acquire)) {
      run.cancelled = true;
      break;
    }
    const std::string& input = inputPaths[i];
    progress.SetFile(before, weights[i], total);
    const std::string copy = quelvara::MakeOutputPath(input);
    RepairOutcome outcome;
    if (const quelvara::OutputClaims::Clash clash =
            several ? claims.Claim(input, copy) : quelvara::OutputClaims::Clash::kNone;
        clash != quelvara::OutputClaims::Clash::kNone) {
      outcome.result.inputPath = input;
      outcome.result.outputPath = copy;
      outcome.refusal = DescribeClash(clash, input, copy, claims.clashingWith());
    } else {
      outcome = RunRepairJob(state, files, input, cancelled, progress, registry);
    }
    run.files.push_back(std::move(outcome));
    if (run.files.back().cancelled) {
      run.cancelled = true;
      break;
    }
    // The run is past this file, whatever its job reported.
    if (several) progress.Report(100);
    before += weights[i];
  }
  return run;
}

RepairWorker::RepairWorker(QObject* parent)
    : QObject(parent), state_(quelvara::NewRepairState()) {
  qRegisterMetaType<RepairOutcome>();
  qRegisterMetaType<RunOutcome>();
}

RepairWorker::~RepairWorker() {
  Cancel();
  Wait();
}

bool RepairWorker::Start(const QString& inputPath) { return Start(QStringList{inputPath}); }

bool RepairWorker::Start(const QStringList& inputPaths) {
  if (running_ || inputPaths.isEmpty()) return false;
  Wait();  // the thread of the last run, which has already ended or is ending
  running_ = true;
  cancelled_.store(false, std::memory_order_release);
  quelvara::FileApi& files = files_ != nullptr ? *files_ : quelvara::SystemFiles();
  const quelvara::RestorerRegistry& registry =
      registry_ != nullptr ? *registry_ : quelvara::Restorers();
  std::vector<std::string> paths;
  for (const QString& path : inputPaths) paths.push_back(QFile::encodeName(path).toStdString());
  thread_ = std::thread([this, &files, &registry, paths = std::move(paths)] {
    // Each value is queued to the window's thread; a worker destroyed with
    // events still queued drops them.
    JobProgress progress([this](int percent) {
      QMetaObject::invokeMethod(
          this, [this, percent] { emit progressChanged(percent); }, Qt::QueuedConnection);
    });
    const RunOutcome run = RunRepairSet(*state_, files, paths, cancelled_, progress, registry);
    QMetaObject::invokeMethod(
        this, [this, run] { Deliver(run); }, Qt::QueuedConnection);
  });
  return true;
}

void RepairWorker::Wait() {
  if (thread_.joinable()) thread_.join();
}

void RepairWorker::Deliver(const RunOutcome& run) {
  Wait();  // the thread has nothing left to do but end
  running_ = false;
  for (const RepairOutcome& outcome : run.files) emit finished(outcome);
  emit runFinished(run);
}
