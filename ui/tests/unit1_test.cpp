// Tests of the window on Qt's offscreen platform: its fixed layout and texts,
// the file-open dialog, and whole repairs started from the button with a
// stand-in for the dialog's modal run. The repairs run on a thread of their
// own, so each test lets the event loop run until the job's message has been
// shown and dismissed.
#include <functional>
#include <optional>
#include <set>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

#include "dialogs.h"
#include "repair_worker.h"
#include "run_message.h"
#include "startup.h"
#include "unit1.h"
#include "repair/files/messages.h"
#include "repair/files/output_path.h"
#include "repair/plain/repair_job.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The opening line of the success messages. Some tests compare the box's text with it alone,
// others expect further lines after it, so it carries no trailing newline of its own.
const QString kDone = QStringLiteral(u"Reparació acabada!");

// Creates the file or empties an existing one, and returns true only when it opened and took the
// whole array. The folder must exist already, so tests call mkpath first and wrap both calls in
// QVERIFY.
bool WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Gives a marker text when the file can't be opened, so a missing copy never passes for an empty
// one. The test of an empty input needs that difference, since it expects zero bytes back.
QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray("<unreadable>");
  return file.readAll();
}

// What a message box showed, and the window's state while it was open.
struct Shown {
  QString text;
  QString title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
  // Centre of the box's outer frame in global coordinates, ready to be compared with the centre of
  // the screen.
  QPoint centre;
  bool button1Enabled = false;
  // Starts at -1, outside the bar's range of 0 to 100, so an entry whose value was never filled in
  // can't look like a real reading.
  int progress = -1;
};

// Watches for the modal message boxes a click opens, writes down what each
// showed and dismisses it with its button, as the user would.
class MessageWatcher {
 public:
  // Polling works while a message box blocks its caller, because the box's modal run has an event
  // loop of its own that still delivers the timer's ticks. Create the watcher before the action
  // that opens a box, and after the form it refers to.
  explicit MessageWatcher(TForm1& form) : form_(form) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }
  const QList<Shown>& shown() const { return shown_; }

 private:
  void Poll() {
    // The cast gives null for other modal widgets, such as the file dialog, so those are left for
    // the test to handle.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // A box that has been hidden is skipped, so a tick arriving between its dismissal and its
    // destruction does not write it down again.
    if (box == nullptr || !box->isVisible()) return;
    Shown s;
    s.text = box->text();
    s.title = box->windowTitle();
    s.icon = box->icon();
    for (QAbstractButton* b : box->buttons()) s.buttons << b->text();
    s.centre = box->frameGeometry().center();
    // The window's state has to be read before the click below, while the box is still open.
    // Afterwards the code that showed the box carries on and may change it.
    s.button1Enabled = form_.Button1->isEnabled();
    s.progress = form_.ProgressBar1->value();
    shown_.append(s);
    // Clicking closes the box and lets the blocked call that opened it return.
    if (!box->buttons().isEmpty()) box->buttons().first()->click();
  }

  // Held by reference and read on each recorded box, so the form must outlive the watcher. Tests
  // declare the form first, which makes it the last to be destroyed.
  TForm1& form_;
  QTimer timer_;
  QList<Shown> shown_;
};

// Runs the event loop until `count` messages have been shown and dismissed.
bool WaitForMessages(const MessageWatcher& watcher, int count) {
  // The count covers the watcher's whole life, so a test's second repair waits for 2, not 1. An
  // entry is appended before its box is clicked away, hence the second condition: without it the
  // wait could end with the box still open. Returns false after 20 seconds.
  return QTest::qWaitFor(
      [&] {
        return watcher.shown().size() >= count && QApplication::activeModalWidget() == nullptr;
      },
      20000);
}

// "Reparació acabada!" and the line said of an input that did not look damaged
// and whose copy is the same, named by its file name.
QString DoneUnchanged(const QString& copy) {
  // Takes the copy's bare file name, such as "gran-fix.mp3", because the message names the file
  // without its folder.
  return kDone + QStringLiteral(u"\nL'arxiu no semblava malmès: ") + copy +
         QStringLiteral(u" és igual que l'original.");
}

// Records every value the progress bar takes and every value it is painted
// with, together with the button's state at that moment.
class ProgressRecorder : public QObject {
 public:
  explicit ProgressRecorder(TForm1& form) : form_(form) {
    // The filter sees the bar's events before the bar does. Being a QObject lets the recorder
    // serve as filter and as the connection's context, so both end when it is destroyed.
    form.ProgressBar1->installEventFilter(this);
    // Qt emits valueChanged only when the value differs from the present one. Resetting a bar that
    // already stands at 0 therefore leaves no entry, while resetting it from 100 leaves a 0.
    connect(form.ProgressBar1, &QProgressBar::valueChanged, this, [this](int value) {
      values << value;
      // Latches: one value arriving while the button is enabled marks the whole recording, and
      // nothing resets it.
      if (form_.Button1->isEnabled()) enabledDuringJob = true;
    });
  }
  QList<int> values;
  QList<int> painted;
  bool enabledDuringJob = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == form_.ProgressBar1 && event->type() == QEvent::Paint) {
      painted << form_.ProgressBar1->value();
    }
    // Returning false passes the event on, so the bar still paints itself and the recorder does
    // not alter what it observes.
    return false;
  }

 private:
  TForm1& form_;
};

// Reads the rows under the view's root index, which is the folder on show, from the first column.
// The sort goes by character code, so capitals come before small letters: "TEMA2.MP3" precedes
// "carpeta". Without a list it returns one marker entry, which can't match the counts of 3, 4 or 7
// that callers wait for.
QStringList ListedNames(TOpenDialog& dialog) {
  QStringList names;
  auto* view = dialog.findChild<QListView*>(QStringLiteral("listView"));
  if (view == nullptr || view->model() == nullptr) return {QStringLiteral("<no list>")};
  const QModelIndex root = view->rootIndex();
  for (int row = 0; row < view->model()->rowCount(root); ++row) {
    names << view->model()->index(row, 0, root).data().toString();
  }
  names.sort();
  return names;
}

// Reaches the translators that are children of the application object. Run after each test, it
// keeps the Catalan texts installed by one test from changing the texts that the next one sees.
void RemoveTranslators() {
  for (QTranslator* t : qApp->findChildren<QTranslator*>()) {
    QCoreApplication::removeTranslator(t);
    delete t;
  }
}

}  // namespace

