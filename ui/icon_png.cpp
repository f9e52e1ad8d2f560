// Build tool: converts the icon's XPM source to the PNG that desktops load.
#include <cstdio>

#include <QImage>

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "ús: %s ICONA.xpm ICONA.png\n", argv[0]);
    return 2;
  }
  QImage icon;
  if (!icon.load(QString::fromLocal8Bit(argv[1]), "XPM")) {
    std::fprintf(stderr, "no s'ha pogut llegir %s\n", argv[1]);
    return 1;
  }
  if (!icon.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "no s'ha pogut escriure %s\n", argv[2]);
    return 1;
  }
  return 0;
}
