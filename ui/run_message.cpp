/*
 * Turns the outcomes of a run into the Catalan text that sums it up. Each outcome is first reduced
 * to a single verdict, which both the failure test and the summary use, so the two agree on what
 * failed. The summary counts the verdicts, then names the files that were guessed, noted or
 * failed.
 */
#include "run_message.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "repair/files/messages.h"

// The first test that matches wins, so the order ranks the verdicts: an outcome with guessedParts
// 2 and crsMaybeLost 5 is kGuessed only. A refused or cancelled file has result.ok false and
// counts as failed.
FileVerdict VerdictOf(const RepairOutcome& outcome) {
  if (!outcome.result.ok) return FileVerdict::kFailed;
  if (outcome.guessedParts > 0) return FileVerdict::kGuessed;
  if (outcome.crsMaybeLost > 0) return FileVerdict::kNoted;
  if (!quelvara::LooksDamaged(quelvara::JudgeDamage(outcome.counts))) {
    return FileVerdict::kUndamaged;
  }
  return FileVerdict::kExact;
}

bool AnyFailed(const std::vector<RepairOutcome>& files) {
  for (const RepairOutcome& outcome : files) {
    if (VerdictOf(outcome) == FileVerdict::kFailed) return true;
  }
  return false;
}

namespace {

QString NameOf(const std::string& path) {
  return QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).fileName();
}

// "a-fix.mp3, b-fix.mp3 i c-fix.mp3", or "… i 4 més" past kNamesPerLine.
QString NameList(const QStringList& names) {
  QStringList shown = names.mid(0, kNamesPerLine);
  const qsizetype more = names.size() - shown.size();
  // arg() applies to the literal alone, so a "%1" inside a file name stays as it is.
  if (more > 0) return shown.join(QStringLiteral(", ")) + QStringLiteral(" i %1 més").arg(more);
  if (shown.size() == 1) return shown.first();
  // takeLast() needs an element: `names` must not be empty, which RunMessage() checks before each
  // call.
  const QString last = shown.takeLast();
  return shown.join(QStringLiteral(", ")) + QStringLiteral(" i ") + last;
}

QString Files(qsizetype n) {
  return n == 1 ? QStringLiteral("1 arxiu") : QStringLiteral("%1 arxius").arg(n);
}

}  // namespace

QString RunMessage(const std::vector<RepairOutcome>& files) {
  QStringList guessed, noted, failed;
  qsizetype exact = 0, undamaged = 0;
  QString firstFailure;
  for (const RepairOutcome& outcome : files) {
    switch (VerdictOf(outcome)) {
      case FileVerdict::kExact: ++exact; break;
      case FileVerdict::kUndamaged: ++undamaged; break;
      case FileVerdict::kGuessed: guessed << NameOf(outcome.result.outputPath); break;
      case FileVerdict::kNoted: noted << NameOf(outcome.result.outputPath); break;
      case FileVerdict::kFailed:
        // Failed files go by their input's name, since they have no new copy to point to.
        failed << NameOf(outcome.result.inputPath);
        if (firstFailure.isEmpty()) {
          // A refused file never reached the engine, so its reason is in `refusal`, not in
          // result.failure. Only the first failure is explained.
          firstFailure = QString::fromStdString(
              outcome.refusal.empty() ? quelvara::DescribeFailure(outcome.result.failure)
                                      : outcome.refusal);
        }
        break;
    }
  }
  QStringList lines{QStringLiteral(u"Reparació acabada!"),
                    QStringLiteral(u"%1 en total:").arg(Files(qsizetype(files.size())))};
  lines << QStringLiteral(u"  exactes: %1").arg(exact);
  lines << QStringLiteral(u"  amb parts endevinades: %1").arg(guessed.size());
  lines << QStringLiteral(u"  no semblaven malmesos: %1").arg(undamaged);
  lines << QStringLiteral(u"  amb una nota: %1").arg(noted.size());
  lines << QStringLiteral(u"  no reparats: %1").arg(failed.size());
  if (!guessed.isEmpty()) {
    lines << QStringLiteral(u"Amb parts endevinades: %1.").arg(NameList(guessed));
  }
  if (!noted.isEmpty()) {
    lines << QStringLiteral(u"Potser els falten CR de l'original: %1.").arg(NameList(noted));
  }
  if (!failed.isEmpty()) {
    lines << QStringLiteral(u"No reparats: %1.").arg(NameList(failed));
    lines << firstFailure;
  }
  return lines.join(u'\n');
}
