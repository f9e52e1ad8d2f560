// Tests of the repair worker and of the window around it, on Qt's offscreen
// platform and an in-memory file system: progress reaches the window once
// per value and on its own thread, the window answers and keeps its button
// disabled while a job runs, closing it mid-job cancels the job cleanly, and
// the completion message says what is true of the copy.
#include <atomic>
#include <cerrno>
#include <random>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include "completion_message.h"
#include "dialogs.h"
#include "repair_worker.h"
#include "run_message.h"
#include "unit1.h"
#include "repair/files/chunks.h"
#include "repair/files/file_api.h"
#include "repair/files/output_path.h"
#include "repair/plain/damage_check.h"
#include "repair/restoration/restore_control.h"
#include "repair/restoration/restorer.h"
#include "repair/testing/memory_file_api.h"

namespace {

using quelvara::testing::Bytes;
using quelvara::testing::MemoryFileApi;
using quelvara::testing::ToBytes;

const QString kDone = QStringLiteral(u"Reparació acabada!");
const std::string kInput = "/m/tema.mp3";
// The copy's name for kInput as the output path rule gives it. Tests put an earlier copy here
// beforehand to see whether a job replaces it or leaves it.
const std::string kCopy = "/m/tema-fix.mp3";
// Inputs are sized in multiples of this, so that a test can choose how many reads and progress
// reports a job goes through.
constexpr std::size_t kChunk = 32757;

// Holds the job at its `holdAt`-th read until released; the reads after it
// each take `pause`. Counts the reads that reach it.
class HeldFileApi : public quelvara::ForwardingFileApi {
 public:
  // `holdAt` counts from 1, because the counter is raised before it is compared. With the default
  // `pause` of zero the later reads are not slowed.
  HeldFileApi(quelvara::FileApi& inner, int holdAt, std::chrono::microseconds pause = {})
      : ForwardingFileApi(inner), holdAt_(holdAt), pause_(pause) {}

  // Runs on the thread of the job, while the test looks on from its own. The count goes up before
  // the hold, so a held read is already in reads() although it has delivered nothing yet.
  int Read(quelvara::FileHandle handle, std::uint8_t* buffer, std::size_t count,
           std::size_t* delivered) override {
    const int n = ++reads_;
    if (n == holdAt_) {
      std::unique_lock lock(mutex_);
      held_ = true;
      // The wait gives up the mutex, so held() and Release() can take it meanwhile. Testing
      // `released_` in the predicate covers a Release() that came before the job got here: the
      // read then goes straight on.
      changed_.wait(lock, [this] { return released_; });
    } else if (n > holdAt_ && pause_.count() > 0) {
      std::this_thread::sleep_for(pause_);
    }
    return inner().Read(handle, buffer, count, delivered);
  }

  // Stays true after the release, as nothing resets it: it tells that the hold was reached, not
  // that the job is still waiting.
  bool held() {
    std::lock_guard lock(mutex_);
    return held_;
  }
  // May be called more than once. Tests release the job themselves and ReleaseAtEnd does it again,
  // which changes nothing.
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int reads() const { return reads_; }

 private:
  const int holdAt_;
  const std::chrono::microseconds pause_;
  // Atomic because the job raises it while the test reads it without the mutex. The two flags
  // below are guarded by the mutex instead, as the condition variable needs.
  std::atomic<int> reads_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
};

// Releases a held job when the test ends, before the window (declared
// earlier) waits for it, whatever way the test leaves.
struct ReleaseAtEnd {
  HeldFileApi& files;
  // A failed QVERIFY returns from the test function at once, and this destructor still runs then.
  // Without it the job would wait in its read for good.
  ~ReleaseAtEnd() { files.Release(); }
};

// `chunks` whole output chunks with no CR LF pair in them.
Bytes Chunks(std::size_t chunks) {
  Bytes bytes(chunks * kChunk);
  // Cycles through the letters a to z, so neither a CR nor an LF can turn up, and the expected
  // copy is the input itself.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>('a' + i % 26);
  return bytes;
}

// Damaged text: every LF has a CR before it. At least `size` bytes.
Bytes Damaged(std::size_t size) {
  // Grows by whole lines of 19 bytes and so usually ends a little over `size`: for 5 chunks,
  // 163785 bytes, it takes 8621 lines and gives 163799. The last LF thus keeps its CR.
  Bytes bytes;
  const Bytes line = ToBytes("una linia malmesa\r\n");
  while (bytes.size() < size) bytes.insert(bytes.end(), line.begin(), line.end());
  return bytes;
}

// The plain repair worked out independently, to compare copies with. It drops a CR just when an LF
// follows: "a\r\r\nb" becomes "a\r\nb", and a lone CR stays, also at the very end, where the bound
// keeps the look ahead inside the input.
Bytes WithoutCrLf(const Bytes& input) {
  Bytes out;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') continue;
    out.push_back(input[i]);
  }
  return out;
}

// Writes down the message boxes shown and dismisses each, as the user would.
class MessageWatcher {
 public:
  // A message box shown modally runs an event loop of its own, in which this timer goes on firing.
  // That lets the watcher find and close a box while the code that opened it is still waiting. The
  // form must outlive the watcher.
  explicit MessageWatcher(TForm1& form) : form_(form) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      // The text and the button's state are noted before the click, since the click closes the box
      // and lets the window carry on. Entry i of one list belongs to entry i of the other.
      texts << box->text();
      buttonEnabled << form_.Button1->isEnabled();
      if (!box->buttons().isEmpty()) box->buttons().first()->click();
    });
    timer_.start();
  }
  QStringList texts;
  QList<bool> buttonEnabled;

 private:
  TForm1& form_;
  QTimer timer_;
};

// The text is noted while its box is still open, so the count alone would be reached too early.
// Waiting until no modal widget is active as well lets the window finish with the box before the
// test looks at it.
bool WaitForMessages(const MessageWatcher& watcher, int count) {
  return QTest::qWaitFor(
      [&] { return watcher.texts.size() >= count && QApplication::activeModalWidget() == nullptr; },
      20000);
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    // Returning false passes the event on, so the widget still draws itself.
    return false;
  }
};

// A window whose jobs go through `files` and whose dialog always chooses
// kInput.
void Prepare(TForm1& form, quelvara::FileApi& files) {
  // The file system is set before a click can start a job, and the runner answers in place of the
  // dialog, so no dialog waits for a user. `files` is held by address and must outlive the form's
  // jobs.
  form.Worker()->SetFiles(&files);
  form.OpenDialog1->SetRunner(
      [](TOpenDialog&) -> std::optional<QString> { return QString::fromStdString(kInput); });
  form.show();
}

// Counts `text` with the DamageCounter of the plain repair, so that outcomes filled in by hand
// carry counts that fit real bytes.
quelvara::DamageCounts CountsOf(const std::string& text) {
  quelvara::DamageCounter counter;
  const Bytes bytes = ToBytes(text);
  counter.Add(bytes.data(), bytes.size());
  return counter.counts();
}

}  // namespace

