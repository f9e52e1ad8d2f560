#include "completion_message.h"

#include <algorithm>

#include <QFile>
#include <QFileInfo>
#include <QStringList>

QString CompletionMessage(const RepairOutcome& outcome) {
  QStringList lines{QStringLiteral(u"Reparació acabada!")};
  const QString copy =
      QFileInfo(QFile::decodeName(QByteArray::fromStdString(outcome.result.outputPath)))
          .fileName();

  const quelvara::DamageCounts& c = outcome.counts;
  if (!quelvara::LooksDamaged(quelvara::JudgeDamage(c))) {
    // The plain repair takes out the CR of every CR LF pair, damaged or not.
    const std::int64_t lacking = std::max<std::int64_t>(0, c.crLf - outcome.crsGivenBack);
    if (lacking == 0 || outcome.copyEqualsInput) {
      lines << QStringLiteral(u"L'arxiu no semblava malmès: %1 és igual que l'original.")
                   .arg(copy);
    } else if (lacking == 1) {
      lines << QStringLiteral(u"L'arxiu no semblava malmès: a %1 li falta 1 CR de l'original.")
                   .arg(copy);
    } else {
      lines << QStringLiteral(u"L'arxiu no semblava malmès: a %1 li falten %2 CR de l'original.")
                   .arg(copy, QString::number(lacking));
    }
  }
  if (outcome.crsMaybeLost == 1) {
    lines << QStringLiteral(u"No s'ha pogut saber com es va malmetre: a %1 potser li falta 1 CR de l'original.")
                 .arg(copy);
  } else if (outcome.crsMaybeLost > 1) {
    lines << QStringLiteral(u"No s'ha pogut saber com es va malmetre: a %1 potser li falten %2 CR de l'original.")
                 .arg(copy, QString::number(outcome.crsMaybeLost));
  }
  if (outcome.guessedParts == 1) {
    lines << QStringLiteral(u"Hi ha 1 part de %1 que s'ha hagut d'endevinar.").arg(copy);
  } else if (outcome.guessedParts > 1) {
    lines << QStringLiteral(u"Hi ha %1 parts de %2 que s'han hagut d'endevinar.")
                 .arg(QString::number(outcome.guessedParts), copy);
  }
  return lines.join(u'\n');
}
