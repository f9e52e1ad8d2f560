/*
 * Turns dropped URLs into a list of file paths, replacing each folder by the files found below it.
 * NamesLocalFiles looks at the URLs and not at the disk, so FilesToRepair can still return an
 * empty list after it has said yes, as for an empty folder.
 */
#include "dropped_files.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeData>

bool NamesLocalFiles(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) return false;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) return true;
  }
  return false;
}

namespace {

void AddFolder(const QString& folder, QStringList& files, int& skipped) {
  const QFileInfoList entries = QDir(folder).entryInfoList(
      QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
      QDir::Name | QDir::LocaleAware);
  for (const QFileInfo& entry : entries) {
    // Tested first because isDir and isFile follow links: a link to a parent folder would send the
    // recursion round again.
    if (entry.isSymLink()) {
      ++skipped;
    } else if (entry.isDir()) {
      AddFolder(entry.filePath(), files, skipped);
    } else if (entry.isFile()) {
      files << entry.filePath();
    } else {
      ++skipped;
    }
  }
}

}  // namespace

QStringList FilesToRepair(const QList<QUrl>& urls, int* skipped) {
  QStringList files;
  int left = 0;
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    if (path.isEmpty()) continue;
    // What the user dropped is taken as named, a link included; a dropped
    // folder is walked.
    const QFileInfo info(path);
    if (info.isDir()) {
      AddFolder(QDir::cleanPath(info.absoluteFilePath()), files, left);
    } else {
      files << path;
    }
  }
  // Counts what AddFolder passed over; URLs that are not local are dropped uncounted.
  if (skipped != nullptr) *skipped = left;
  return files;
}