// Qt Test runs the slots in this order, initTestCase first. A slot whose name ends in _data is not
// a test: it makes the rows, and the slot of the same name without the ending runs once for each.
class RepairWorkerTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void jobProgressPassesOnEachValueOnce_data();
  void jobProgressPassesOnEachValueOnce();
  void workerPostsEachPercentageOnceOnTheWindowsThread();
  void outcomeTellsACancelledJobFromAFailedOne();
  void windowAnswersAndKeepsItsButtonDisabledWhileTheJobRuns();
  void closingTheWindowMidJobCancelsItCleanly();
  void completionMessageSaysWhatIsTrueOfTheCopy_data();
  void completionMessageSaysWhatIsTrueOfTheCopy();
  void completionMessageOfAnUndecidedPlainRepair();
  void anUndecidedRestorationGivesThePlainRepairAndSaysWhatItMayLack();
  void completionMessageOfARestorationThatGaveTheInputBack();
  void completionMessageOfEachPlainCopyThatMayLackCrs_data();
  void completionMessageOfEachPlainCopyThatMayLackCrs();
  void anUnknownFormatLeftAloneReachesTheWindowWithItsCrs();
  void anUndamagedUnknownBinaryReachesTheWindowAsItIs();
  void aRestorationsGuessesReachTheWindowAndTheBarCoversTheAnalysis();
  void theFormatsWalkMovesTheBarBetweenReadingAndWriting();
  void closingTheWindowMidWalkStopsItAtItsNextStepAndLeavesNothing();
  void closingTheWindowWhileARecognisedInputIsReadStopsAtTheNextRead();
  void aRunGivesEachFileItsShareOfTheBar();
  void aRunRefusesACopyThatWouldReplaceOneOfItsInputs();
  void runMessageTotalsTheFilesAndNamesThoseWithMoreToSay_data();
  void runMessageTotalsTheFilesAndNamesThoseWithMoreToSay();
};

void RepairWorkerTest::initTestCase() {
  QApplication::setApplicationName(QStringLiteral("Quelvara"));
}

// Each list is flat and read in pairs. In the second row the phases are 0 to 20 and 20 to 100: 50%
// of the first gives 10, and of the second 20 + 40 = 60. One percent of the second is 20.8, cut to
// 20 and dropped as a repeat, and two percent is 21.6, posted as 21.
void RepairWorkerTest::jobProgressPassesOnEachValueOnce_data() {
  QTest::addColumn<QList<int>>("phases");  // start and span of each phase
  QTest::addColumn<QList<int>>("reports"); // phase, percent of the phase, ...
  QTest::addColumn<QList<int>>("posted");
  QTest::newRow("one phase, repeated values")
      << QList<int>{0, 100}
      << QList<int>{0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 50, 0, 100, 0, 100}
      << QList<int>{0, 1, 50, 100};
  QTest::newRow("analysis then pass")
      << QList<int>{0, 20, 20, 80}
      << QList<int>{0, 0, 0, 50, 0, 100, 1, 0, 1, 1, 1, 2, 1, 50, 1, 100}
      << QList<int>{0, 10, 20, 21, 60, 100};
}

void RepairWorkerTest::jobProgressPassesOnEachValueOnce() {
  QFETCH(QList<int>, phases);
  QFETCH(QList<int>, reports);
  QFETCH(QList<int>, posted);
  QList<int> seen;
  // One JobProgress serves the whole row, so a value that ends one phase and begins the next, such
  // as 20, is seen once.
  JobProgress progress([&](int percent) { seen << percent; });
  std::vector<quelvara::ProgressReport> phase;
  // All the phases are made before the first report, and each report then picks its phase by
  // index. at() makes a wrong index in a row throw instead of reading outside the vector.
  for (qsizetype i = 0; i + 1 < phases.size(); i += 2) {
    phase.push_back(progress.Phase(phases.at(i), phases.at(i + 1)));
  }
  for (qsizetype i = 0; i + 1 < reports.size(); i += 2) {
    quelvara::Progress report;
    report.percent = reports.at(i + 1);
    phase.at(reports.at(i))(report);
  }
  QCOMPARE(seen, posted);
}

void RepairWorkerTest::workerPostsEachPercentageOnceOnTheWindowsThread() {
  // 250 chunks: the engine reports 250 times, 0 to 100 in steps of 0.4.
  MemoryFileApi files;
  const Bytes input = Chunks(250);
  files.files[kInput] = input;
  RepairWorker worker;
  worker.SetFiles(&files);
  QList<int> posted;
  bool postedElsewhere = false;
  QList<RepairOutcome> outcomes;
  bool finishedElsewhere = false;
  // With `this` as the context object, Qt calls the lambda on the thread of the test object, which
  // is also the window's. The flags are set if a call comes on another thread.
  connect(&worker, &RepairWorker::progressChanged, this, [&](int percent) {
    posted << percent;
    if (QThread::currentThread() != qApp->thread()) postedElsewhere = true;
  });
  connect(&worker, &RepairWorker::finished, this, [&](const RepairOutcome& outcome) {
    outcomes << outcome;
    if (QThread::currentThread() != qApp->thread()) finishedElsewhere = true;
  });

  // No events are handled between these three checks, so nothing the job posts to this thread can
  // arrive in between, however quickly the job ends. The second Start must refuse and leave the
  // first job alone.
  QVERIFY(worker.Start(QString::fromStdString(kInput)));
  QVERIFY(worker.IsRunning());
  QVERIFY(!worker.Start(QString::fromStdString(kInput)));  // one job at a time
  // Waiting here runs the event loop, without which the posted percentages and the outcome would
  // not be delivered.
  QTRY_VERIFY_WITH_TIMEOUT(!outcomes.isEmpty(), 20000);
  QTest::qWait(50);  // nothing more arrives after the outcome

  QVERIFY(!worker.IsRunning());
  QCOMPARE(outcomes.size(), 1);
  QVERIFY(!finishedElsewhere);
  QVERIFY(!postedElsewhere);
  QList<int> everyValue;
  for (int i = 0; i <= 100; ++i) everyValue << i;
  // Comparing with the full list 0 to 100 checks three things at once: no value is skipped, none
  // comes twice, and they come in order.
  QCOMPARE(posted, everyValue);
  // Shows that the test has something to filter: the job wrote more than 250 times, yet 101 values
  // were posted.
  QVERIFY(files.WriteSizes().size() > 250);  // many more reports than posts

  const RepairOutcome& outcome = outcomes.first();
  QVERIFY(outcome.result.ok);
  QVERIFY(!outcome.cancelled);
  QCOMPARE(outcome.result.outputPath, kCopy);
  QCOMPARE(outcome.counts.bytes, static_cast<std::int64_t>(input.size()));
  QCOMPARE(outcome.guessedParts, 0);
  // The input has no CR or LF, so the copy must match it byte for byte.
  QVERIFY(files.files[kCopy] == input);

  // The worker runs its next job as well.
  posted.clear();
  // The input is changed between jobs, when no job is using the file system. The new copy replaces
  // the one the first job left.
  files.files[kInput] = ToBytes("a\r\nb\r\n");
  QVERIFY(worker.Start(QString::fromStdString(kInput)));
  QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 2, 20000);
  QVERIFY(outcomes.at(1).result.ok);
  QCOMPARE(outcomes.at(1).counts.crLf, 2);
  QVERIFY(files.files[kCopy] == ToBytes("a\nb\n"));
  // So small an input is done in one report, which is already at 100. The list is complete at this
  // point, because the outcome comes after the percentages.
  QCOMPARE(posted, QList<int>{100});
}