// Qt Test runs the private slots in the order declared, apart from the special names: initTestCase
// runs once at the start, cleanup after each test and each data row, and a slot ending in _data
// supplies the rows for the test of the same name. A new test must be declared here to run at all.
class Unit1Test : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void windowHasItsFixedLayout();
  void componentsHaveTheirPlacesAndTexts_data();
  void componentsHaveTheirPlacesAndTexts();
  void fontFallsBackToSansSerifAtElevenPixels();
  void iconIsA32By32DiscOfAtMost16Colours();
  void dialogIsConfiguredAsDesigned();
  void filtersListEveryFileAndMatchWithoutCase();
  void clickRepairsTheChosenFile_data();
  void clickRepairsTheChosenFile();
  void enterAndSpaceOnTheButtonStartARepair();
  void progressBarFollowsTheJobAndStartsEachJobEmpty();
  void secondRepairOffersThePreviousPathAndEntry();
  void cancellingTheDialogEndsTheProgram_data();
  void cancellingTheDialogEndsTheProgram();
  void closingTheWindowEndsTheProgram();
  void failedJobShowsWhyAndReenablesTheButton_data();
  void failedJobShowsWhyAndReenablesTheButton();
  void dialogFollowsTheUsersLanguage();
  void dialogIsCatalanWhateverTheLocale();
  void dialogTakesSeveralFiles();
  void severalChosenFilesAreRepairedOnOneBarAndTotalled();
  void droppedFilesAndFoldersAreRepaired();
  void cleanup();

 private:
  // One temporary folder shared by all the tests and deleted with this object. Nothing is cleared
  // between tests, so each uses file or folder names of its own; a new test should do the same, or
  // it may find another's copies.
  QTemporaryDir dir_;
};

// A failure here stops the run before the first test, since the others can't do without the
// folder. The application's name is set because Qt uses it as the display name when no other has
// been given, and the window test checks that.
void Unit1Test::initTestCase() {
  QVERIFY(dir_.isValid());
  // As the program's main block does.
  PrepareApplication(*qApp);
  QApplication::setApplicationName(QStringLiteral("Quelvara"));
}

void Unit1Test::cleanup() { RemoveTranslators(); }

void Unit1Test::windowHasItsFixedLayout() {
  TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));

  QCOMPARE(form.windowTitle(), QStringLiteral("Quelvara"));
  QCOMPARE(QGuiApplication::applicationDisplayName(), QStringLiteral("Quelvara"));
  // Size, minimum and maximum are all the same, which is what keeps the user from resizing the
  // window.
  QCOMPARE(form.size(), QSize(163, 66));
  QCOMPARE(form.minimumSize(), QSize(163, 66));
  QCOMPARE(form.maximumSize(), QSize(163, 66));
  const Qt::WindowFlags flags = form.windowFlags();
  QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
  QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
  QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
  QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));

  const QPoint screenCentre = form.screen()->availableGeometry().center();
  // Integer centres are rounded, so the two may differ by a pixel in each direction; the sum of
  // both differences may reach 2.
  QVERIFY2((form.frameGeometry().center() - screenCentre).manhattanLength() <= 2,
           qPrintable(QStringLiteral("window centre %1,%2, screen centre %3,%4")
                          .arg(form.frameGeometry().center().x())
                          .arg(form.frameGeometry().center().y())
                          .arg(screenCentre.x())
                          .arg(screenCentre.y())));

  // The button has the focus; the tab order is button, then progress bar.
  QCOMPARE(form.focusWidget(), form.Button1);
  QCOMPARE(form.Button1->nextInFocusChain(), form.ProgressBar1);

  // The window owns its four components, created in the form's order.
  const QObjectList children = form.children();
  // Keeps the form's own order of children but skips any that are not one of the four, such as
  // helper objects. A component that is missing, owned by something else or created in another
  // order makes the comparison fail.
  QList<QObject*> components;
  for (QObject* child : children) {
    if (child == form.Label1 || child == form.Button1 || child == form.ProgressBar1 ||
        child == form.OpenDialog1) {
      components << child;
    }
  }
  QCOMPARE(components, (QList<QObject*>{form.Label1, form.Button1, form.ProgressBar1,
                                        form.OpenDialog1}));
  QVERIFY(!form.OpenDialog1->isVisible());
}

// The name column is also the object name by which the test finds the widget. A size of -1 by -1
// marks a row where only the position is compared.
void Unit1Test::componentsHaveTheirPlacesAndTexts_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("geometry");
  QTest::addColumn<QString>("text");
  QTest::newRow("Button1") << "Button1" << QRect(8, 8, 81, 25) << "Reparar MP3";
  QTest::newRow("ProgressBar1") << "ProgressBar1" << QRect(8, 40, 150, 16) << "";
  // The label's size follows its text; only its place is fixed.
  QTest::newRow("Label1") << "Label1" << QRect(104, 8, -1, -1) << "by Truvi !";
}

void Unit1Test::componentsHaveTheirPlacesAndTexts() {
  QFETCH(QString, name);
  QFETCH(QRect, geometry);
  QFETCH(QString, text);
  TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  auto* widget = form.findChild<QWidget*>(name);
  QVERIFY(widget != nullptr);
  QCOMPARE(widget->parentWidget(), &form);
  QVERIFY(widget->isVisible());
  // A negative width is the marker from the data rows: compare the place alone. The label's size
  // is checked further down against its own size hint.
  if (geometry.width() < 0) {
    QCOMPARE(widget->pos(), geometry.topLeft());
  } else {
    QCOMPARE(widget->geometry(), geometry);
  }
  // Nothing sticks out of the client area.
  QVERIFY(form.rect().contains(widget->geometry()));

  const QFontMetrics metrics(widget->font());
  if (auto* button = qobject_cast<QPushButton*>(widget)) {
    QCOMPARE(button->text(), text);
    QVERIFY(button->isEnabled());
    // The caption fits inside the button with room for its frame.
    QVERIFY(metrics.horizontalAdvance(text) + 8 <= button->width());
    QVERIFY(metrics.height() + 4 <= button->height());
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    QCOMPARE(label->text(), text);
    QCOMPARE(label->size(), label->sizeHint());
    QVERIFY(label->width() >= metrics.horizontalAdvance(text));
    QVERIFY(label->height() >= metrics.height());
  } else if (auto* bar = qobject_cast<QProgressBar*>(widget)) {
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(bar->value(), 0);
    QVERIFY(!bar->isTextVisible());
    QCOMPARE(bar->orientation(), Qt::Horizontal);
  } else {
    // Reached when a row names a widget of none of the three kinds, so that a new row can't pass
    // without its text being checked.
    QFAIL("unexpected component");
  }
}

