// Runs repair jobs for the window on a thread of their own, so the window
// keeps answering (it can be moved, redrawn and closed) while a job runs.
// A run is one file or several, repaired one after the other on one bar.
// Progress and the outcomes reach the window as signals on its own thread.
#ifndef QUELVARA_UI_REPAIR_WORKER_H_
#define QUELVARA_UI_REPAIR_WORKER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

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
  // kOutOfMemory; kSameBytes: the walk kept no CR but guessed some of its
  // choices, or could not follow the format's structure, lossStructureLost),
  // and whether the statistics show that the conversion left existing CR LF
  // pairs alone.
  std::int64_t crsMaybeLost = 0;
  quelvara::PlainReason lossReason = quelvara::PlainReason::kUndecided;
  bool lossByStatistics = false;
  bool lossStructureLost = false;
  // In a run of several files: the copy was not made because it would have
  // replaced one of the run's inputs or an earlier input's copy; a Catalan
  // sentence that says so (result.ok is then false).
  std::string refusal;
  // The CRs a restoration put back where the input had lost them.
  std::int64_t crsPutBack = 0;
  // A bound the walk of the format ran into, and checks it ran without
  // (quelvara::NoticeOfFallback).
  quelvara::FallbackCause fallbackCause = quelvara::FallbackCause::kNone;
  bool checksWeakened = false;
};
Q_DECLARE_METATYPE(RepairOutcome)

// How a run went: the outcome of each file it got to, in the order run.
struct RunOutcome {
  std::vector<RepairOutcome> files;
  // Cancel() stopped the run: its last file's job was cancelled, and the
  // files after it were not started.
  bool cancelled = false;
};
Q_DECLARE_METATYPE(RunOutcome)

// The bar's range, 0 to 100, over the whole of one run. Each file of the run
// takes a share of the range by its size; within it, each phase of the
// file's job gets a share; its own reports (0 to 100 of the phase) are
// placed in that share, and a value is passed on only when it differs from
// the last one passed on, so that however often the engine reports, the
// window hears of each value once. A run of one file has the whole range.
class JobProgress {
 public:
  explicit JobProgress(std::function<void(int percent)> post) : post_(std::move(post)) {}

  // The report of a phase that covers the file's share from `start` to
  // `start + span` percent.
  quelvara::ProgressReport Phase(int start, int span);

  // The file now running weighs `weight` of the run's `total`, after the
  // files before it, which weighed `before`.
  void SetFile(std::int64_t before, std::int64_t weight, std::int64_t total);

  // Passes `percent` of the current file's job on, as a percentage of the
  // run, unless it was the last value.
  void Report(int percent);

 private:
  std::function<void(int)> post_;
  std::int64_t before_ = 0;
  std::int64_t weight_ = 1;
  std::int64_t total_ = 1;
  int last_ = -1;
};

// The bar's share of a recognised input's reading and analysis (the reading
// the first half of it, the format's walk the second); the writing has the
// rest.
constexpr int kAnalysisShare = 40;

// The job itself: the automatic repair of `inputPath` through `files`, with
// the formats of `registry`, and how it went. The format's walk reports on
// the bar as it goes. Reads and writes stop with ECANCELED once `cancelled`
// is set, and so does the walk at its next step: the job then ends within
// one chunk or one step, leaving no copy. This is the one place the window
// calls the engine.
RepairOutcome RunRepairJob(quelvara::RepairState& state, quelvara::FileApi& files,
                           const std::string& inputPath,
                           const std::atomic<bool>& cancelled, JobProgress& progress,
                           const quelvara::RestorerRegistry& registry = quelvara::Restorers());

// A run: RunRepairJob() for each of `inputPaths` in turn, each file's share
// of the bar after the last one's. In a run of several files, a copy that
// would replace one of the run's inputs, or the copy of an earlier one, is
// not made (RepairOutcome::refusal). Stops after a cancelled job.
RunOutcome RunRepairSet(quelvara::RepairState& state, quelvara::FileApi& files,
                        const std::vector<std::string>& inputPaths,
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
  // The formats the jobs know: the program's own unless a test sets others.
  // Not to be changed while a job runs.
  void SetRestorers(const quelvara::RestorerRegistry* registry) { registry_ = registry; }

  // Starts a run of one job on `inputPath` and returns at once. False, and
  // nothing started, when a run is already under way.
  bool Start(const QString& inputPath);
  // Starts a run over `inputPaths`, in their order. False, and nothing
  // started, when a run is under way or the list is empty.
  bool Start(const QStringList& inputPaths);

  // True from Start() until the run's outcome has been delivered.
  bool IsRunning() const { return running_; }

  // Asks the running job to stop: it ends within one chunk or one step of
  // its format's walk, as a failed job, and its outcome says it was
  // cancelled; no later file of the run is started.
  void Cancel() { cancelled_.store(true, std::memory_order_release); }

  // Blocks until the job's thread has ended. The outcome is still delivered
  // by finished() once the event loop runs.
  void Wait();

 signals:
  // The whole run's progress, 0 to 100, sent only when it changes.
  void progressChanged(int percent);
  // Once the run has ended, on the thread the worker belongs to (the
  // window's): finished() for each file's job, in the order run (once for
  // a run of one file), then runFinished() for the whole run.
  void finished(const RepairOutcome& outcome);
  void runFinished(const RunOutcome& run);

 private:
  void Deliver(const RunOutcome& run);

  quelvara::FileApi* files_ = nullptr;
  const quelvara::RestorerRegistry* registry_ = nullptr;
  std::shared_ptr<quelvara::RepairState> state_;
  std::atomic<bool> cancelled_ = false;
  bool running_ = false;
  std::thread thread_;
};

#endif  // QUELVARA_UI_REPAIR_WORKER_H_
