#include "unit1.h"

#include <string>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>

#include "completion_message.h"
#include "dialogs.h"
#include "dropped_files.h"
#include "repair_worker.h"
#include "run_message.h"
#include "startup.h"
#include "ui_unit1.h"
#include "repair/files/messages.h"

TForm1::TForm1(QWidget* parent)
    : QWidget(parent), form_(std::make_unique<Ui::TForm1>()) {
  form_->setupUi(this);
  Button1 = form_->Button1;
  ProgressBar1 = form_->ProgressBar1;
  OpenDialog1 = form_->OpenDialog1;
  Label1 = form_->Label1;

  worker_ = new RepairWorker(this);
  // Each value comes once: the bar is drawn only when it changes.
  connect(worker_, &RepairWorker::progressChanged, ProgressBar1, &QProgressBar::setValue);
  connect(worker_, &RepairWorker::runFinished, this, &TForm1::JobFinished);
  setAcceptDrops(true);

  setFont(FormFont());
  setWindowIcon(ApplicationIcon());

  // A fixed frame with a close and a minimise box, and no maximise box.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(163, 66);

  // The label takes the size of its text, whatever font it ends up with.
  Label1->adjustSize();

  CentreOnScreen();
  Button1->setFocus();
}

TForm1::~TForm1() = default;

void TForm1::CentreOnScreen() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  // The frame's size is known once the window has a native window; until
  // then the client area stands for it.
  QMargins frame;
  if (windowHandle() != nullptr) frame = windowHandle()->frameMargins();
  QRect outer = rect().marginsAdded(frame);
  outer.moveCenter(screen->availableGeometry().center());
  move(outer.topLeft());
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!centred_ && !event->spontaneous()) {
    centred_ = true;
    CentreOnScreen();
  }
}

QFont TForm1::FormFont() {
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                    QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("Helvetica"), QStringLiteral("Nimbus Sans"),
                    QStringLiteral("DejaVu Sans")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  return font;
}

void TForm1::Button1Click() {
  Button1->setEnabled(false);
  if (!OpenDialog1->Execute()) {
    // The event loop ends once this handler has returned.
    QCoreApplication::quit();
    return;
  }
  skipped_ = 0;
  StartRun(OpenDialog1->FileNames());
}

void TForm1::StartRun(const QStringList& paths) {
  // The bar starts each run empty, not where the last one left it.
  ProgressBar1->setValue(0);
  worker_->Start(paths);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  if (Button1->isEnabled() && !worker_->IsRunning() && NamesLocalFiles(event->mimeData())) {
    event->acceptProposedAction();
  }
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
  if (Button1->isEnabled() && !worker_->IsRunning() && NamesLocalFiles(event->mimeData())) {
    event->acceptProposedAction();
  }
}

void TForm1::dropEvent(QDropEvent* event) {
  if (!Button1->isEnabled() || worker_->IsRunning() || !NamesLocalFiles(event->mimeData())) {
    return;
  }
  event->acceptProposedAction();
  const QStringList paths = FilesToRepair(event->mimeData()->urls(), &skipped_);
  if (paths.isEmpty()) {
    ShowMessage(this, QStringLiteral(u"No s'hi ha trobat cap arxiu per reparar."));
    return;
  }
  Button1->setEnabled(false);
  StartRun(paths);
}

void TForm1::JobFinished(const RunOutcome& run) {
  if (closing_ || run.cancelled || run.files.empty()) return;
  Button1->setEnabled(true);
  Button1->setFocus();
  // A run that made a copy has got to its end, whatever its files reported.
  for (const RepairOutcome& outcome : run.files) {
    if (outcome.result.ok) ProgressBar1->setValue(ProgressBar1->maximum());
  }
  QString skipped;
  if (skipped_ == 1) {
    skipped = QStringLiteral(u"\nS'ha deixat de banda 1 element de les carpetes que no és un arxiu regular (un enllaç, un dispositiu…).");
  } else if (skipped_ > 1) {
    skipped = QStringLiteral(u"\nS'han deixat de banda %1 elements de les carpetes que no són arxius regulars (enllaços, dispositius…).")
                  .arg(skipped_);
  }
  if (run.files.size() > 1) {
    ShowMessage(this, RunMessage(run.files) + skipped,
                AnyFailed(run.files) ? QMessageBox::Warning : QMessageBox::NoIcon);
    return;
  }
  const RepairOutcome& outcome = run.files.front();
  if (outcome.result.ok) {
    ShowMessage(this, CompletionMessage(outcome) + skipped);
  } else {
    ShowMessage(this,
                QString::fromStdString(quelvara::DescribeFailure(outcome.result.failure)) + skipped,
                QMessageBox::Warning);
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (worker_->IsRunning()) {
    closing_ = true;
    worker_->Cancel();
    worker_->Wait();
  }
  QWidget::closeEvent(event);
}