// QFontInfo describes the font actually in use, not the one asked for, so the result depends on
// what the machine has installed. That is why a set of families is accepted, while size, weight
// and slant must match exactly.
void Unit1Test::fontFallsBackToSansSerifAtElevenPixels() {
  TForm1 form;
  const std::set<QString> sansSerif = {
      QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
      QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("Helvetica"),
      QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Sans")};
  // The casts give both pointers one type, without which the braced list has no element type for
  // the loop to deduce.
  for (QWidget* widget : {static_cast<QWidget*>(form.Button1),
                          static_cast<QWidget*>(form.Label1)}) {
    const QFontInfo info(widget->font());
    QVERIFY2(sansSerif.count(info.family()) == 1, qPrintable(info.family()));
    QCOMPARE(info.pixelSize(), 11);
    QVERIFY(!info.bold());
    QVERIFY(!info.italic());
  }
}

void Unit1Test::iconIsA32By32DiscOfAtMost16Colours() {
  TForm1 form;
  QVERIFY(!form.windowIcon().isNull());
  QVERIFY(form.windowIcon().availableSizes().contains(QSize(32, 32)));
  // Loads the picture straight from the resources, because an icon may hand back a scaled or
  // altered pixmap. The conversion to ARGB32 gives each pixel an alpha value, on which the checks
  // below depend.
  const QImage image = QImage(QStringLiteral(":/quelvara/quelvara.xpm"))
                           .convertToFormat(QImage::Format_ARGB32);
  QCOMPARE(image.size(), QSize(32, 32));
  std::set<QRgb> colours;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // Fully transparent pixels are left out, so the background does not count as one of the 16
      // colours.
      if (qAlpha(image.pixel(x, y)) != 0) colours.insert(image.pixel(x, y));
    }
  }
  QVERIFY2(colours.size() <= 16, qPrintable(QString::number(colours.size())));
  // A disc: the corners and the centre hole are transparent, the ring opaque.
  for (const QPoint p : {QPoint(0, 0), QPoint(31, 0), QPoint(0, 31), QPoint(31, 31),
                         QPoint(15, 15), QPoint(16, 16)}) {
    QCOMPARE(qAlpha(image.pixel(p)), 0);
  }
  // These points lie between about 8 and 12.5 pixels from the centre: 10,10 is 5.5 away on both
  // axes, near 7.8 in all, and 15,3 is 12.5 above it. Together they sample the ring near its inner
  // and outer parts.
  for (const QPoint p : {QPoint(15, 3), QPoint(3, 15), QPoint(28, 16), QPoint(16, 28),
                         QPoint(10, 10), QPoint(22, 22)}) {
    QCOMPARE(qAlpha(image.pixel(p)), 255);
  }
}

// Checks the dialog's settings first, then what it holds at the moment Execute hands it to the
// runner.
void Unit1Test::dialogIsConfiguredAsDesigned() {
  TForm1 form;
  TOpenDialog& dialog = *form.OpenDialog1;
  QCOMPARE(dialog.windowTitle(), QStringLiteral("Selecciona l'arxiu que vols reparar"));
  // The filter string alternates labels and patterns, separated by bars. The labels become the
  // entries of the type list, and FilterIndex counts those entries from 1, not from 0.
  QCOMPARE(dialog.Filter(),
           QStringLiteral("Arxius MP3 (*.mp3)|*.mp3|Tots els arxius (*.*)|*.*"));
  QCOMPARE(dialog.FilterIndex(), 1);
  QCOMPARE(dialog.FileName(), QString());
  // The tests find the dialog's parts by the object names of Qt's own widgets, such as
  // "fileTypeCombo" and "fileNameEdit". A native dialog has no such children.
  QVERIFY(dialog.testOption(QFileDialog::DontUseNativeDialog));
  // This mode accepts a name that does not exist yet, which the test with "nou.mp3" relies on.
  QCOMPARE(dialog.fileMode(), QFileDialog::AnyFile);
  QCOMPARE(dialog.acceptMode(), QFileDialog::AcceptOpen);
  QCOMPARE(dialog.defaultSuffix(), QString());

  // What it shows when it opens.
  QStringList entries;
  QString selected;
  // Starts as true, the wrong answer, so the check after Execute also fails if the runner was
  // never called.
  bool visible = true;
  // The runner takes the place of the dialog's modal run. A returned path means that the user
  // chose it; nullopt means that the user cancelled, and Execute then returns false.
  dialog.SetRunner([&](TOpenDialog& d) -> std::optional<QString> {
    auto* types = d.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    if (types != nullptr) {
      for (int i = 0; i < types->count(); ++i) entries << types->itemText(i);
    }
    selected = d.selectedNameFilter();
    visible = d.isVisible();
    return std::nullopt;
  });
  QVERIFY(!dialog.Execute());
  QCOMPARE(entries, (QStringList{QStringLiteral("Arxius MP3 (*.mp3)"),
                                 QStringLiteral("Tots els arxius (*.*)")}));
  QCOMPARE(selected, QStringLiteral("Arxius MP3 (*.mp3)"));
  QVERIFY(!visible);
  QCOMPARE(dialog.FileName(), QString());  // a cancelled dialog keeps no name
}

