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

// Qt's translations for the user's language, the icon, and the desktop entry
// the program's windows belong to.
void PrepareApplication(QApplication& application);

#endif  // QUELVARA_UI_STARTUP_H_