void RepairWorkerTest::outcomeTellsACancelledJobFromAFailedOne() {
  // A missing input fails on its own: not a cancellation.
  MemoryFileApi files;
  RepairWorker worker;
  worker.SetFiles(&files);
  QList<RepairOutcome> outcomes;
  connect(&worker, &RepairWorker::finished, this,
          [&](const RepairOutcome& outcome) { outcomes << outcome; });
  QVERIFY(worker.Start(QString::fromStdString(kInput)));
  QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 1, 20000);
  QVERIFY(!outcomes.at(0).result.ok);
  QCOMPARE(outcomes.at(0).result.failure.error, ENOENT);
  QVERIFY(!outcomes.at(0).cancelled);

  // Cancelled while its first read is under way: the job stops at its next
  // read or write, leaves no file and keeps the earlier copy.
  files.files[kInput] = Damaged(5 * kChunk);
  files.files[kCopy] = ToBytes("earlier");
  HeldFileApi held(files, 1);
  worker.SetFiles(&held);
  {
    // The end of this block releases the job, after Cancel() has been called. The held read
    // therefore resumes with the cancellation already in place, and the count of reads below can
    // be exact.
    ReleaseAtEnd release{held};
    QVERIFY(worker.Start(QString::fromStdString(kInput)));
    QVERIFY(QTest::qWaitFor([&] { return held.held(); }, 20000));
    worker.Cancel();
  }
  QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 2, 20000);
  QVERIFY(!outcomes.at(1).result.ok);
  QCOMPARE(outcomes.at(1).result.failure.error, ECANCELED);
  QVERIFY(outcomes.at(1).cancelled);
  // The read that was under way when the job was cancelled is the last one.
  QCOMPARE(held.reads(), 1);
  // The input and the earlier copy: a temporary file left behind would make it three.
  QCOMPARE(files.files.size(), std::size_t{2});
  QVERIFY(files.files[kCopy] == ToBytes("earlier"));
}

void RepairWorkerTest::windowAnswersAndKeepsItsButtonDisabledWhileTheJobRuns() {
  MemoryFileApi memory;
  // Ten chunks, of which the job gets through about three before it is held, so the bar must stand
  // somewhere between its two ends.
  const Bytes input = Damaged(10 * kChunk);
  memory.files[kInput] = input;
  // Held on the fourth read of the repair's own pass, after the reads of
  // the head that tells the input's format.
  const int headReads =
      static_cast<int>((quelvara::kRecognitionHead + quelvara::ReadChunkSize - 1) /
                       quelvara::ReadChunkSize);
  // `headReads` is a division rounded up: a head of 100 bytes read 40 at a time would take (100 +
  // 39) / 40 = 3 reads. Adding 4 puts the hold in the repair's own pass even if either constant
  // changes.
  HeldFileApi held(memory, headReads + 4);
  TForm1 form;
  // Declared after the form and so destroyed before it, which frees the job before the form goes.
  // `held` and `memory` come earlier, because the job uses them until it has ended.
  ReleaseAtEnd release{held};
  Prepare(form, held);
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  MessageWatcher watcher(form);

  // If the job ran on the window's thread, this click would not return, since the held read is
  // waiting for a release that comes further down.
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return held.held(); }, 20000));

  // The job is held in the middle: the window goes on handling events and
  // drawing itself, with its button disabled and the bar where the job is.
  QVERIFY(form.Worker()->IsRunning());
  bool timerFired = false;
  // The timer fires and the paint event arrives just when the window's thread goes round its event
  // loop, so both show that the held job does not block it.
  QTimer::singleShot(0, &form, [&] { timerFired = true; });
  PaintCounter paints(&form);
  form.update();
  QVERIFY(QTest::qWaitFor([&] { return timerFired && paints.paints > 0; }, 5000));
  QVERIFY(!form.Button1->isEnabled());
  QTest::mouseClick(form.Button1, Qt::LeftButton);  // a click on it does nothing
  // Percentages are posted from the job to the window's event loop, so the ones sent before the
  // hold may still be on their way.
  QVERIFY(QTest::qWaitFor([&] { return form.ProgressBar1->value() > 0; }, 5000));
  const int midway = form.ProgressBar1->value();
  QVERIFY2(midway < 100, qPrintable(QString::number(midway)));
  QVERIFY(watcher.texts.isEmpty());

  held.Release();
  QVERIFY(WaitForMessages(watcher, 1));
  // One message for two clicks: the click on the disabled button started nothing. The input was
  // damaged throughout, so the heading stands alone, with no second line.
  QCOMPARE(watcher.texts, QStringList{kDone});
  // The button is usable again before the message is shown, not just after it is dismissed.
  QCOMPARE(watcher.buttonEnabled, QList<bool>{true});
  QVERIFY(form.Button1->isEnabled());
  QCOMPARE(form.ProgressBar1->value(), 100);
  QVERIFY(memory.files[kCopy] == WithoutCrLf(input));
}

void RepairWorkerTest::closingTheWindowMidJobCancelsItCleanly() {
  MemoryFileApi memory;
  const Bytes input = Damaged(250 * kChunk);
  const Bytes earlier = ToBytes("an earlier copy");
  memory.files[kInput] = input;
  // The earlier copy must survive a cancelled job, which it would not if the job wrote straight
  // into that file.
  memory.files[kCopy] = earlier;
  // Held at its third read; after that each read takes a millisecond, so
  // the job would run for about a quarter of a second.
  HeldFileApi held(memory, 3, std::chrono::milliseconds(1));
  TForm1 form;
  ReleaseAtEnd release{held};
  Prepare(form, held);
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  MessageWatcher watcher(form);

  QTest::mouseClick(form.Button1, Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return held.held(); }, 20000));
  // Released before closing, unlike a job that is cancelled while it is held: here the window has
  // to stop a job that is running on.
  held.Release();
  // Taken after the release, as close to the closing as possible. The one read allowed on top of
  // it is the one that may be under way when the cancellation comes.
  const int readsBeforeClose = held.reads();
  QVERIFY(form.close());

  // The job has ended by the time the window has closed, within one chunk.
  QVERIFY(!form.isVisible());
  QVERIFY(!form.Worker()->IsRunning() || held.reads() <= readsBeforeClose + 1);
  QVERIFY2(held.reads() <= readsBeforeClose + 1,
           qPrintable(QStringLiteral("%1 reads before, %2 after")
                          .arg(readsBeforeClose)
                          .arg(held.reads())));
  // Gives a late outcome or message time to arrive, so that the checks below would catch it.
  QTest::qWait(100);
  QVERIFY(!form.Worker()->IsRunning());
  QVERIFY(watcher.texts.isEmpty());  // no message for a cancelled job
  QCOMPARE(memory.files.size(), std::size_t{2});
  QVERIFY(memory.files[kInput] == input);
  QVERIFY(memory.files[kCopy] == earlier);
  // A job that stops early must still close the files it had opened.
  QCOMPARE(memory.OpenHandles(), std::size_t{0});
}

