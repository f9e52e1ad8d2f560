/*
 * Answers a few of Qt's text lookups from a fixed table and leaves the others to the next
 * translator. The first entry in kTexts whose context and source both match gives the result.
 */
#include "arxiu_translator.h"

#include <cstring>

namespace {

struct Text {
  const char* context;
  const char* source;
  const char16_t* catalan;
};

// Qt's source texts, as its file dialog and icon provider ask for them.
constexpr Text kTexts[] = {
    {"QFileDialog", "File &name:", u"&Nom de l'arxiu:"},
    {"QFileDialog", "Files of type:", u"Arxius de tipus:"},
    {"QFileDialog", "Show &hidden files", u"Mostra els arxius &ocults"},
    {"QFileDialog", "All Files (*)", u"Tots els arxius (*)"},
    {"QFileDialog", "Files", u"Arxius"},
    {"QFileDialog", "%1\nFile not found.\nPlease verify the correct file name was given.",
     u"%1\nNo s'ha trobat l'arxiu.\nComproveu que el nom de l'arxiu és correcte."},
    {"QAbstractFileIconProvider", "File", u"Arxiu"},
    {"QAbstractFileIconProvider", "File Folder", u"Carpeta d'arxius"},
    {"QAbstractFileIconProvider", "%1 File", u"Arxiu %1"},
};

}  // namespace

QString ArxiuTranslator::translate(const char* context, const char* sourceText,
                                   const char*, int) const {
  if (context == nullptr || sourceText == nullptr) return {};
  for (const Text& text : kTexts) {
    // The match is exact, "&" and line breaks included; strcmp compares the characters, where ==
    // would compare pointers.
    if (std::strcmp(text.context, context) == 0 && std::strcmp(text.source, sourceText) == 0) {
      return QString::fromUtf16(text.catalan);
    }
  }
  // A null QString makes Qt go on to the next installed translator.
  return {};
}
