#include "startup.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "arxiu_translator.h"

// The picture is compiled into the program as a Qt resource of this library,
// which must be registered by hand since the library is linked statically.
static void RegisterResources() { Q_INIT_RESOURCE(quelvara); }

QIcon ApplicationIcon() {
  static const bool registered = (RegisterResources(), true);
  (void)registered;
  QIcon icon;
  icon.addFile(QStringLiteral(":/quelvara/quelvara.xpm"), QSize(32, 32));
  return icon;
}

bool InstallQtTranslations(QCoreApplication& application, const QLocale& locale) {
  auto* translator = new QTranslator(&application);
  if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  return true;
}

void InstallCatalanTexts(QCoreApplication& application) {
  const QLocale catalan(QLocale::Catalan, QLocale::Spain);
  QLocale::setDefault(catalan);
  InstallQtTranslations(application, catalan);
  // Installed last, asked first.
  QCoreApplication::installTranslator(new ArxiuTranslator(&application));
}

void PrepareApplication(QApplication& application) {
  InstallCatalanTexts(application);
  QApplication::setWindowIcon(ApplicationIcon());
  QGuiApplication::setDesktopFileName(QStringLiteral("quelvara"));
}