void RepairWorkerTest::completionMessageSaysWhatIsTrueOfTheCopy_data() {
  QTest::addColumn<QString>("input");  // bytes the job counted
  QTest::addColumn<int>("guessed");
  QTest::addColumn<QString>("copy");
  QTest::addColumn<QString>("message");
  // Shared by the rows in which the copy loses nothing: there is no LF, or no LF has a CR before
  // it. The first two rows have a CR before each LF, so the file was damaged and the heading is
  // enough.
  const QString same = QStringLiteral(u"\nL'arxiu no semblava malmès: tema-fix.mp3 és igual que l'original.");
  QTest::newRow("damaged") << "a\r\nb\r\n" << 0 << "/m/tema-fix.mp3" << kDone;
  QTest::newRow("damaged, doubled CRs") << "a\r\r\nb\r\n" << 0 << "/m/tema-fix.mp3" << kDone;
  QTest::newRow("no LF") << "abc\r" << 0 << "/m/tema-fix.mp3" << kDone + same;
  QTest::newRow("empty") << "" << 0 << "/m/tema-fix.mp3" << kDone + same;
  QTest::newRow("LFs without CRs") << "a\nb\n" << 0 << "/m/tema-fix.mp3" << kDone + same;
  // The bare LF after "a" shows that the file was not damaged, so the CR of its one CR LF was
  // genuine and the plain repair took it out: 1 CR is missing. The next row has three such pairs
  // and takes the plural.
  QTest::newRow("one genuine CR LF")
      << "a\nb\r\n" << 0 << "/m/tema-fix.mp3"
      << kDone + QStringLiteral(u"\nL'arxiu no semblava malmès: a tema-fix.mp3 li falta 1 CR de l'original.");
  QTest::newRow("three genuine CR LF")
      << "a\nb\r\n\r\n\r\n" << 0 << "/m/tema-fix.mp3"
      << kDone + QStringLiteral(u"\nL'arxiu no semblava malmès: a tema-fix.mp3 li falten 3 CR de l'original.");
  // The input counts as damaged here, so the second line comes from the guesses alone.
  QTest::newRow("one guess") << "a\r\n" << 1 << "/m/tema-fix.mp3"
                             << kDone + QStringLiteral(u"\nHi ha 1 part de tema-fix.mp3 que s'ha hagut d'endevinar.");
  QTest::newRow("guesses") << "a\r\n" << 12 << "/m/tema-fix.mp3"
                           << kDone + QStringLiteral(u"\nHi ha 12 parts de tema-fix.mp3 que s'han hagut d'endevinar.");
  // The message shows the last part of the path, and both the folder and the name have to survive
  // the conversion from UTF-8.
  QTest::newRow("non-ASCII folder and name")
      << "abc" << 0 << QString::fromUtf8("/música/cançó-fix.mp3")
      << kDone + QString::fromUtf8("\nL'arxiu no semblava malmès: cançó-fix.mp3 és igual que l'original.");
  // The name holds "%2", which is also a place marker of QString::arg. If the name were put in
  // first and the count in a later call, the count would land inside the name, so this row asks
  // for "100%2-fix.mp3" unchanged.
  QTest::newRow("a name with a percent sign")
      << "a\n\r\n\r\n" << 0 << "/m/100%2-fix.mp3"
      << kDone + QStringLiteral(u"\nL'arxiu no semblava malmès: a 100%2-fix.mp3 li falten 2 CR de l'original.");
}

void RepairWorkerTest::completionMessageSaysWhatIsTrueOfTheCopy() {
  QFETCH(QString, input);
  QFETCH(int, guessed);
  QFETCH(QString, copy);
  QFETCH(QString, message);
  // The outcome is filled in by hand and no job runs, so the message depends on these fields and
  // on the defaults of the rest.
  RepairOutcome outcome;
  outcome.result.ok = true;
  outcome.result.outputPath = copy.toStdString();
  outcome.counts = CountsOf(input.toStdString());
  outcome.guessedParts = guessed;
  QCOMPARE(CompletionMessage(outcome), message);
}

void RepairWorkerTest::completionMessageOfAnUndecidedPlainRepair() {
  RepairOutcome outcome;
  outcome.result.ok = true;
  outcome.result.outputPath = "/m/tema-fix.mp3";
  outcome.counts = CountsOf("a\r\nb\r\n");
  // Different from the two pairs in the counts on purpose of the check: the 5 in the message must
  // come from this field.
  outcome.crsMaybeLost = 5;
  QCOMPARE(CompletionMessage(outcome),
           kDone + QStringLiteral(u"\nNo s'ha pogut saber com es va malmetre: a tema-fix.mp3 potser li falten 5 CR de l'original."));
  outcome.crsMaybeLost = 1;
  QVERIFY(CompletionMessage(outcome).contains(QStringLiteral(u"potser li falta 1 CR")));
}

void RepairWorkerTest::completionMessageOfARestorationThatGaveTheInputBack() {
  // An undamaged file with genuine CR LF pairs that the restoration kept:
  // nothing of the original is missing from the copy.
  RepairOutcome outcome;
  outcome.result.ok = true;
  outcome.result.outputPath = "/m/tema-fix.mp3";
  outcome.counts = CountsOf("a\nb\r\n\r\n");
  // The counts alone would mean two lost CRs, since a bare LF stands beside two CR LF pairs. This
  // flag outweighs them, and with it off the message goes back to 2.
  outcome.copyEqualsInput = true;
  QCOMPARE(CompletionMessage(outcome),
           kDone + QStringLiteral(u"\nL'arxiu no semblava malmès: tema-fix.mp3 és igual que l'original."));
  outcome.copyEqualsInput = false;
  QVERIFY(CompletionMessage(outcome).contains(QStringLiteral(u"li falten 2 CR")));
  // A restoration that gave one of the two back.
  outcome.crsGivenBack = 1;
  QVERIFY(CompletionMessage(outcome).contains(QStringLiteral(u"li falta 1 CR")));
}

// Recognises "MAGC" and gives back one CR, with a cover picture guessed;
// decided by the structure unless told otherwise.
class GuessingRestorer : public quelvara::Restorer {
 public:
  explicit GuessingRestorer(quelvara::DamageEvidence evidence = quelvara::DamageEvidence::kStructure)
      : evidence_(evidence) {}
  std::string_view name() const override { return "fake"; }
  // The size is tested before the comparison, which reads four bytes of the head whatever its
  // length.
  bool Recognises(std::span<const std::uint8_t> head, std::int64_t) const override {
    return head.size() >= 4 && std::equal(head.begin(), head.begin() + 4, "MAGC");
  }
  // The restored bytes are the plain repair with one CR put in right after the four letters. They
  // differ from the plain copy by that byte, so a test can tell which of the two the job wrote.
  std::vector<std::uint8_t> Restore(const std::vector<std::uint8_t>& in,
                                    quelvara::RestorationSummary* s) const override {
    *s = {};
    s->recognised = true;
    s->damage = quelvara::DamageKind::kLeftAlone;
    s->evidence = evidence_;
    // Must agree with the one CR inserted below, as the outcome's counts of CRs are drawn from the
    // summary.
    s->crsRestored = 1;
    s->Part("audio_frames") = {5, 5, 0, 0};
    // This part is what makes the outcome report one guess; the audio frames add none.
    s->Part("pictures") = {1, 0, 1, 0};
    std::vector<std::uint8_t> out = WithoutCrLf(in);
    out.insert(out.begin() + 4, 0x0D);
    return out;
  }
  std::string DescribeCheck(const quelvara::RestorationSummary&) const override { return ""; }
  std::string DescribeRestoration(const quelvara::RestorationSummary&) const override { return ""; }
  std::string OptionHelp() const override { return ""; }

 private:
  quelvara::DamageEvidence evidence_;
};

void RepairWorkerTest::anUndecidedRestorationGivesThePlainRepairAndSaysWhatItMayLack() {
  MemoryFileApi files;
  Bytes input = Damaged(3 * kChunk);
  // Written over the first four bytes of text, "una ", so the length and the CR LF pairs stay as
  // they were.
  std::copy_n("MAGC", 4, input.begin());
  files.files[kInput] = input;
  // Evidence from statistics is not enough for the job to use the restoration, so the bytes this
  // restorer returns, with their extra CR, must not reach the copy.
  const GuessingRestorer restorer(quelvara::DamageEvidence::kStatistics);
  const quelvara::RestorerRegistry registry({&restorer});
  const std::shared_ptr<quelvara::RepairState> state = quelvara::NewRepairState();
  std::atomic<bool> cancelled = false;
  JobProgress progress([](int) {});
  const RepairOutcome outcome = RunRepairJob(*state, files, kInput, cancelled, progress, registry);
  QVERIFY(outcome.result.ok);
  QCOMPARE(files.files[outcome.result.outputPath], WithoutCrLf(input));
  // The restorer did guess a part, but the copy is the plain one and holds nothing guessed. The CR
  // it would have given back is reported as one that may be missing.
  QCOMPARE(outcome.guessedParts, std::int64_t{0});
  QCOMPARE(outcome.crsMaybeLost, std::int64_t{1});
  QVERIFY(CompletionMessage(outcome).contains(QStringLiteral(u"potser li falta 1 CR")));
}

