#pragma once

#include <QAnyStringView>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>
#include <vector>

namespace norv {

// The user's settings file in Qt's INI format, as QSettings reads and writes it, held in memory.
// QSettings cannot be trusted to write it: Qt 6.4's QSaveFile reports a file whose last write
// failed (a full disk) as committed, so the settings file could be replaced by an empty one
// while QSettings said NoError. Here Qt writes a new file beside the old one, the file is read
// back from the disk and compared, synced, and only then moved over the old one. A change that
// cannot be kept so holds in memory for this run and its write says why; the file is left as
// it was. GUI thread only; one instance per file.
class UserDefaults {
public:
    // Reads `fileName` (absent or unreadable: empty).
    explicit UserDefaults(QString fileName);

    // The application's own file: organisation "Norv", application "Norv Bridge".
    static QString standardFileName();

    const QString& fileName() const { return fileName_; }
    bool contains(QAnyStringView key) const;
    QVariant value(QAnyStringView key, const QVariant& absent = {}) const;
    QStringList keys() const { return values_.keys(); }

    struct Change {
        QString key;
        std::optional<QVariant> value;  // none: the key is removed
    };
    // Holds the changes and, when the file does not hold them yet, writes the whole file with
    // them. Empty when they are in the file; otherwise why they could not be kept.
    std::optional<QString> write(const std::vector<Change>& changes);
    std::optional<QString> setValue(const QString& key, const QVariant& value) { return write({{key, value}}); }
    std::optional<QString> remove(const QString& key) { return write({{key, std::nullopt}}); }

private:
    std::optional<QString> replaceFile();

    QString fileName_;
    QVariantMap values_;  // what this run uses
    QVariantMap stored_;  // what the file holds
};

}  // namespace norv
