// What the program sets up before its window opens.
#ifndef QUELVARA_UI_STARTUP_H_
#define QUELVARA_UI_STARTUP_H_

#include <QIcon>
#include <QLocale>

class QApplication;
class QCoreApplication;

// The compact disc the program shows as its icon.
QIcon ApplicationIcon();

// Loads Qt's own translations (the file dialog's buttons and labels) for
// `locale`. Returns false when Qt has none for it, and the texts stay in
// English.
bool InstallQtTranslations(QCoreApplication& application, const QLocale& locale);

// The program speaks Catalan whatever the user's locale: Qt's Catalan texts
// (its file dialog's labels and buttons), with "arxiu" for file as the
// program's own texts have it, and Catalan dates and names of file types in
// the dialog.
void InstallCatalanTexts(QCoreApplication& application);

// The Catalan texts, the icon, and the desktop entry the program's windows
// belong to.
void PrepareApplication(QApplication& application);

#endif  // QUELVARA_UI_STARTUP_H_
