/*
 * Turns the outcome of a finished repair into the Catalan text shown to the user.
 * CompletionMessage gathers the lines in a fixed order: the input's state, CRs that may be lost or
 * else a bound that was hit, weaker checks, and guessed parts. Two helpers word the second step,
 * each choosing its sentence by the reason recorded in the outcome.
 */
#include "completion_message.h"

#include <algorithm>

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {

// The line for a plain repair that took out CRs nothing showed the damage
// had added.
QString PossibleLossLine(const RepairOutcome& outcome, const QString& copy) {
  // The caller makes sure this is above zero, so the choices between singular and plural below
  // have no zero case. The count becomes a string so that it can go into one arg call with the
  // file name: chained calls would also replace a "%2" that happened to be in the name.
  const std::int64_t n = outcome.crsMaybeLost;
  const QString count = QString::number(n);
  // What a walk of the format would have given back: the copy may lack them.
  const QString lacks =
      n == 1 ? QStringLiteral(u"a %1 potser li falta 1 CR de l'original.").arg(copy)
             : QStringLiteral(u"a %1 potser li falten %2 CR de l'original.").arg(copy, count);
  // Every CR taken out, none shown to be the damage's.
  const QString taken =
      n == 1 ? QStringLiteral(u"a %1 se li ha tret 1 CR que potser era de l'original.").arg(copy)
             : QStringLiteral(u"a %1 se li han tret %2 CR que potser eren de l'original.")
                   .arg(copy, count);
  // Used where lossByStatistics is set, so it is worded as a fact and not as a possibility. With a
  // count of 1, the genuine CR can be no other than that one.
  const QString someGenuine =
      n == 1 ? QStringLiteral(u"a %1 se li ha tret 1 CR, i era de l'original.").arg(copy)
             : QStringLiteral(u"a %1 se li han tret %2 CR, i alguns eren de l'original.")
                   .arg(copy, count);
  // Has no closing punctuation, because the cases that use it go on with ": " or a comma and a
  // further clause.
  const QString leftAlone =
      QStringLiteral(u"Per l'estadística, la conversió va deixar com estaven els CR LF que ja hi havia");
  switch (outcome.lossReason) {
    case quelvara::PlainReason::kUnrecognised:
      return outcome.lossByStatistics
                 ? QStringLiteral(u"No se'n coneix el format. ") + leftAlone + QStringLiteral(u": ") + someGenuine
                 : QStringLiteral(u"No se'n coneix el format ni com es va malmetre: ") + taken;
    case quelvara::PlainReason::kTooLarge:
      return QStringLiteral(u"L'arxiu és massa gran per reparar-lo seguint-ne el format: ") +
             (outcome.lossByStatistics ? someGenuine : taken);
    case quelvara::PlainReason::kOutOfMemory:
      return QStringLiteral(u"No hi havia prou memòria per reparar-lo seguint-ne el format: ") +
             (outcome.lossByStatistics ? someGenuine : taken);
    case quelvara::PlainReason::kWorkBudget:
      return QStringLiteral(u"Reparar-lo seguint-ne el format demanava més feina de la que es permet: ") +
             (outcome.lossByStatistics ? someGenuine : taken);
    // Here lossStructureLost decides first. Without it the count is given as an upper limit ("fins
    // a") and lossByStatistics plays no part.
    case quelvara::PlainReason::kSameBytes:
      if (outcome.lossStructureLost) {
        return outcome.lossByStatistics
                   ? QStringLiteral(u"No s'ha pogut seguir l'estructura del format. ") + leftAlone +
                         QStringLiteral(u": ") + someGenuine
                   : QStringLiteral(u"No s'ha pogut seguir l'estructura del format ni saber com es "
                                    u"va malmetre: ") + taken;
      }
      // The walk kept none of the CRs it had to guess about.
      return n == 1
                 ? QStringLiteral(u"Seguint-ne el format, no tot s'ha pogut decidir: a %1 potser "
                                  u"li falta 1 CR de l'original.").arg(copy)
                 : QStringLiteral(u"Seguint-ne el format, no tot s'ha pogut decidir: a %1 potser "
                                  u"li falten fins a %2 CR de l'original.").arg(copy, count);
    // Takes each reason that has no case above, so a new PlainReason gets this wording until it is
    // given its own.
    default:
      return outcome.lossByStatistics
                 ? leftAlone + QStringLiteral(u", però l'estructura no ho confirma: ") + lacks
                 : QStringLiteral(u"No s'ha pogut saber com es va malmetre: ") + lacks;
  }
}

// The line for a bound the walk of the format ran into where no CR is at
// stake in the copy.
QString BoundLine(const RepairOutcome& outcome) {
  QString line;
  switch (outcome.fallbackCause) {
    case quelvara::FallbackCause::kTooLarge:
      line = QStringLiteral(u"L'arxiu és massa gran per seguir-ne el format");
      break;
    case quelvara::FallbackCause::kOutOfMemory:
      line = QStringLiteral(u"No hi havia prou memòria per seguir-ne el format");
      break;
    case quelvara::FallbackCause::kWorkBudget:
      line = QStringLiteral(u"Seguir-ne el format demanava més feina de la que es permet");
      break;
    // An empty string tells CompletionMessage to add no line.
    case quelvara::FallbackCause::kNone:
    case quelvara::FallbackCause::kStructure:
      return {};
  }
  // The sentence has no full stop yet, so either ending can follow it.
  if (!quelvara::LooksDamaged(quelvara::JudgeDamage(outcome.counts))) {
    return line + QStringLiteral(u", i no s'ha pogut comprovar si se n'havien tret CR genuïns.");
  }
  return line + QStringLiteral(u".");
}

}  // namespace