void RepairWorkerTest::aRestorationsGuessesReachTheWindowAndTheBarCoversTheAnalysis() {
  MemoryFileApi files;
  Bytes input = Damaged(8 * kChunk);
  std::copy_n("MAGC", 4, input.begin());
  files.files[kInput] = input;
  // With the default evidence, the structure, the job takes the restoration as the copy, and its
  // guess counts.
  const GuessingRestorer restorer;
  const quelvara::RestorerRegistry registry({&restorer});
  const std::shared_ptr<quelvara::RepairState> state = quelvara::NewRepairState();
  std::atomic<bool> cancelled = false;
  QList<int> seen;
  JobProgress progress([&](int percent) { seen << percent; });
  const RepairOutcome outcome =
      RunRepairJob(*state, files, kInput, cancelled, progress, registry);
  QVERIFY(outcome.result.ok);
  QCOMPARE(outcome.guessedParts, std::int64_t{1});
  QVERIFY(CompletionMessage(outcome).contains(QStringLiteral(u"Hi ha 1 part de")));
  QVERIFY(!seen.isEmpty());
  QCOMPARE(seen.last(), 100);
  // Some values while the input was read and analysed, before any writing.
  QVERIFY2(std::any_of(seen.begin(), seen.end(), [](int p) { return p > 0 && p < 40; }),
           qPrintable(QString::number(seen.size())));
  QVERIFY(std::is_sorted(seen.begin(), seen.end()));
}

void RepairWorkerTest::completionMessageOfEachPlainCopyThatMayLackCrs_data() {
  QTest::addColumn<int>("reason");
  QTest::addColumn<bool>("byStatistics");
  QTest::addColumn<qint64>("crs");
  QTest::addColumn<QString>("line");
  QTest::addColumn<bool>("structureLost");
  using quelvara::PlainReason;
  // Casts the reason to the int of its column and leaves `structureLost` false where a row does
  // not set it, which is every row but the last.
  const auto row = [](const char* name, PlainReason reason, bool statistics, qint64 crs,
                      const QString& line, bool structureLost = false) {
    QTest::newRow(name) << static_cast<int>(reason) << statistics << crs << line << structureLost;
  };
  row("walked, undecided", PlainReason::kUndecided, false, 5,
      QStringLiteral(u"No s'ha pogut saber com es va malmetre: a tema-fix.mp3 potser li falten 5 CR de l'original."));
  row("walked, by the statistics", PlainReason::kUndecided, true, 1,
      QStringLiteral(u"Per l'estadística, la conversió va deixar com estaven els CR LF que ja hi havia, però l'estructura no ho confirma: a tema-fix.mp3 potser li falta 1 CR de l'original."));
  row("unknown format", PlainReason::kUnrecognised, false, 40,
      QStringLiteral(u"No se'n coneix el format ni com es va malmetre: a tema-fix.mp3 se li han tret 40 CR que potser eren de l'original."));
  row("unknown format, one CR", PlainReason::kUnrecognised, false, 1,
      QStringLiteral(u"No se'n coneix el format ni com es va malmetre: a tema-fix.mp3 se li ha tret 1 CR que potser era de l'original."));
  row("unknown format, by the statistics", PlainReason::kUnrecognised, true, 4167,
      QStringLiteral(u"No se'n coneix el format. Per l'estadística, la conversió va deixar com estaven els CR LF que ja hi havia: a tema-fix.mp3 se li han tret 4167 CR, i alguns eren de l'original."));
  row("too large", PlainReason::kTooLarge, false, 12,
      QStringLiteral(u"L'arxiu és massa gran per reparar-lo seguint-ne el format: a tema-fix.mp3 se li han tret 12 CR que potser eren de l'original."));
  row("too large, by the statistics", PlainReason::kTooLarge, true, 12,
      QStringLiteral(u"L'arxiu és massa gran per reparar-lo seguint-ne el format: a tema-fix.mp3 se li han tret 12 CR, i alguns eren de l'original."));
  row("out of memory", PlainReason::kOutOfMemory, false, 2,
      QStringLiteral(u"No hi havia prou memòria per reparar-lo seguint-ne el format: a tema-fix.mp3 se li han tret 2 CR que potser eren de l'original."));
  // This row and the last have the same reason. `structureLost` picks the sentence: without it the
  // 230 is an upper limit ("fins a"), and with it the CRs are said to have been taken out.
  row("walked, none kept, some guessed", PlainReason::kSameBytes, false, 230,
      QStringLiteral(u"Seguint-ne el format, no tot s'ha pogut decidir: a tema-fix.mp3 potser li falten fins a 230 CR de l'original."));
  row("structure lost", PlainReason::kSameBytes, false, 9,
      QStringLiteral(u"No s'ha pogut seguir l'estructura del format ni saber com es va malmetre: a tema-fix.mp3 se li han tret 9 CR que potser eren de l'original."),
      true);
}

void RepairWorkerTest::completionMessageOfEachPlainCopyThatMayLackCrs() {
  QFETCH(int, reason);
  QFETCH(bool, byStatistics);
  QFETCH(qint64, crs);
  QFETCH(QString, line);
  QFETCH(bool, structureLost);
  RepairOutcome outcome;
  outcome.result.ok = true;
  outcome.result.outputPath = "/m/tema-fix.mp3";
  // Two pairs and no bare LF, so the counts add no line of their own, and the number in the
  // message has to come from `crsMaybeLost`.
  outcome.counts = CountsOf("a\r\nb\r\n");
  outcome.crsMaybeLost = crs;
  outcome.lossReason = static_cast<quelvara::PlainReason>(reason);
  outcome.lossByStatistics = byStatistics;
  outcome.lossStructureLost = structureLost;
  // The second line of the box, after "Reparació acabada!".
  QCOMPARE(CompletionMessage(outcome), kDone + u'\n' + line);
  // A copy known exact says nothing more.
  outcome.crsMaybeLost = 0;
  QCOMPARE(CompletionMessage(outcome), kDone);
}

