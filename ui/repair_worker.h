// Runs repair jobs for the window on a thread of their own, so the window
// keeps answering (it can be moved, redrawn and closed) while a job runs.
// Progress and the outcome reach the window as signals on its own thread.
#ifndef QUELVARA_UI_REPAIR_WORKER_H_
#define QUELVARA_UI_REPAIR_WORKER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <QMetaType>
#include <QObject>
#include <QString>

#include "repair/files/file_api.h"
#include "repair/plain/damage_check.h"
#include "repair/plain/progress.h"
#include "repair/plain/repair_job.h"
#include "repair/restoration/auto_repair.h"
#include "repair/restoration/restorer_registry.h"

// How a job went, as the window tells it.
struct RepairOutcome {
  quelvara::RepairResult result;
  // The job was stopped by Cancel() before it could finish; it failed, left
  // no copy and kept any earlier one.
  bool cancelled = false;
  // What the input's bytes showed, counted as the job read them.
  quelvara::DamageCounts counts;
  // How many parts of the copy the repair had to guess rather than decide
  // (audio frames, tags, pictures, stretches without a stream). The plain
  // repair decides everything, so it is 0 for it.
  std::int64_t guessedParts = 0;
  // The copy holds the same bytes as the input (a restoration that found
  // nothing to take out): no CR of the original is missing from it.
  bool copyEqualsInput = false;
  // The CRs of CR LF pairs the copy kept (a restoration's genuine CRs): of
  // an input that did not look damaged, the copy lacks counts.crLf minus
  // these.
  std::int64_t crsGivenBack = 0;
  // The plain repair took out CRs that nothing showed the damage had added
  // (quelvara::PossibleCrLoss): the CRs at stake, why the plain repair ran
  // (kUndecided: its format's walk found CRs it would give back, but nothing
  // showed which conversion damaged the input; kUnrecognised, kTooLarge,
  // kOutOfMemory), and whether the statistics show that the conversion left
  // existing CR LF pairs alone.
  std::int64_t crsMaybeLost = 0;
  quelvara::PlainReason lossReason = quelvara::PlainReason::kUndecided;
  bool lossByStatistics = false;
  // The CRs a restoration put back where the input had lost them.
  std::int64_t crsPutBack = 0;
  // A bound the walk of the format ran into, and checks it ran without
  // (quelvara::NoticeOfFallback).
  quelvara::FallbackCause fallbackCause = quelvara::FallbackCause::kNone;
  bool checksWeakened = false;
};
Q_DECLARE_METATYPE(RepairOutcome)

// The bar's range, 0 to 100, over the whole of one job. Each phase of the
// job gets a share of the range; its own reports (0 to 100 of the phase) are
// placed in that share, and a value is passed on only when it differs from
// the last one passed on, so that however often the engine reports, the
// window hears of each value once.
class JobProgress {
 public:
  explicit JobProgress(std::function<void(int percent)> post) : post_(std::move(post)) {}

  // The report of a phase that covers the bar from `start` to `start + span`.
  quelvara::ProgressReport Phase(int start, int span);

  // Passes `percent` of the whole job on, unless it was the last value.
  void Report(int percent);

 private:
  std::function<void(int)> post_;
  int last_ = -1;
};

// The job itself: the automatic repair of `inputPath` through `files`, with
// the formats of `registry`, and how it went. Reads and writes stop with
// ECANCELED once `cancelled` is set, and the job then ends within one
// chunk. This is the one place the window calls the engine.
RepairOutcome RunRepairJob(quelvara::RepairState& state, quelvara::FileApi& files,
                           const std::string& inputPath,
                           const std::atomic<bool>& cancelled, JobProgress& progress,
                           const quelvara::RestorerRegistry& registry = quelvara::Restorers());

class RepairWorker : public QObject {
  Q_OBJECT

 public:
  explicit RepairWorker(QObject* parent = nullptr);
  // Cancels a running job and waits for it to end.
  ~RepairWorker() override;

  // The file layer the jobs go through: the real file system unless a test
  // sets another. Not to be changed while a job runs.
  void SetFiles(quelvara::FileApi* files) { files_ = files; }

  // Starts a job on `inputPath` and returns at once. False, and nothing
  // started, when a job is already running.
  bool Start(const QString& inputPath);

  // True from Start() until the job's outcome has been delivered.
  bool IsRunning() const { return running_; }

  // Asks the running job to stop: it ends within one chunk, as a failed
  // job, and its outcome says it was cancelled.
  void Cancel() { cancelled_.store(true, std::memory_order_release); }

  // Blocks until the job's thread has ended. The outcome is still delivered
  // by finished() once the event loop runs.
  void Wait();

 signals:
  // The whole job's progress, 0 to 100, sent only when it changes.
  void progressChanged(int percent);
  // The job has ended: sent once per Start(), on the thread the worker
  // belongs to (the window's).
  void finished(const RepairOutcome& outcome);

 private:
  void Deliver(const RepairOutcome& outcome);

  quelvara::FileApi* files_ = nullptr;
  std::shared_ptr<quelvara::RepairState> state_;
  std::atomic<bool> cancelled_ = false;
  bool running_ = false;
  std::thread thread_;
};

#endif  // QUELVARA_UI_REPAIR_WORKER_H_
