#include "dialogs.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

TOpenDialog::TOpenDialog(QWidget* parent) : QFileDialog(parent) {
  setOption(QFileDialog::DontUseNativeDialog, true);
  setAcceptMode(QFileDialog::AcceptOpen);
  // A file, which need not exist yet: the name typed is taken as it is.
  setFileMode(QFileDialog::AnyFile);
  // Or several, chosen together in the list (its two views share one
  // selection).
  for (const char* view : {"listView", "treeView"}) {
    if (auto* v = findChild<QAbstractItemView*>(QString::fromLatin1(view))) {
      v->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
  }
}

QStringList TOpenDialog::Chosen() const {
  // Names typed in quotes are taken whether or not the list shows them (it
  // shows only the selected type's files); Qt's dialog would keep only
  // those it shows. Choosing several in the list writes them there too.
  const auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  const QString text = edit != nullptr ? edit->text().trimmed() : QString();
  if (text.startsWith(u'"')) {
    QStringList names;
    const QStringList parts = text.split(u'"');
    for (qsizetype i = 1; i < parts.size(); i += 2) {
      if (parts.at(i).isEmpty()) continue;
      names << (QDir::isAbsolutePath(parts.at(i)) ? parts.at(i)
                                                  : directory().absoluteFilePath(parts.at(i)));
    }
    if (!names.isEmpty()) return names;
  }
  return selectedFiles();
}

void TOpenDialog::accept() {
  if (Chosen().size() > 1) {
    QDialog::accept();
    return;
  }
  QFileDialog::accept();
}

QList<TOpenDialog::FilterEntry> TOpenDialog::ParseFilter(const QString& filter) {
  QList<FilterEntry> entries;
  const QStringList parts = filter.split(u'|');
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns;
    for (const QString& pattern : parts.at(i + 1).split(u';')) {
      if (!pattern.trimmed().isEmpty()) patterns << pattern.trimmed();
    }
    entries.append({parts.at(i), patterns});
  }
  return entries;
}

QStringList TOpenDialog::PlatformPatterns(const QStringList& patterns) {
  // On Windows "*.*" names every file, with an extension or without; here it
  // would only match names with a dot. Qt's dialog already compares names
  // without regard to case, so *.mp3 lists TEMA.MP3 as Windows does.
  QStringList result;
  for (const QString& pattern : patterns) {
    result << (pattern == u"*.*" ? QStringLiteral("*") : pattern);
  }
  return result;
}

void TOpenDialog::Prepare() {
  // Qt's dialog takes the patterns from the parenthesised end of each entry,
  // so each entry is given with the patterns that work here, and the list
  // then shows the names exactly as the filter text has them.
  const QList<FilterEntry> entries = ParseFilter(filter_);
  QStringList nameFilters;
  for (const FilterEntry& entry : entries) {
    nameFilters << QStringLiteral("%1 (%2)").arg(
        entry.name, PlatformPatterns(entry.patterns).join(u' '));
  }
  setNameFilters(nameFilters);
  if (!nameFilters.isEmpty()) {
    const qsizetype index =
        filterIndex_ >= 1 && filterIndex_ <= nameFilters.size() ? filterIndex_ - 1 : 0;
    selectNameFilter(nameFilters.at(index));  // found by its text: before renaming
  }
  if (auto* types = findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
    for (qsizetype i = 0; i < entries.size() && i < types->count(); ++i) {
      types->setItemText(int(i), entries.at(i).name);
    }
  }
  if (!fileName_.isEmpty()) selectFile(fileName_);
}

bool TOpenDialog::Execute() {
  Prepare();
  std::optional<QStringList> chosen;
  if (filesRunner_) {
    chosen = filesRunner_(*this);
  } else if (runner_) {
    if (std::optional<QString> one = runner_(*this)) chosen = QStringList{*one};
  } else if (exec() == QDialog::Accepted && !Chosen().isEmpty()) {
    chosen = Chosen();
  }
  if (!chosen || chosen->isEmpty()) return false;
  fileNames_ = *chosen;
  fileName_ = fileNames_.first();
  // Like the path, the entry the user ended on is where the next use starts.
  const QList<FilterEntry> entries = ParseFilter(filter_);
  for (qsizetype i = 0; i < entries.size(); ++i) {
    if (entries.at(i).name == selectedNameFilter()) filterIndex_ = int(i) + 1;
  }
  return true;
}

namespace {

// A message box that opens in the middle of the screen rather than over its
// parent window.
class CentredMessageBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);  // settles the box's final size
    if (event->spontaneous()) return;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
};

}  // namespace

void ShowMessage(QWidget* parent, const QString& text, QMessageBox::Icon icon) {
  CentredMessageBox box(parent);
  box.setWindowTitle(QGuiApplication::applicationDisplayName());
  box.setIcon(icon);
  box.setText(text);
  box.setTextFormat(Qt::PlainText);
  // The button reads "OK" in every language, as the window's other texts
  // are the program's own.
  QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  box.exec();
}