void RepairWorkerTest::anUnknownFormatLeftAloneReachesTheWindowWithItsCrs() {
  // 1 MB of evenly spread bytes, as compressed data, damaged by a
  // conversion that left its chance CR LF pairs alone.
  std::mt19937 random(41);
  Bytes healthy(1 << 20);
  for (auto& b : healthy) b = static_cast<std::uint8_t>(random());
  Bytes input;
  for (std::size_t i = 0; i < healthy.size(); ++i) {
    // An LF that already has its CR is left as it is, and one without gets a CR. Both then look
    // the same in `input`, which is why the genuine pairs can't be picked out again.
    if (healthy[i] == '\n' && (i == 0 || healthy[i - 1] != '\r')) input.push_back('\r');
    input.push_back(healthy[i]);
  }
  std::int64_t pairs = 0;
  // Every LF has a CR before it by now, so this is the number of LFs and also the number of CRs
  // the plain repair takes out.
  for (std::size_t i = 0; i + 1 < input.size(); ++i) pairs += input[i] == '\r' && input[i + 1] == '\n';
  MemoryFileApi files;
  files.files[kInput] = input;
  const std::shared_ptr<quelvara::RepairState> state = quelvara::NewRepairState();
  std::atomic<bool> cancelled = false;
  JobProgress progress([](int) {});
  // With no restorer to recognise the input, the job is left with the plain repair and gives
  // kUnrecognised as the reason.
  const quelvara::RestorerRegistry none({});
  const RepairOutcome outcome = RunRepairJob(*state, files, kInput, cancelled, progress, none);
  QVERIFY(outcome.result.ok);
  QCOMPARE(files.files[outcome.result.outputPath], WithoutCrLf(input));
  // The job reports all the CRs it took out, though few of them were genuine, because it can't
  // tell which. The message says "alguns" for the same reason.
  QCOMPARE(outcome.crsMaybeLost, pairs);
  QCOMPARE(outcome.lossReason, quelvara::PlainReason::kUnrecognised);
  QVERIFY(outcome.lossByStatistics);
  QCOMPARE(CompletionMessage(outcome),
           kDone + QStringLiteral(u"\nNo se'n coneix el format. Per l'estadística, la conversió va deixar com estaven els CR LF que ja hi havia: a tema-fix.mp3 se li han tret %1 CR, i alguns eren de l'original.")
                       .arg(pairs));
  // The same bytes doubled instead: the plain copy is exact, and the box
  // says no more.
  Bytes doubled;
  for (const std::uint8_t b : healthy) {
    // Here a chance CR LF becomes CR CR LF. Taking one CR from before each LF then brings back the
    // healthy bytes exactly, so nothing may be missing.
    if (b == '\n') doubled.push_back('\r');
    doubled.push_back(b);
  }
  files.files[kInput] = doubled;
  const RepairOutcome exact = RunRepairJob(*state, files, kInput, cancelled, progress, none);
  QVERIFY(exact.result.ok);
  QCOMPARE(exact.crsMaybeLost, std::int64_t{0});
  QCOMPARE(CompletionMessage(exact), kDone);
}

namespace {

// Recognises "WALK" and restores as GuessingRestorer does, walking the input
// in ten steps and reporting each, as a format's walk does. At its fifth
// step it can be held, searching (checking whether to stop) until released.
class WalkingRestorer : public quelvara::Restorer {
 public:
  explicit WalkingRestorer(bool hold = false) : hold_(hold) {}
  std::string_view name() const override { return "walk"; }
  bool Recognises(std::span<const std::uint8_t> head, std::int64_t) const override {
    return head.size() >= 4 && std::equal(head.begin(), head.begin() + 4, "WALK");
  }
  std::vector<std::uint8_t> Restore(const std::vector<std::uint8_t>& in,
                                    quelvara::RestorationSummary* s) const override {
    // Counted on entry, before the first step, so that a walk cut short still shows as started.
    ++walks_;
    const auto size = static_cast<std::int64_t>(in.size());
    for (int step = 0; step <= 10; ++step) {
      // The eleven reports go from 0 to the full size. For 80000 bytes they are 8000 apart, and
      // the division is exact when the size is a multiple of 10.
      quelvara::RestoreProgress(size * step / 10, size);
      if (step == 5 && hold_) {
        held_ = true;
        // The loop ends by a release or by the checkpoint, which breaks off the walk when the job
        // has been cancelled. Without the checkpoint a cancelled job would stay here, and closing
        // the window would wait for it.
        while (!released_) {
          quelvara::RestoreCheckpoint();
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
    }
    *s = {};
    s->recognised = true;
    s->damage = quelvara::DamageKind::kLeftAlone;
    s->evidence = quelvara::DamageEvidence::kStructure;
    s->crsRestored = 1;
    std::vector<std::uint8_t> out = WithoutCrLf(in);
    // One CR more than the plain repair, in step with `crsRestored`, so that the job has something
    // to credit to the restoration.
    out.insert(out.begin() + 4, 0x0D);
    return out;
  }
  std::string DescribeCheck(const quelvara::RestorationSummary&) const override { return ""; }
  std::string DescribeRestoration(const quelvara::RestorationSummary&) const override { return ""; }
  std::string OptionHelp() const override { return ""; }

  // Mutable because Restore() is const, and atomic because the job's thread and the test's thread
  // both use them.
  mutable std::atomic<bool> held_ = false;
  mutable std::atomic<bool> released_ = false;
  mutable std::atomic<int> walks_ = 0;

 private:
  const bool hold_;
};

struct ReleaseWalkAtEnd {
  WalkingRestorer& restorer;
  // Does for a held walk what ReleaseAtEnd does for a held read. It too is declared after the
  // form, so that the walk is free before the form is destroyed.
  ~ReleaseWalkAtEnd() { restorer.released_ = true; }
};

// Damaged text of `size` bytes (a multiple of 10, so that each step of the
// walk is a whole tenth), headed "WALK".
Bytes WalkInput(std::size_t size) {
  Bytes input = Damaged(size);
  // Damaged() rounds up to whole lines, 80009 bytes for 80000, and this cuts the excess off, so
  // the text may end in the middle of a line.
  input.resize(size);
  std::copy_n("WALK", 4, input.begin());
  return input;
}

}  // namespace

void RepairWorkerTest::theFormatsWalkMovesTheBarBetweenReadingAndWriting() {
  MemoryFileApi files;
  // Each step is 8000 bytes, and step n puts the bar at 20 + 2n: 22 after the first and 40 after
  // the last.
  files.files[kInput] = WalkInput(80000);
  const WalkingRestorer restorer;
  const quelvara::RestorerRegistry registry({&restorer});
  const std::shared_ptr<quelvara::RepairState> state = quelvara::NewRepairState();
  std::atomic<bool> cancelled = false;
  QList<int> seen;
  JobProgress progress([&](int percent) { seen << percent; });
  const RepairOutcome outcome = RunRepairJob(*state, files, kInput, cancelled, progress, registry);
  QVERIFY(outcome.result.ok);
  QCOMPARE(outcome.crsGivenBack, std::int64_t{1});  // the restoration wrote the copy
  QVERIFY(std::is_sorted(seen.begin(), seen.end()));
  // The reading ends at 20, the walk's ten steps take the bar on to 40 in
  // steps of 2, the writing to 100.
  QList<int> walk;
  for (int p : seen) {
    // Both bounds are left out, since 20 also ends the reading and 40 also begins the writing.
    // What stays are the nine values that the walk alone can give.
    if (p > kAnalysisShare / 2 && p < kAnalysisShare) walk << p;
  }
  // The parentheses keep the commas of the list from being read as separate arguments of the
  // macro.
  QCOMPARE(walk, (QList<int>{22, 24, 26, 28, 30, 32, 34, 36, 38}));
  QCOMPARE(seen.last(), 100);
}

void RepairWorkerTest::closingTheWindowMidWalkStopsItAtItsNextStepAndLeavesNothing() {
  MemoryFileApi memory;
  const std::string second = "/m/altre.mp3";
  const Bytes input = WalkInput(100000);
  memory.files[kInput] = input;
  memory.files[second] = WalkInput(30000);
  // Declared before the form, as is the registry, because the worker keeps the registry's address
  // and the job may use both until the form is gone.
  WalkingRestorer restorer(true);
  const quelvara::RestorerRegistry registry({&restorer});
  TForm1 form;
  ReleaseWalkAtEnd release{restorer};
  form.Worker()->SetFiles(&memory);
  form.Worker()->SetRestorers(&registry);
  // The runner for several files, so that one click starts a run of two and the test can see that
  // the second is not begun.
  form.OpenDialog1->SetFilesRunner([&](TOpenDialog&) -> std::optional<QStringList> {
    return QStringList{QString::fromStdString(kInput), QString::fromStdString(second)};
  });
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  MessageWatcher watcher(form);

  QTest::mouseClick(form.Button1, Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return restorer.held_.load(); }, 20000));
  // Halfway through the first file's walk: the bar is inside the walk's
  // share of that file's part of the run.
  QVERIFY(QTest::qWaitFor([&] { return form.ProgressBar1->value() > 0; }, 5000));
  const int midway = form.ProgressBar1->value();
  // The first file weighs about 77% of the run, 100001 of 130002, and its walk is held at 30% of
  // the file's own share, which puts the bar near 23.
  QVERIFY2(midway > 5 && midway < 40, qPrintable(QString::number(midway)));

