// The few texts of Qt's file dialog that Qt's Catalan translation words with
// "fitxer", said with "arxiu" as the rest of the program says them.
#ifndef QUELVARA_UI_ARXIU_TRANSLATOR_H_
#define QUELVARA_UI_ARXIU_TRANSLATOR_H_

#include <QTranslator>

// Installed after Qt's own translations, so that it is asked first; gives
// nothing for every other text, which Qt's translation then gives.
class ArxiuTranslator : public QTranslator {
  Q_OBJECT

 public:
  using QTranslator::QTranslator;

  QString translate(const char* context, const char* sourceText,
                    const char* disambiguation = nullptr, int n = -1) const override;
  bool isEmpty() const override { return false; }
};

#endif  // QUELVARA_UI_ARXIU_TRANSLATOR_H_