// The folder gets six files and one subfolder. The MP3 filter should leave 4 names: three files,
// whatever the case of their extension, and the subfolder. The second filter should show all 7,
// including "LLEGEIX", which has no dot for "*.*" to match literally.
void Unit1Test::filtersListEveryFileAndMatchWithoutCase() {
  const QString folder = dir_.filePath(QStringLiteral("llista"));
  QVERIFY(QDir().mkpath(folder + QStringLiteral("/carpeta")));
  for (const char* name : {"tema.mp3", "TEMA2.MP3", "Cançó.Mp3", "notes.txt", "LLEGEIX",
                           "tema.mp3.bak"}) {
    QVERIFY(WriteBytes(folder + u'/' + QString::fromUtf8(name), "x"));
  }

  TForm1 form;
  TOpenDialog& dialog = *form.OpenDialog1;
  QStringList mp3, all;
  QString allName;
  dialog.SetRunner([&](TOpenDialog& d) -> std::optional<QString> {
    d.setDirectory(folder);
    d.show();
    // The dialog's file model fills and filters its list in the background, so the names must be
    // waited for. A timeout only warns, because QVERIFY can't return from a lambda that has a
    // result; the comparisons after Execute then report the difference.
    if (!QTest::qWaitFor([&] { return ListedNames(d).size() == 4; }, 5000)) {
      qWarning("the list did not settle at 4 names");
    }
    mp3 = ListedNames(d);
    // Choose the second entry as the user would, from the keyboard.
    auto* types = d.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    // If the key press does not change the entry, the list stays at 4 names and the wait below
    // runs out.
    if (types != nullptr) QTest::keyClick(types, Qt::Key_Down);
    if (!QTest::qWaitFor([&] { return ListedNames(d).size() == 7; }, 5000)) {
      qWarning("the list did not settle at 7 names");
    }
    all = ListedNames(d);
    allName = d.selectedNameFilter();
    d.hide();
    return std::nullopt;
  });
  QVERIFY(!dialog.Execute());
  QCOMPARE(mp3, (QStringList{QStringLiteral("Cançó.Mp3"), QStringLiteral("TEMA2.MP3"),
                             QStringLiteral("carpeta"), QStringLiteral("tema.mp3")}));
  QCOMPARE(allName, QStringLiteral("Tots els arxius (*.*)"));
  QCOMPARE(all, (QStringList{QStringLiteral("Cançó.Mp3"), QStringLiteral("LLEGEIX"),
                             QStringLiteral("TEMA2.MP3"), QStringLiteral("carpeta"),
                             QStringLiteral("notes.txt"), QStringLiteral("tema.mp3"),
                             QStringLiteral("tema.mp3.bak")}));
}

// Each row gives a path below the "clic" folder, the expected copy's path there, the bytes before
// and after, and the full text of the message.
void Unit1Test::clickRepairsTheChosenFile_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("outputName");
  QTest::addColumn<QByteArray>("input");
  QTest::addColumn<QByteArray>("expected");
  QTest::addColumn<QString>("message");
  // A broken tag and no audio: the MP3 walk finds no structure to follow,
  // and the box says that the plain repair's copy may lack CRs.
  QTest::newRow("plain name")
      << "tema.mp3" << "tema-fix.mp3" << QByteArray("ID3\r\n\x00\r\r\nX\r", 10)
      << QByteArray("ID3\n\x00\r\nX\r", 8)
      << kDone + QStringLiteral(u"\nNo s'ha pogut seguir l'estructura del format ni saber com es va "
                                u"malmetre: a tema-fix.mp3 se li han tret 2 CR que potser eren de "
                                u"l'original.");
  // The stem keeps its capitals while the copy's extension comes out in small letters, so
  // "TEMA.MP3" gives "TEMA-fix.mp3".
  QTest::newRow("capitals") << "TEMA.MP3" << "TEMA-fix.mp3" << QByteArray("\r\n")
                            << QByteArray("\n") << kDone;
  QTest::newRow("non-ASCII folder and name")
      << QString::fromUtf8("música/cançó.mp3") << QString::fromUtf8("música/cançó-fix.mp3")
      << QByteArray("a\r\nb\r\n") << QByteArray("a\nb\n") << kDone;
}

// Follows one repair through its stages: the dialog, the running job, the message box, and the
// window and files afterwards.
void Unit1Test::clickRepairsTheChosenFile() {
  QFETCH(QString, name);
  QFETCH(QString, outputName);
  QFETCH(QByteArray, input);
  QFETCH(QByteArray, expected);
  QFETCH(QString, message);
  const QString path = dir_.filePath(QStringLiteral("clic/") + name);
  // Makes the folder part of the row's name as well, which the row with "música/" needs.
  QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
  QVERIFY(WriteBytes(path, input));

  TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  // Starts as true so that the test fails unless the runner really saw the button disabled.
  bool enabledWhileChoosing = true;
  int runs = 0;
  form.OpenDialog1->SetRunner([&](TOpenDialog&) -> std::optional<QString> {
    ++runs;
    enabledWhileChoosing = form.Button1->isEnabled();
    return path;
  });
  // Recorder and watcher must both exist before the click, or they could miss the first values or
  // the box.
  ProgressRecorder progress(form);
  MessageWatcher watcher(form);

  QTest::mouseClick(form.Button1, Qt::LeftButton);
  // The click has returned with the job under way.
  QVERIFY(form.Worker()->IsRunning());
  QVERIFY(!form.Button1->isEnabled());
  QVERIFY(WaitForMessages(watcher, 1));

  QCOMPARE(runs, 1);
  QVERIFY(!enabledWhileChoosing);
  QVERIFY(!progress.enabledDuringJob);
  QCOMPARE(watcher.shown().size(), 1);
  // A reference into the watcher's list, valid as long as no further message is appended. The
  // checks below start no other job.
  const Shown& box = watcher.shown().first();
  QCOMPARE(box.text, message);
  QCOMPARE(box.title, QStringLiteral("Quelvara"));
  QCOMPARE(box.icon, QMessageBox::NoIcon);
  QCOMPARE(box.buttons, QStringList{QStringLiteral("OK")});
  // The button is enabled again by the time the box opens, not only once it has been dismissed.
  QVERIFY(box.button1Enabled);
  QVERIFY((box.centre - form.screen()->availableGeometry().center()).manhattanLength() <= 2);

  QCOMPARE(ReadBytes(dir_.filePath(QStringLiteral("clic/") + outputName)), expected);
  QCOMPARE(ReadBytes(path), input);  // the chosen file is left as it was
  QCOMPARE(form.OpenDialog1->FileName(), path);
  QVERIFY(form.Button1->isEnabled());
  QCOMPARE(form.focusWidget(), form.Button1);
  QCOMPARE(form.ProgressBar1->value(), 100);
}

// Space clicks a focused Qt button anyway, but Return does so only if the button is set up for it,
// so both keys are tried. The input has no CR LF pair; its outcome doesn't matter here, just the
// number of dialogs and messages.
void Unit1Test::enterAndSpaceOnTheButtonStartARepair() {
  const QString path = dir_.filePath(QStringLiteral("tecles.mp3"));
  QVERIFY(WriteBytes(path, "ab"));
  TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  int runs = 0;
  form.OpenDialog1->SetRunner([&](TOpenDialog&) -> std::optional<QString> {
    ++runs;
    return path;
  });
  MessageWatcher watcher(form);
  QTest::keyClick(form.Button1, Qt::Key_Return);
  QCOMPARE(runs, 1);
  QVERIFY(WaitForMessages(watcher, 1));
  // Sent only after the first message is gone, since a disabled button would ignore the key while
  // the job runs.
  QTest::keyClick(form.Button1, Qt::Key_Space);
  QCOMPARE(runs, 2);
  QVERIFY(WaitForMessages(watcher, 2));
  QCOMPARE(watcher.shown().size(), 2);
}