  QElapsedTimer took;
  took.start();
  // The walk is still held at this point, so the window can close in good time just by cancelling
  // it.
  QVERIFY(form.close());
  // The walk stopped at its next check, well before anyone released it.
  QVERIFY2(took.elapsed() < 2000, qPrintable(QString::number(took.elapsed())));
  // Still false, so it was the cancellation that ended the walk and not a release.
  QVERIFY(!restorer.released_);
  QTest::qWait(50);
  QVERIFY(!form.Worker()->IsRunning());
  QVERIFY(watcher.texts.isEmpty());
  // No copy of either file, the second not even started.
  QCOMPARE(memory.files.size(), std::size_t{2});
  QVERIFY(memory.files[kInput] == input);
  QCOMPARE(memory.OpenHandles(), std::size_t{0});
}

void RepairWorkerTest::closingTheWindowWhileARecognisedInputIsReadStopsAtTheNextRead() {
  // Held in the middle of reading a recognised input whole, before its walk.
  MemoryFileApi memory;
  const Bytes input = WalkInput(300000);
  memory.files[kInput] = input;
  const int headReads =
      static_cast<int>((quelvara::kRecognitionHead + quelvara::ReadChunkSize - 1) /
                       quelvara::ReadChunkSize);
  // The third read after those of the head falls within the reading of the whole input, since
  // 300000 bytes take more than that. Later reads are slowed to a millisecond each, so the job
  // can't get to its walk before the window closes.
  HeldFileApi held(memory, headReads + 3, std::chrono::milliseconds(1));
  const WalkingRestorer restorer;
  const quelvara::RestorerRegistry registry({&restorer});
  TForm1 form;
  ReleaseAtEnd release{held};
  Prepare(form, held);
  // Set after Prepare() but before the click, as the job needs the registry when it starts.
  form.Worker()->SetRestorers(&registry);
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  MessageWatcher watcher(form);

  QTest::mouseClick(form.Button1, Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return held.held(); }, 20000));
  QVERIFY(QTest::qWaitFor([&] { return form.ProgressBar1->value() > 0; }, 5000));
  QVERIFY(form.ProgressBar1->value() < kAnalysisShare / 2);  // still reading
  held.Release();
  const int readsBeforeClose = held.reads();
  QVERIFY(form.close());
  QVERIFY2(held.reads() <= readsBeforeClose + 1,
           qPrintable(QStringLiteral("%1 reads before, %2 after")
                          .arg(readsBeforeClose)
                          .arg(held.reads())));
  // The job ended during the reading: it did not go on to hand a partly read input to the
  // restorer.
  QCOMPARE(restorer.walks_.load(), 0);  // the walk never started
  QTest::qWait(50);
  QVERIFY(!form.Worker()->IsRunning());
  QVERIFY(watcher.texts.isEmpty());
  QCOMPARE(memory.files.size(), std::size_t{1});
  QCOMPARE(memory.OpenHandles(), std::size_t{0});
}

void RepairWorkerTest::aRunGivesEachFileItsShareOfTheBar() {
  // Weights 3 chunks, 1 chunk, empty: the first file ends near 75, the
  // second near 100, and the bar never goes back.
  MemoryFileApi files;
  const std::vector<std::string> inputs = {"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"};
  files.files[inputs[0]] = Chunks(3);
  files.files[inputs[1]] = Chunks(1);
  files.files[inputs[2]] = {};
  const std::shared_ptr<quelvara::RepairState> state = quelvara::NewRepairState();
  std::atomic<bool> cancelled = false;
  QList<int> seen;
  JobProgress progress([&](int percent) { seen << percent; });
  const quelvara::RestorerRegistry none({});
  const RunOutcome run = RunRepairSet(*state, files, inputs, cancelled, progress, none);
  QVERIFY(!run.cancelled);
  QCOMPARE(run.files.size(), std::size_t{3});
  for (const RepairOutcome& outcome : run.files) QVERIFY(outcome.result.ok);
  QVERIFY(files.files["/m/a-fix.mp3"] == Chunks(3));
  QVERIFY(files.files["/m/c-fix.mp3"].empty());
  QVERIFY2(std::is_sorted(seen.begin(), seen.end()), qPrintable(QString::number(seen.size())));
  // Each file weighs its size plus 1, so that an empty one still has a share. The total is 98272 +
  // 32758 + 1 = 131031, and the first file ends at 9827200 / 131031, just under 75, which is cut
  // to 74.
  const std::int64_t total = 3 * kChunk + 1 + kChunk + 1 + 1;
  const int firstEnd = static_cast<int>((3 * kChunk + 1) * 100 / total);
  QVERIFY2(seen.contains(firstEnd), qPrintable(QStringLiteral("%1 not in %2").arg(firstEnd).arg(
                                        [&] { QStringList l; for (int v : seen) l << QString::number(v); return l.join(u','); }())));
  QVERIFY(firstEnd >= 74 && firstEnd <= 75);
  QCOMPARE(seen.last(), 100);  // the empty last file ends the run too

  // Cancelled before it starts: no file is run.
  cancelled = true;
  const RunOutcome stopped = RunRepairSet(*state, files, inputs, cancelled, progress, none);
  QVERIFY(stopped.cancelled);
  QVERIFY(stopped.files.empty());
}

void RepairWorkerTest::aRunRefusesACopyThatWouldReplaceOneOfItsInputs() {
  MemoryFileApi files;
  // The list holds two clashes: the copy of the first input has the name of the second, and the
  // last two inputs differ just in their extension.
  const std::vector<std::string> inputs = {"/m/a.mp3", "/m/a-fix.mp3", "/m/b.mp3", "/m/b.wav"};
  for (const std::string& path : inputs) files.files[path] = ToBytes("x\r\ny\r\n");
  const std::shared_ptr<quelvara::RepairState> state = quelvara::NewRepairState();
  std::atomic<bool> cancelled = false;
  JobProgress progress([](int) {});
  const quelvara::RestorerRegistry none({});
  const RunOutcome run = RunRepairSet(*state, files, inputs, cancelled, progress, none);
  QCOMPARE(run.files.size(), std::size_t{4});
  // a.mp3's copy would be the input a-fix.mp3: not made.
  QVERIFY(!run.files[0].result.ok);
  // A refused file carries its reason in `refusal`, with the name of the file that the copy would
  // have replaced.
  QVERIFY2(run.files[0].refusal.find("«/m/a-fix.mp3»") != std::string::npos,
           run.files[0].refusal.c_str());
  QVERIFY(files.files["/m/a-fix.mp3"] == ToBytes("x\r\ny\r\n"));
  QVERIFY(run.files[1].result.ok);
  // The second input is repaired as any other, and its own name ending in "-fix" gets the ending
  // once more.
  QVERIFY(files.files["/m/a-fix-fix.mp3"] == ToBytes("x\ny\n"));
  QVERIFY(run.files[2].result.ok);
  // b.wav gives the same copy as b.mp3, made a moment before: not made,
  // unless the two names give copies of their own.
  const std::string bCopy = quelvara::MakeOutputPath("/m/b.mp3");
  const std::string wavCopy = quelvara::MakeOutputPath("/m/b.wav");
  QCOMPARE(run.files[3].result.ok, bCopy != wavCopy);
  QCOMPARE(RunMessage(run.files).contains(QStringLiteral(u"No reparats: a.mp3")), true);
}

