#pragma once
// Where a save panel starts and what it writes: the user's documents folder (home when there is
// none), never the folder the application happened to be started from; and a name with its file
// type's extension, which the file still gets when the user removes it (or types a name without
// it), as a desktop's save panel does.

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <optional>

namespace norv {

class DialogService;
struct FilePanelRequest;

// The folder a save panel opens in.
inline QString saveFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents;
    return QDir::homePath();
}

// `path` with `extension` (for example ".csv") appended unless its name already ends in it,
// ignoring case.
inline QString withFileExtension(const QString& path, const QString& extension) {
    return path.endsWith(extension, Qt::CaseInsensitive) ? path : path + extension;
}

// Asks where to save and returns the path to write, with `extension`; none when the user
// cancelled. The panel asks nothing about replacing: a "take.2" it returns is written as
// "take.2.csv", so the question is asked here, once, about the file that will be written and only
// when it exists.
std::optional<QString> chooseSavePath(DialogService& dialogs, const FilePanelRequest& request,
                                      const QString& extension);

// The line that tells the user where an export went.
inline QString savedToText(const QString& path) {
    return QStringLiteral("Saved to ") + QDir::toNativeSeparators(path);
}

}  // namespace norv