// Three jobs on one form: a large file that reports progress, then a single byte and an empty
// file, which show how the bar is reset between jobs.
void Unit1Test::progressBarFollowsTheJobAndStartsEachJobEmpty() {
  // 100,000 bytes without a CR LF pair: three full chunks and a short one.
  QByteArray big(100000, 'a');
  const QString bigPath = dir_.filePath(QStringLiteral("gran.mp3"));
  const QString onePath = dir_.filePath(QStringLiteral("un.mp3"));
  const QString emptyPath = dir_.filePath(QStringLiteral("buit.mp3"));
  QVERIFY(WriteBytes(bigPath, big));
  QVERIFY(WriteBytes(onePath, "\r"));
  QVERIFY(WriteBytes(emptyPath, ""));

  TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QCOMPARE(form.ProgressBar1->value(), 0);

  // One path for each click, in order. A further click would need a fourth entry, because
  // takeFirst must not be called on an empty list.
  QStringList queue = {bigPath, onePath, emptyPath};
  QList<int> valueWhenChoosing;
  form.OpenDialog1->SetRunner([&](TOpenDialog&) -> std::optional<QString> {
    valueWhenChoosing << form.ProgressBar1->value();
    return queue.takeFirst();
  });
  MessageWatcher watcher(form);

  ProgressRecorder first(form);
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  QVERIFY(WaitForMessages(watcher, 1));
  // The values fit chunks of 32,768 bytes: 32.768, 65.536 and 98.304 percent, rounded down, and
  // then 100 after the last 1,696 bytes. No 0 comes first, because the bar already stood there and
  // nothing changed.
  QCOMPARE(first.values, (QList<int>{32, 65, 98, 100}));
  QVERIFY(!first.enabledDuringJob);
  // The bar is drawn as each value arrives, and not again for the same one.
  for (int value : {32, 65, 98, 100}) {
    QVERIFY2(first.painted.count(value) == 1, qPrintable(QString::number(value)));
  }
  // Cutting four characters removes ".mp3" from the path before the copy's ending is added.
  QCOMPARE(ReadBytes(bigPath.chopped(4) + QStringLiteral("-fix.mp3")), big);

  // Jobs on one byte and on none report nothing: each starts on an empty
  // bar, not on the last job's 100, and fills it when it has ended.
  ProgressRecorder later(form);
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  QVERIFY(WaitForMessages(watcher, 2));
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  QVERIFY(WaitForMessages(watcher, 3));
  QCOMPARE(later.values, (QList<int>{0, 100, 0, 100}));
  QCOMPARE(form.ProgressBar1->value(), 100);
  // The second and third dialogs still see the previous job's 100, so the bar is emptied after the
  // file has been chosen, not when the button is pressed.
  QCOMPARE(valueWhenChoosing, (QList<int>{0, 100, 100}));
  QCOMPARE(watcher.shown().size(), 3);
  // None of the three had a CR LF pair: each copy is the same as its input.
  const QStringList copies = {QStringLiteral("gran-fix.mp3"), QStringLiteral("un-fix.mp3"),
                              QStringLiteral("buit-fix.mp3")};
  for (int i = 0; i < 3; ++i) {
    QCOMPARE(watcher.shown().at(i).text, DoneUnchanged(copies.at(i)));
    // The bar is filled before the box opens, so the user never reads the message over a partly
    // filled bar.
    QCOMPARE(watcher.shown().at(i).progress, 100);
  }
  QCOMPARE(ReadBytes(onePath.chopped(4) + QStringLiteral("-fix.mp3")), QByteArray("\r"));
  QCOMPARE(ReadBytes(emptyPath.chopped(4) + QStringLiteral("-fix.mp3")), QByteArray());
}

void Unit1Test::secondRepairOffersThePreviousPathAndEntry() {
  const QString folder = dir_.filePath(QString::fromUtf8("segona/àlbum"));
  QVERIFY(QDir().mkpath(folder));
  const QString first = folder + QString::fromUtf8("/pista ú.mp3");
  QVERIFY(WriteBytes(first, "x\r\n"));

  TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QList<QStringList> offered;
  QStringList typed;
  QStringList folders;
  QStringList filters;
  form.OpenDialog1->SetRunner([&](TOpenDialog& d) -> std::optional<QString> {
    // selectedFiles gives full paths, while the edit field read next shows just the file name, so
    // the two are checked separately.
    offered << d.selectedFiles();
    auto* edit = d.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    typed << (edit != nullptr ? edit->text() : QStringLiteral("<no edit>"));
    folders << QDir(d.directory()).absolutePath();
    filters << d.selectedNameFilter();
    // The first time, the user also switches to the second entry.
    auto* types = d.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    // The list already has one entry at this point during the first run, so the key is pressed
    // only then. A second press would hide whether the entry had been kept.
    if (offered.size() == 1 && types != nullptr) {
      d.show();
      QTest::keyClick(types, Qt::Key_Down);
      d.hide();
    }
    return first;
  });
  MessageWatcher watcher(form);
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  QVERIFY(WaitForMessages(watcher, 1));
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  QVERIFY(WaitForMessages(watcher, 2));

  QCOMPARE(offered.size(), 2);
  QCOMPARE(typed.first(), QString());  // nothing offered before the first use
  QCOMPARE(offered.at(1), QStringList{first});
  QCOMPARE(typed.at(1), QString::fromUtf8("pista ú.mp3"));
  QCOMPARE(folders.at(1), folder);
  QCOMPARE(filters, (QStringList{QStringLiteral("Arxius MP3 (*.mp3)"),
                                 QStringLiteral("Tots els arxius (*.*)")}));
  QCOMPARE(form.OpenDialog1->FilterIndex(), 2);
  QCOMPARE(watcher.shown().size(), 2);
}

void Unit1Test::cancellingTheDialogEndsTheProgram_data() {
  QTest::addColumn<int>("repairsBefore");
  QTest::newRow("first use") << 0;
  QTest::newRow("after a repair") << 1;
}

