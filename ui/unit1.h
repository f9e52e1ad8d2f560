// The program's one window: a button that starts a repair, a progress bar
// that follows it, a credit label and the file-open dialog.
#ifndef QUELVARA_UI_UNIT1_H_
#define QUELVARA_UI_UNIT1_H_

#include <memory>

#include <QFont>
#include <QWidget>

class QCloseEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class RepairWorker;
class TOpenDialog;
struct RepairOutcome;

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
  // Asks for a file and starts its repair; JobFinished() says how it went.
  // Cancelling the dialog ends the program.
  void Button1Click();

 protected:
  void showEvent(QShowEvent* event) override;
  // Closing the window during a job cancels the job and waits for it to
  // end, which takes at most one chunk: no copy is left and an earlier copy
  // keeps its contents.
  void closeEvent(QCloseEvent* event) override;

 private:
  // The button is enabled again and the user is told how the job went;
  // nothing is said of a job the window cancelled as it closed.
  void JobFinished(const RepairOutcome& outcome);

  // Puts the window, frame included, in the middle of the screen.
  void CentreOnScreen();

  std::unique_ptr<Ui::TForm1> form_;
  RepairWorker* worker_ = nullptr;
  bool centred_ = false;
  bool closing_ = false;
};

#endif  // QUELVARA_UI_UNIT1_H_
