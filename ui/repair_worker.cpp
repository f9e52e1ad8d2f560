#include "repair_worker.h"

#include <cerrno>
#include <utility>

#include <QFile>

#include "repair/files/cancellable_file_api.h"
#include "repair/files/output_path.h"
#include "repair/files/posix_file_api.h"
#include "repair/restoration/auto_repair.h"
#include "repair/restoration/restorer_registry.h"

quelvara::ProgressReport JobProgress::Phase(int start, int span) {
  return [this, start, span](const quelvara::Progress& progress) {
    Report(start + span * progress.percent / 100);
  };
}

void JobProgress::Report(int percent) {
  if (percent == last_) return;
  last_ = percent;
  post_(percent);
}

RepairOutcome RunRepairJob(quelvara::RepairState& state, quelvara::FileApi& files,
                           const std::string& inputPath,
                           const std::atomic<bool>& cancelled, JobProgress& progress,
                           const quelvara::RestorerRegistry& registry) {
  quelvara::CancellableFileApi cancellable(files, cancelled);

  RepairOutcome outcome;
  // The repair the input calls for: reading and analysis take the first
  // share of the bar, the writing the rest.
  const quelvara::AutoRepairResult automatic = quelvara::AutoRepairFile(
      state, cancellable, registry, inputPath,
      quelvara::MakeOutputPath(inputPath), progress.Phase(0, 100));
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
  if (quelvara::PutCrsBack(automatic)) outcome.crsPutBack = automatic.summary.crsPutBack;
  const quelvara::FallbackNotice notice = quelvara::NoticeOfFallback(automatic);
  outcome.fallbackCause = notice.cause;
  outcome.checksWeakened = notice.checksWeakened;
  outcome.cancelled = !outcome.result.ok && outcome.result.failure.error == ECANCELED &&
                      cancelled.load(std::memory_order_acquire);
  return outcome;
}

RepairWorker::RepairWorker(QObject* parent)
    : QObject(parent), state_(quelvara::NewRepairState()) {
  qRegisterMetaType<RepairOutcome>();
}

RepairWorker::~RepairWorker() {
  Cancel();
  Wait();
}

bool RepairWorker::Start(const QString& inputPath) {
  if (running_) return false;
  Wait();  // the thread of the last job, which has already ended or is ending
  running_ = true;
  cancelled_.store(false, std::memory_order_release);
  quelvara::FileApi& files = files_ != nullptr ? *files_ : quelvara::SystemFiles();
  const std::string path = QFile::encodeName(inputPath).toStdString();
  thread_ = std::thread([this, &files, path] {
    // Each value is queued to the window's thread; a worker destroyed with
    // events still queued drops them.
    JobProgress progress([this](int percent) {
      QMetaObject::invokeMethod(
          this, [this, percent] { emit progressChanged(percent); }, Qt::QueuedConnection);
    });
    const RepairOutcome outcome = RunRepairJob(*state_, files, path, cancelled_, progress);
    QMetaObject::invokeMethod(
        this, [this, outcome] { Deliver(outcome); }, Qt::QueuedConnection);
  });
  return true;
}

void RepairWorker::Wait() {
  if (thread_.joinable()) thread_.join();
}

void RepairWorker::Deliver(const RepairOutcome& outcome) {
  Wait();  // the thread has nothing left to do but end
  running_ = false;
  emit finished(outcome);
}