QString CompletionMessage(const RepairOutcome& outcome) {
  QStringList lines{QStringLiteral(u"Reparació acabada!")};
  const QString copy =
      QFileInfo(QFile::decodeName(QByteArray::fromStdString(outcome.result.outputPath)))
          .fileName();

  const quelvara::DamageCounts& c = outcome.counts;
  // CRs put back take precedence, and the counts are then not judged. An input that looks damaged
  // but had none put back gets no line from this step.
  if (outcome.crsPutBack > 0) {
    // The input had lost genuine CRs, and the copy has them again.
    lines << (outcome.crsPutBack == 1
                  ? QStringLiteral(u"Se n'havia tret un CR genuí: a %1 s'hi ha tornat 1 CR.").arg(copy)
                  : QStringLiteral(u"Se n'havien tret CR genuïns: a %1 s'hi han tornat %2 CR.")
                        .arg(copy, QString::number(outcome.crsPutBack)));
  } else if (!quelvara::LooksDamaged(quelvara::JudgeDamage(c))) {
    // The plain repair takes out the CR of every CR LF pair, damaged or not.
    const std::int64_t lacking = std::max<std::int64_t>(0, c.crLf - outcome.crsGivenBack);
    // With 5 CR LF pairs and 3 CRs given back, 2 are lacking; with 5 or more given back, the
    // result is 0. copyEqualsInput overrides the count, so an identical copy is not reported as
    // lacking CRs.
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
  // PossibleLossLine names the size, memory and work bounds itself, so BoundLine is asked only
  // when no CR may be lost. Otherwise the same bound could be told twice.
  if (outcome.crsMaybeLost > 0) {
    lines << PossibleLossLine(outcome, copy);
  } else if (const QString bound = BoundLine(outcome); !bound.isEmpty()) {
    lines << bound;
  }
  if (outcome.checksWeakened) {
    lines << QStringLiteral(u"No s'ha pogut carregar el descodificador: %1 s'ha reparat amb menys "
                            u"comprovacions, i n'hi ha menys parts segures.")
                 .arg(copy);
  }
  if (outcome.guessedParts == 1) {
    lines << QStringLiteral(u"Hi ha 1 part de %1 que s'ha hagut d'endevinar.").arg(copy);
  } else if (outcome.guessedParts > 1) {
    // The number comes first in this text and the name second, the reverse of the lines above.
    // Zero guessed parts add no line.
    lines << QStringLiteral(u"Hi ha %1 parts de %2 que s'han hagut d'endevinar.")
                 .arg(QString::number(outcome.guessedParts), copy);
  }
  return lines.join(u'\n');
}