// Clicks once more than the number of repairs. With one repair before, the runner's first call
// compares 0 < 1 and returns the path; the second compares 1 < 1 and cancels.
void Unit1Test::cancellingTheDialogEndsTheProgram() {
  QFETCH(int, repairsBefore);
  const QString path = dir_.filePath(QStringLiteral("abans.mp3"));
  QVERIFY(WriteBytes(path, "a\r\n"));

  TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  int runs = 0;
  form.OpenDialog1->SetRunner([&](TOpenDialog&) -> std::optional<QString> {
    if (runs++ < repairsBefore) return path;
    return std::nullopt;
  });
  MessageWatcher watcher(form);

  // Run the program's event loop: the click's cancelled dialog must end it.
  // If it does not, the guard ends it with another code.
  bool handlerReturned = false;
  // Posted to run once exec has started, because a request to quit has no effect on an event loop
  // that isn't running yet.
  QTimer::singleShot(0, [&] {
    for (int i = 0; i <= repairsBefore; ++i) {
      form.Button1->click();
      // A repair's job ends, and its message goes, before the next click.
      if (i < repairsBefore && !WaitForMessages(watcher, i + 1)) return;
    }
    // Set after the last click has come back, which shows that cancelling asks the event loop to
    // end and does not stop the process on the spot.
    handlerReturned = true;
  });
  QTimer::singleShot(10000, [] { QCoreApplication::exit(99); });
  const int code = QApplication::exec();

  QCOMPARE(code, 0);
  QVERIFY(handlerReturned);
  QCOMPARE(runs, repairsBefore + 1);
  QCOMPARE(watcher.shown().size(), repairsBefore);
  QVERIFY(!form.Button1->isEnabled());  // left disabled: the program is ending
}

// By default Qt leaves exec with code 0 when the last visible window closes. The close is posted
// so that it happens inside the loop, and the other exit code tells a timeout from a normal end.
void Unit1Test::closingTheWindowEndsTheProgram() {
  TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QTimer::singleShot(0, [&] { form.close(); });
  QTimer::singleShot(10000, [] { QCoreApplication::exit(99); });
  QCOMPARE(QApplication::exec(), 0);
}

// Two inputs that can't be read: a path where nothing exists, and one that exists but is a folder
// despite its ".mp3" name.
void Unit1Test::failedJobShowsWhyAndReenablesTheButton_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("makeFolder");
  QTest::newRow("missing file") << QString::fromUtf8("no-hi-és.mp3") << false;
  QTest::newRow("a folder") << QStringLiteral("carpeta.mp3") << true;
}

void Unit1Test::failedJobShowsWhyAndReenablesTheButton() {
  QFETCH(QString, name);
  QFETCH(bool, makeFolder);
  const QString folder = dir_.filePath(QStringLiteral("falla"));
  QVERIFY(QDir().mkpath(folder));
  const QString path = folder + u'/' + name;
  if (makeFolder) QVERIFY(QDir().mkpath(path));
  const QString output = path.chopped(4) + QStringLiteral("-fix.mp3");

  TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  form.OpenDialog1->SetRunner([&](TOpenDialog&) -> std::optional<QString> { return path; });
  MessageWatcher watcher(form);
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  QVERIFY(WaitForMessages(watcher, 1));

  // What the engine says about the same job, word for word.
  const std::string input = QFile::encodeName(path).toStdString();
  // Repeats the failed job directly and builds the expected text from its result, so a change of
  // wording in the engine does not break this test. What it pins down is that the window passes
  // the text on unaltered.
  const quelvara::RepairResult again =
      quelvara::RepairFile(input, quelvara::MakeOutputPath(input), {});
  QVERIFY(!again.ok);
  const QString expected = QString::fromStdString(quelvara::DescribeFailure(again.failure));

  QCOMPARE(watcher.shown().size(), 1);
  const Shown& box = watcher.shown().first();
  QCOMPARE(box.text, expected);
  QVERIFY2(box.text.contains(path), qPrintable(box.text));
  QVERIFY(box.text != kDone);
  QCOMPARE(box.title, QStringLiteral("Quelvara"));
  QCOMPARE(box.buttons, QStringList{QStringLiteral("OK")});
  QVERIFY(box.button1Enabled);
  QVERIFY(form.Button1->isEnabled());
  // After a failure the bar is empty, unlike after a success, where it stays at 100.
  QCOMPARE(form.ProgressBar1->value(), 0);
  // Checked after both attempts, so neither the window's job nor the direct call may leave a
  // partial copy behind.
  QVERIFY(!QFileInfo::exists(output));
}

// Needs Qt's own Catalan translation to be present, or the first check fails. It is installed
// before the form is built, so the dialog's texts are translated from the start.
void Unit1Test::dialogFollowsTheUsersLanguage() {
  QVERIFY(InstallQtTranslations(*qApp, QLocale(QStringLiteral("ca_ES"))));
  TForm1 form;
  QStringList buttons;
  form.OpenDialog1->SetRunner([&](TOpenDialog& d) -> std::optional<QString> {
    if (auto* box = d.findChild<QDialogButtonBox*>()) {
      for (QAbstractButton* b : box->buttons()) buttons << b->text();
    }
    return std::nullopt;
  });
  QVERIFY(!form.OpenDialog1->Execute());
  buttons.sort();
  QVERIFY2(buttons.contains(QString::fromUtf8("Cancel·la")), qPrintable(buttons.join(u',')));
  // The list compares whole strings, so "Cancel·la" does not count as containing "Cancel".
  QVERIFY2(!buttons.contains(QStringLiteral("Cancel")), qPrintable(buttons.join(u',')));

  // The message box's button keeps its own text.
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  MessageWatcher watcher(form);
  // This call returns once the box has been closed, which the watcher does from inside the box's
  // event loop. So the record is complete on the next line and no wait is needed.
  ShowMessage(&form, kDone);
  QCOMPARE(watcher.shown().size(), 1);
  QCOMPARE(watcher.shown().first().buttons, QStringList{QStringLiteral("OK")});
}

