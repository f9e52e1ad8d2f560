// The program's one window: a button that starts a repair, a progress bar
// that follows it, a credit label and the file-open dialog. Files and
// folders dropped on the window are repaired as well.
#ifndef QUELVARA_UI_UNIT1_H_
#define QUELVARA_UI_UNIT1_H_

#include <memory>

#include <QFont>
#include <QWidget>

class QCloseEvent;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class RepairWorker;
class TOpenDialog;
struct RepairOutcome;
struct RunOutcome;

namespace Ui {
class TForm1;
}

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // The components, created from the form description and owned by the
  // window.
  QPushButton* Button1 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  TOpenDialog* OpenDialog1 = nullptr;
  QLabel* Label1 = nullptr;

  // The font the window was designed in, 8-point "MS Sans Serif" at 96
  // pixels per inch, or the closest sans-serif font at the same pixel size
  // where it is not installed.
  static QFont FormFont();

  // Runs the repairs on a thread of their own; owned by the window.
  RepairWorker* Worker() const { return worker_; }

 public slots:
  // Asks for a file, or several, and starts their repair; JobFinished()
  // says how it went. Cancelling the dialog ends the program.
  void Button1Click();

 protected:
  void showEvent(QShowEvent* event) override;
  // While the window is idle, files and folders dropped on it are repaired
  // as if chosen in the dialog, a folder's files with it.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  // Closing the window during a job cancels the job and waits for it to
  // end, which takes at most one chunk: no copy is left and an earlier copy
  // keeps its contents.
  void closeEvent(QCloseEvent* event) override;

 private:
  // Starts the repair of `paths`, on an empty bar.
  void StartRun(const QStringList& paths);

  // The button is enabled again and the user is told how the run went: of
  // one file as ever, of several by their totals; nothing is said of a run
  // the window cancelled as it closed.
  void JobFinished(const RunOutcome& run);

  // Puts the window, frame included, in the middle of the screen.
  void CentreOnScreen();

  std::unique_ptr<Ui::TForm1> form_;
  RepairWorker* worker_ = nullptr;
  bool centred_ = false;
  bool closing_ = false;
  // What the last drop left out of its folders.
  int skipped_ = 0;
};

#endif  // QUELVARA_UI_UNIT1_H_
