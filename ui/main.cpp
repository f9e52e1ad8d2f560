// Quelvara: repairs files, MP3 files above all, in which a line-ending
// conversion put a CR before every LF.
#include <QApplication>

#include "startup.h"
#include "unit1.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  PrepareApplication(application);
  // The application's title: the caption of its message boxes.
  QApplication::setApplicationName(QStringLiteral("Quelvara"));

  TForm1 Form1;  // the main window
  Form1.show();
  return application.exec();
}