void Unit1Test::dialogIsCatalanWhateverTheLocale() {
  // The tests run under LANG=C.UTF-8, as a user without a Catalan locale.
  InstallCatalanTexts(*qApp);
  TForm1 form;
  QStringList texts;
  // Keyed by object name, so that particular labels can be checked. The flat list beside it also
  // gathers buttons, tool tips and actions for the general checks.
  QMap<QString, QString> labels;
  form.OpenDialog1->SetRunner([&](TOpenDialog& d) -> std::optional<QString> {
    d.show();
    for (QLabel* l : d.findChildren<QLabel*>()) {
      labels[l->objectName()] = l->text();
      texts << l->text();
    }
    for (QAbstractButton* b : d.findChildren<QAbstractButton*>()) texts << b->text() << b->toolTip();
    for (QAction* a : d.findChildren<QAction*>()) texts << a->text();
    d.hide();
    return std::nullopt;
  });
  QVERIFY(!form.OpenDialog1->Execute());
  QCOMPARE(labels.value(QStringLiteral("lookInLabel")), QStringLiteral("Cerca a:"));
  QCOMPARE(labels.value(QStringLiteral("fileNameLabel")), QStringLiteral("&Nom de l'arxiu:"));
  QCOMPARE(labels.value(QStringLiteral("fileTypeLabel")), QStringLiteral("Arxius de tipus:"));
  QVERIFY2(texts.contains(QStringLiteral("&Obre")), qPrintable(texts.join(u'|')));
  QVERIFY2(texts.contains(QString::fromUtf8("Cancel·la")), qPrintable(texts.join(u'|')));
  QVERIFY2(texts.contains(QStringLiteral("Mostra els arxius &ocults")), qPrintable(texts.join(u'|')));
  for (const QString& text : texts) {
    // Turns down any text with "fitxer" in it, in capitals or not, since the dialog's word for a
    // file is "arxiu".
    QVERIFY2(!text.contains(QStringLiteral("itxer"), Qt::CaseInsensitive), qPrintable(text));
    for (const char* english : {"Look in:", "&Open", "Open", "Cancel", "File &name:",
                                "Files of type:", "Back", "Show &hidden files"}) {
      // Compares complete texts, so an English word that is merely part of a Catalan one does no
      // harm.
      QVERIFY2(text != QString::fromLatin1(english), qPrintable(text));
    }
  }
  // The names of file types the dialog shows, and its dates, are Catalan.
  QCOMPARE(QLocale().language(), QLocale::Catalan);
  QCOMPARE(QCoreApplication::translate("QAbstractFileIconProvider", "File"), QStringLiteral("Arxiu"));
}

// Sets no runner, so Execute performs the dialog's real modal run and a timer plays the user from
// within it.
void Unit1Test::dialogTakesSeveralFiles() {
  const QString folder = dir_.filePath(QStringLiteral("diversos"));
  QVERIFY(QDir().mkpath(folder));
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "d.txt"}) {
    QVERIFY(WriteBytes(folder + u'/' + QString::fromLatin1(name), "x"));
  }
  TForm1 form;
  TOpenDialog& dialog = *form.OpenDialog1;
  // The user's part, once the dialog is up: `choose` picks the files.
  const auto run = [&](const std::function<void(TOpenDialog&)>& choose) {
    QTimer::singleShot(0, [&] {
      if (!QTest::qWaitFor([&] { return dialog.isVisible(); }, 5000)) return;
      dialog.setDirectory(folder);
      // Three names, not four: the MP3 filter hides d.txt. Waiting for them makes sure that the
      // rows exist before a test clicks on them.
      if (!QTest::qWaitFor([&] { return ListedNames(dialog).size() == 3; }, 5000)) {
        qWarning("the list did not settle at 3 names");
      }
      choose(dialog);
    });
    return dialog.Execute();
  };

  // Names typed in quotes, then Enter.
  QVERIFY(run([](TOpenDialog& d) {
    auto* edit = d.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    // Rejecting closes the dialog, so a missing widget makes the test fail at once where it would
    // otherwise stay blocked in the modal run.
    if (edit == nullptr) return d.reject();
    edit->setText(QStringLiteral("\"a.mp3\" \"c.mp3\" \"d.txt\""));
    QTest::keyClick(edit, Qt::Key_Return);
  }));
  // d.txt too, though the list, showing MP3 files, does not show it.
  QCOMPARE(dialog.FileNames(),
           (QStringList{folder + QStringLiteral("/a.mp3"), folder + QStringLiteral("/c.mp3"),
                        folder + QStringLiteral("/d.txt")}));
  // With several files chosen, FileName gives the first of FileNames.
  QCOMPARE(dialog.FileName(), folder + QStringLiteral("/a.mp3"));

  // Two rows of the list, the second with Ctrl, then the Open button.
  QVERIFY(run([](TOpenDialog& d) {
    auto* view = d.findChild<QListView*>(QStringLiteral("listView"));
    auto* box = d.findChild<QDialogButtonBox*>();
    if (view == nullptr || box == nullptr) return d.reject();
    const QModelIndex root = view->rootIndex();
    QModelIndex b, c;
    for (int row = 0; row < view->model()->rowCount(root); ++row) {
      const QModelIndex index = view->model()->index(row, 0, root);
      if (index.data().toString() == u"b.mp3") b = index;
      if (index.data().toString() == u"c.mp3") c = index;
    }
    // The clicks go to the viewport, because visualRect gives positions in its coordinates. The
    // plain click selects b.mp3 alone, and Ctrl then adds c.mp3 without dropping it.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(b).center());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      view->visualRect(c).center());
    box->button(QDialogButtonBox::Open)->click();
  }));
  QCOMPARE(dialog.FileNames(),
           (QStringList{folder + QStringLiteral("/b.mp3"), folder + QStringLiteral("/c.mp3")}));

  // One file typed is one file, as ever; a name that does not exist too.
  for (const QString& name : {QStringLiteral("b.mp3"), QStringLiteral("nou.mp3")}) {
    QVERIFY(run([&](TOpenDialog& d) {
      auto* edit = d.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (edit == nullptr) return d.reject();
      edit->setText(name);
      QTest::keyClick(edit, Qt::Key_Return);
    }));
    QCOMPARE(dialog.FileNames(), QStringList{folder + u'/' + name});
  }
}

