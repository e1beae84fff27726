#pragma once

#include <QAnyStringView>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <map>
#include <optional>
#include <vector>

namespace norv {

// The user's settings file in Qt's INI format, as QSettings reads and writes it, held in memory.
// QSettings cannot be trusted to write it: Qt 6.4's QSaveFile reports a file whose last write
// failed (a full disk) as committed, and after a failure QSettings writes again, unchecked, from
// its destructor. Here the file is read and written in memory as QSettings reads and writes it
// (settings_ini): every key QSettings reads counts, whatever it reads past (a comment line, a
// byte-order mark), and no temporary space is used. A save takes the file's lock (the one
// QSettings takes), reads the file as it is now, so that another writer's change survives, puts
// this run's changes over it and replaces it whole (WholeFileWriter), which needs room only in
// the file's own folder. A file that cannot be opened or read is never replaced. A change that
// cannot be kept so holds in memory for this run, waits for the next save and its write says why;
// set back to what the file holds, it waits no more. GUI thread only; one instance per file in
// this process.
class UserDefaults : public QObject {
    Q_OBJECT

public:
    // Reads `fileName` (absent: empty; unreadable: empty, and no save replaces it).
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
    // Holds the changes and, when the file does not hold them yet, saves every change of this
    // run that it does not hold. Empty when they are in the file; otherwise why they are not.
    std::optional<QString> write(const std::vector<Change>& changes);
    std::optional<QString> setValue(const QString& key, const QVariant& value) {
        return write({{key, value}});
    }
    std::optional<QString> remove(const QString& key) { return write({{key, std::nullopt}}); }

    // Whether a change of this run to a key starting with `prefix` still waits to be saved.
    bool unsaved(QStringView prefix = {}) const;

Q_SIGNALS:
    // The file now holds every change of this run: a save wrote them, or the last that waited
    // was set back to what the file holds.
    void saved();

private:
    std::optional<QString> save();

    QString fileName_;
    QVariantMap values_;  // what this run uses
    QVariantMap stored_;  // what the file held when last read or written
    std::map<QString, std::optional<QVariant>> unsaved_;  // changes the file does not hold yet
};

}  // namespace norv