void RepairWorkerTest::runMessageTotalsTheFilesAndNamesThoseWithMoreToSay_data() {
  // e is exact, g has guessed parts, u is undamaged, n has a note and f failed. The test builds
  // each file's name from its letter and its place in the row, counted from 0, so the fourth of
  // the first row is n3.
  QTest::addColumn<QStringList>("kinds");  // one letter a file: e g u n f
  QTest::addColumn<QString>("message");
  const QString head = kDone;
  QTest::newRow("one of each")
      << QStringList{"e", "g", "u", "n", "f"}
      << head + QStringLiteral(u"\n5 arxius en total:\n  exactes: 1\n  amb parts endevinades: 1\n"
                               u"  no semblaven malmesos: 1\n  amb una nota: 1\n  no reparats: 1\n"
                               u"Amb parts endevinades: g1-fix.mp3.\n"
                               u"Potser els falten CR de l'original: n3-fix.mp3.\n"
                               u"No reparats: f4.mp3.\n"
                               u"No s'ha pogut obrir «/m/f4.mp3»: no existeix l'arxiu o el directori");
  // The totals are listed even when they are 0, while the lines with names are left out when they
  // would be empty.
  QTest::newRow("two exact") << QStringList{"e", "e"}
                             << head + QStringLiteral(u"\n2 arxius en total:\n  exactes: 2\n"
                                                      u"  amb parts endevinades: 0\n  no semblaven malmesos: 0\n"
                                                      u"  amb una nota: 0\n  no reparats: 0");
  // One line names five files at most, and 7 - 5 = 2 are counted at the end. With no more than
  // five, as in the next row, the last two names are joined by "i".
  QTest::newRow("seven guessed, five named")
      << QStringList{"g", "g", "g", "g", "g", "g", "g"}
      << head + QStringLiteral(u"\n7 arxius en total:\n  exactes: 0\n  amb parts endevinades: 7\n"
                               u"  no semblaven malmesos: 0\n  amb una nota: 0\n  no reparats: 0\n"
                               u"Amb parts endevinades: g0-fix.mp3, g1-fix.mp3, g2-fix.mp3, g3-fix.mp3, "
                               u"g4-fix.mp3 i 2 més.");
  QTest::newRow("two noted") << QStringList{"n", "e", "n"}
                             << head + QStringLiteral(u"\n3 arxius en total:\n  exactes: 1\n"
                                                      u"  amb parts endevinades: 0\n  no semblaven malmesos: 0\n"
                                                      u"  amb una nota: 2\n  no reparats: 0\n"
                                                      u"Potser els falten CR de l'original: n0-fix.mp3 i n2-fix.mp3.");
}

void RepairWorkerTest::runMessageTotalsTheFilesAndNamesThoseWithMoreToSay() {
  QFETCH(QStringList, kinds);
  QFETCH(QString, message);
  std::vector<RepairOutcome> files;
  for (qsizetype i = 0; i < kinds.size(); ++i) {
    const std::string kind = kinds.at(i).toStdString();
    const std::string stem = "/m/" + kind + std::to_string(i);
    RepairOutcome o;
    o.result.inputPath = stem + ".mp3";
    o.result.outputPath = stem + "-fix.mp3";
    o.result.ok = kind != "f";
    // "a\nb" has a bare LF and no pair, so it counts as undamaged. The other text has a CR before
    // each LF, so the other kinds count as damaged and differ by the one field set below.
    o.counts = CountsOf(kind == "u" ? "a\nb" : "a\r\nb\r\n");
    if (kind == "g") o.guessedParts = 2;
    if (kind == "n") o.crsMaybeLost = 3;
    // The last line of the message is made from this failure: the operation gives "No s'ha pogut
    // obrir", and ENOENT gives the cause.
    if (kind == "f") o.result.failure = {quelvara::FileOperation::kOpenInput, o.result.inputPath, ENOENT};
    files.push_back(o);
  }
  QCOMPARE(RunMessage(files), message);
  QCOMPARE(AnyFailed(files), kinds.contains(QStringLiteral("f")));
}

void RepairWorkerTest::anUndamagedUnknownBinaryReachesTheWindowAsItIs() {
  // 1 MB of evenly spread bytes with the CR LF pairs chance leaves: the
  // check does not call it damaged, and the copy keeps those pairs.
  std::mt19937 random(41);
  Bytes healthy(1 << 20);
  for (auto& b : healthy) b = static_cast<std::uint8_t>(random());
  // Makes sure the bytes hold at least one CR LF. Without one, a job that took out CRs would also
  // give the same bytes, and the test would prove nothing.
  QVERIFY(WithoutCrLf(healthy) != healthy);
  MemoryFileApi files;
  files.files[kInput] = healthy;
  const std::shared_ptr<quelvara::RepairState> state = quelvara::NewRepairState();
  std::atomic<bool> cancelled = false;
  JobProgress progress([](int) {});
  const quelvara::RestorerRegistry none({});
  const RepairOutcome outcome = RunRepairJob(*state, files, kInput, cancelled, progress, none);
  QVERIFY(outcome.result.ok);
  // The thousands of bare LFs show that no conversion took place, so the job keeps the few pairs
  // there are, where the plain repair would have removed their CRs.
  QVERIFY(files.files[outcome.result.outputPath] == healthy);
  QVERIFY(outcome.copyEqualsInput);
  QCOMPARE(outcome.crsMaybeLost, std::int64_t{0});
  QCOMPARE(CompletionMessage(outcome),
           kDone + QStringLiteral(u"\nL'arxiu no semblava malmès: tema-fix.mp3 és igual que l'original."));
  // The same bytes with every LF given a CR: damaged, and repaired.
  Bytes damaged;
  for (std::size_t i = 0; i < healthy.size(); ++i) {
    // The conversion that leaves existing pairs alone. No bare LF remains, and that alone turns
    // the same data into a damaged file.
    if (healthy[i] == '\n' && (i == 0 || healthy[i - 1] != '\r')) damaged.push_back('\r');
    damaged.push_back(healthy[i]);
  }
  files.files[kInput] = damaged;
  const RepairOutcome repaired = RunRepairJob(*state, files, kInput, cancelled, progress, none);
  QVERIFY(repaired.result.ok);
  QVERIFY(!repaired.copyEqualsInput);
  // Compared with the plain repair and not with `healthy`, since the chance pairs of the healthy
  // bytes lose their CR too.
  QVERIFY(files.files[repaired.result.outputPath] == WithoutCrLf(damaged));
}

// Supplies main() with a QApplication, which the windows and message boxes of these tests need,
// and runs the slots of the class.
QTEST_MAIN(RepairWorkerTest)
#include "repair_worker_test.moc"
