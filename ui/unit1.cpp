#include "unit1.h"

#include <string>

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>

#include "dialogs.h"
#include "repair/messages.h"
#include "repair/output_path.h"
#include "repair/repair_job.h"
#include "startup.h"
#include "ui_unit1.h"

TForm1::TForm1(QWidget* parent)
    : QWidget(parent), form_(std::make_unique<Ui::TForm1>()) {
  form_->setupUi(this);
  Button1 = form_->Button1;
  ProgressBar1 = form_->ProgressBar1;
  OpenDialog1 = form_->OpenDialog1;
  Label1 = form_->Label1;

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

  // The job keeps this thread busy until it ends, so nothing else of the
  // window is drawn meanwhile: draw it once now that the dialog has gone,
  // and then the progress bar after each report.
  repaint();
  const std::string input = QFile::encodeName(OpenDialog1->FileName()).toStdString();
  const quelvara::RepairResult result = quelvara::RepairFile(
      input, quelvara::MakeOutputPath(input), [this](int percent) {
        ProgressBar1->setValue(percent);
        ProgressBar1->repaint();
      });

  Button1->setEnabled(true);
  Button1->setFocus();
  if (result.ok) {
    ShowMessage(this, QStringLiteral(u"Reparació acabada!"));
  } else {
    ShowMessage(this, QString::fromStdString(quelvara::DescribeFailure(result.failure)),
                QMessageBox::Warning);
  }
}