// One run over a damaged file, an undamaged one and a missing one, to show that a failure doesn't
// keep the others from being repaired and that a single message sums up all three.
void Unit1Test::severalChosenFilesAreRepairedOnOneBarAndTotalled() {
  const QString folder = dir_.filePath(QStringLiteral("tres"));
  QVERIFY(QDir().mkpath(folder));
  const QString damaged = folder + QStringLiteral("/malmes.mp3");
  const QString undamaged = folder + QStringLiteral("/sa.mp3");
  const QString missing = folder + QString::fromUtf8("/no-hi-és.mp3");
  QByteArray text;
  // Each line has 11 bytes, so the damaged file has 44,000 against the other's 50,000. If progress
  // goes by bytes, it ends at about 47 percent.
  for (int i = 0; i < 4000; ++i) text += "una linia\r\n";
  QVERIFY(WriteBytes(damaged, text));
  QVERIFY(WriteBytes(undamaged, QByteArray(50000, 'a')));

  TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  form.OpenDialog1->SetFilesRunner([&](TOpenDialog&) -> std::optional<QStringList> {
    return QStringList{damaged, undamaged, missing};
  });
  ProgressRecorder progress(form);
  MessageWatcher watcher(form);
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  QVERIFY(form.Worker()->IsRunning());
  QVERIFY(WaitForMessages(watcher, 1));

  QCOMPARE(watcher.shown().size(), 1);
  const Shown& box = watcher.shown().first();
  // The categories add up to the three files: 1 exact, 1 that did not look damaged and 1 not
  // repaired. The failure's description is built from the operation and error expected for a
  // missing file, so its wording stays the engine's own.
  QCOMPARE(box.text,
           kDone + QString::fromUtf8("\n3 arxius en total:\n  exactes: 1\n  amb parts endevinades: 0\n"
                                     "  no semblaven malmesos: 1\n  amb una nota: 0\n  no reparats: 1\n"
                                     "No reparats: no-hi-és.mp3.\n") +
               QString::fromStdString(quelvara::DescribeFailure(
                   {quelvara::FileOperation::kOpenInput, QFile::encodeName(missing).toStdString(), ENOENT})));
  // One failed file is enough for the warning icon, although the message still opens with the
  // success line.
  QCOMPARE(box.icon, QMessageBox::Warning);
  QCOMPARE(box.progress, 100);
  QVERIFY(box.button1Enabled);
  QByteArray repaired = text;
  // Removing one byte from each of the 4,000 lines leaves 40,000 bytes to compare with the copy.
  repaired.replace("\r\n", "\n");
  QCOMPARE(ReadBytes(folder + QStringLiteral("/malmes-fix.mp3")), repaired);
  QCOMPARE(ReadBytes(folder + QStringLiteral("/sa-fix.mp3")), QByteArray(50000, 'a'));
  // One bar over the three: it only goes forward, and the first file, the
  // smaller, ends before the middle.
  QVERIFY(std::is_sorted(progress.values.begin(), progress.values.end()));
  QVERIFY(!progress.enabledDuringJob);
  QVERIFY2(progress.values.size() >= 4, qPrintable(QString::number(progress.values.size())));
  QCOMPARE(progress.values.last(), 100);
}

// The dropped folder holds three regular files at different depths and four entries to leave out.
// With the single file dropped beside it, that gives the 4 repaired and 4 skipped that the message
// must report.
void Unit1Test::droppedFilesAndFoldersAreRepaired() {
  const QString top = dir_.filePath(QStringLiteral("deixats/carpeta"));
  const QString outside = dir_.filePath(QStringLiteral("deixats/fora"));
  QVERIFY(QDir().mkpath(top + QStringLiteral("/sub/més")));
  QVERIFY(QDir().mkpath(outside));
  QVERIFY(WriteBytes(top + QStringLiteral("/b.mp3"), "b\r\n"));
  QVERIFY(WriteBytes(top + QStringLiteral("/a.txt"), "a\r\n"));
  QVERIFY(WriteBytes(top + QString::fromUtf8("/sub/més/c.mp3"), "c\r\n"));
  QVERIFY(WriteBytes(outside + QStringLiteral("/e.mp3"), "e\r\n"));
  // A link to a folder outside, a link to a file outside, a link back up
  // (a loop) and a FIFO: none is repaired.
  QVERIFY(QFile::link(outside, top + QStringLiteral("/enllac")));
  QVERIFY(QFile::link(outside + QStringLiteral("/e.mp3"), top + QStringLiteral("/e.mp3")));
  QVERIFY(QFile::link(top, top + QStringLiteral("/sub/amunt")));
  // Opening a FIFO to read normally blocks until something writes to it, so a run that tried to
  // repair this one could hang.
  QCOMPARE(::mkfifo(QFile::encodeName(top + QStringLiteral("/canonada")).constData(), 0600), 0);
  const QString single = dir_.filePath(QStringLiteral("deixats/sol.mp3"));
  QVERIFY(WriteBytes(single, "s\r\n"));

  TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  MessageWatcher watcher(form);
  // Sends the two events a real drag would bring, and stops if the first is refused, as no drop
  // would follow then. Both are handled before sendEvent returns, so the mime data can live on the
  // stack.
  const auto drop = [&](const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(80, 30), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent dropped(QPointF(80, 30), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &dropped);
    return dropped.isAccepted();
  };
  QVERIFY(!drop({QUrl(QStringLiteral("https://example.com/a.mp3"))}));  // not a local file

  // The drop returns with the run started but not finished, which is what lets the next lines test
  // the window while it is busy.
  QVERIFY(drop({QUrl::fromLocalFile(top), QUrl::fromLocalFile(single)}));
  QVERIFY(!form.Button1->isEnabled());
  // A second drop while the run goes on is refused.
  QVERIFY(!drop({QUrl::fromLocalFile(single)}));
  QVERIFY(WaitForMessages(watcher, 1));
  QCOMPARE(watcher.shown().size(), 1);
  const QString& text = watcher.shown().first().text;
  // a.txt counts among the four: the files found in a dropped folder are not limited to the MP3
  // extension.
  QVERIFY2(text.startsWith(kDone + QStringLiteral("\n4 arxius en total:\n  exactes: 4\n")),
           qPrintable(text));
  QVERIFY2(text.endsWith(QStringLiteral(
               "\nS'han deixat de banda 4 elements de les carpetes que no són arxius regulars "
               "(enllaços, dispositius…).")),
           qPrintable(text));
  // Each copy has the name the engine gives it, beside its original.
  for (const QString& input : {top + QStringLiteral("/b.mp3"), top + QStringLiteral("/a.txt"),
                               top + QString::fromUtf8("/sub/més/c.mp3"), single}) {
    const QString copy = QFile::decodeName(QByteArray::fromStdString(
        quelvara::MakeOutputPath(QFile::encodeName(input).toStdString())));
    QVERIFY2(QFileInfo::exists(copy), qPrintable(copy));
  }
  QCOMPARE(ReadBytes(top + QString::fromUtf8("/sub/més/c-fix.mp3")), QByteArray("c\n"));
  // Nothing was made through the links.
  QCOMPARE(QDir(outside).entryList(QDir::Files), QStringList{QStringLiteral("e.mp3")});
  QVERIFY(form.Button1->isEnabled());

  // One file dropped: the message of one file, as from the dialog.
  QVERIFY(drop({QUrl::fromLocalFile(single)}));
  QVERIFY(WaitForMessages(watcher, 2));
  QCOMPARE(watcher.shown().at(1).text, kDone);
}

// Creates the QApplication that the widgets need and runs the slots of the class. The include
// after it brings in the generated meta-object code, which a Q_OBJECT class declared in a source
// file requires.
QTEST_MAIN(Unit1Test)
#include "unit1_test.moc"
