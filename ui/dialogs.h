// The program's file-open dialog and message box, built on Qt's widgets with
// the behaviour of the classic Windows ones the window was designed around.
#ifndef QUELVARA_UI_DIALOGS_H_
#define QUELVARA_UI_DIALOGS_H_

#include <functional>
#include <optional>

#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>

// A file-open dialog configured like the Windows one: a title, a filter list
// written as "name|patterns|name|patterns", the 1-based index of the entry
// selected when it opens, and the chosen path in FileName. After a file has
// been chosen, FileName and FilterIndex hold the path and the entry the user
// ended on, and the next use starts from them.
//
// Several files may be chosen at once, with Ctrl or Shift in the list or as
// quoted names ("a.mp3" "b.mp3"): FileNames then holds them all, and
// FileName the first.
//
// It is always Qt's own dialog, never the desktop's, so that it looks and
// behaves the same everywhere. The user may type a name that does not exist.
class TOpenDialog : public QFileDialog {
  Q_OBJECT
  Q_PROPERTY(QString Filter READ Filter WRITE SetFilter)
  Q_PROPERTY(int FilterIndex READ FilterIndex WRITE SetFilterIndex)
  Q_PROPERTY(QString FileName READ FileName WRITE SetFileName)

 public:
  // Replaces the modal run of the dialog, for tests: called with the dialog
  // fully prepared (filters, selected entry, starting name) but not shown;
  // returns the chosen path, or nothing when the user cancels.
  using Runner = std::function<std::optional<QString>(TOpenDialog& dialog)>;
  // The same, for a user who chooses several files.
  using FilesRunner = std::function<std::optional<QStringList>(TOpenDialog& dialog)>;

  explicit TOpenDialog(QWidget* parent = nullptr);

  QString Filter() const { return filter_; }
  void SetFilter(const QString& filter) { filter_ = filter; }
  int FilterIndex() const { return filterIndex_; }
  void SetFilterIndex(int index) { filterIndex_ = index; }
  QString FileName() const { return fileName_; }
  void SetFileName(const QString& fileName) { fileName_ = fileName; }
  // Every file chosen the last time, FileName first.
  QStringList FileNames() const { return fileNames_; }

  // Shows the dialog modally. True when the user chose a file or several,
  // whose full paths are then in FileNames; false when the dialog was
  // cancelled or closed.
  bool Execute();

  void SetRunner(Runner runner) {
    runner_ = std::move(runner);
    filesRunner_ = nullptr;
  }
  void SetFilesRunner(FilesRunner runner) {
    filesRunner_ = std::move(runner);
    runner_ = nullptr;
  }

 public slots:
  // Several files chosen are taken as they are; one is taken as Qt's
  // dialog takes it (a folder is opened, a new name is accepted).
  void accept() override;

 public:
  // One entry of a Filter text: the name shown to the user and the
  // patterns, as written (";"-separated in the text).
  struct FilterEntry {
    QString name;
    QStringList patterns;
  };
  static QList<FilterEntry> ParseFilter(const QString& filter);

  // The patterns that make Qt's dialog match what the Windows dialog
  // matches: "*.*" is every file.
  static QStringList PlatformPatterns(const QStringList& patterns);

 private:
  void Prepare();
  // What the user chose, as the dialog stands.
  QStringList Chosen() const;

  QString filter_;
  int filterIndex_ = 1;
  QString fileName_;
  QStringList fileNames_;
  Runner runner_;
  FilesRunner filesRunner_;
};

// A modal message box with the application's title as its caption, a single
// "OK" button and, unless `icon` says otherwise, no icon; centred on the
// screen. Returns when the user has dismissed it.
void ShowMessage(QWidget* parent, const QString& text,
                 QMessageBox::Icon icon = QMessageBox::NoIcon);

#endif  // QUELVARA_UI_DIALOGS_H_
