#include "repair_worker.h"

#include <cerrno>
#include <utility>

#include <QFile>

#include "repair/cancellable_file_api.h"
#include "repair/output_path.h"
#include "repair/posix_file_api.h"

quelvara::ProgressReport JobProgress::Phase(int start, int span) {
  return [this, start, span](int percent) { Report(start + span * percent / 100); };
}

void JobProgress::Report(int percent) {
  if (percent == last_) return;
  last_ = percent;
  post_(percent);
}

RepairOutcome RunRepairJob(quelvara::RepairState& state, quelvara::FileApi& files,
                           const std::string& inputPath,
                           const std::atomic<bool>& cancelled, JobProgress& progress) {
  // Counting sits under the cancelling layer, so it sees only what the job
  // really read.
  quelvara::CountingFileApi counting(files);
  quelvara::CancellableFileApi cancellable(counting, cancelled);

  RepairOutcome outcome;
  // The bar's share of each phase. Today's repair is one pass over the
  // input and has the whole bar; a job that first analyses the input gives
  // that analysis the first share, as Phase(0, N), and the pass the rest.
  outcome.result = quelvara::RepairFile(state, cancellable, inputPath,
                                        quelvara::MakeOutputPath(inputPath), progress.Phase(0, 100));
  outcome.counts = counting.counts();
  outcome.cancelled = !outcome.result.ok && outcome.result.failure.error == ECANCELED &&
                      cancelled.load(std::memory_order_acquire);
  return outcome;
}

RepairWorker::RepairWorker(QObject* parent)
    : QObject(parent), state_(std::make_unique<quelvara::RepairState>()) {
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
