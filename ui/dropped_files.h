// The files a drop on the window names: each dropped file as it is, and the
// regular files in each dropped folder and its subfolders.
#ifndef QUELVARA_UI_DROPPED_FILES_H_
#define QUELVARA_UI_DROPPED_FILES_H_

#include <QList>
#include <QStringList>
#include <QUrl>

class QMimeData;

// Whether `data` names at least one local file or folder.
bool NamesLocalFiles(const QMimeData* data);

// The files to repair for a drop of `urls`, in the order dropped; a
// folder's files come sorted by name, each subfolder's where its name
// falls. Inside a folder, symbolic links are not followed (the walk never
// leaves the dropped tree and never loops), and what is not a regular file
// (devices, FIFOs, sockets) is left out; `skipped` gets how many entries
// were left out. Names that are not local files are ignored.
QStringList FilesToRepair(const QList<QUrl>& urls, int* skipped = nullptr);

#endif  // QUELVARA_UI_DROPPED_FILES_H_
