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
// the file's own folder. A file that cannot be opened or read is never replaced, and holds no
// change. A change counts as held only when the file, read as it stands at the save, holds it
// exactly as a save would write it (the same type and value; for a removal, no such key). A change
// that cannot be kept so holds in memory for this run, waits for the next save and its write says
// why; once the file holds it (set back, or another writer saved it) it waits no more. GUI thread
// only; one instance per file in this process.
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
    // Holds the changes and saves every change of this run that the file does not hold yet.
    // Empty when this write's changes are in the file (another change that still waits was said
    // by its own write); otherwise why they are not.
    std::optional<QString> write(const std::vector<Change>& changes);
    std::optional<QString> setValue(const QString& key, const QVariant& value) {
        return write({{key, value}});
    }
    std::optional<QString> remove(const QString& key) { return write({{key, std::nullopt}}); }

    // Whether a change of this run to a key starting with `prefix` still waits to be saved.
    bool unsaved(QStringView prefix = {}) const;

Q_SIGNALS:
    // The file now holds every change of this run: a save wrote them, or the last that waited
    // is what the file holds now.
    void saved();

private:
    // Settles every waiting change against the file as it stands and writes those it lacks.
    // `waited`: a change waited before this write, so that none waiting now is news.
    std::optional<QString> save(bool waited);

    QString fileName_;
    QVariantMap values_;                                  // what this run uses
    std::map<QString, std::optional<QVariant>> unsaved_;  // changes the file does not hold yet
};

}  // namespace norv
