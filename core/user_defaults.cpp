#include "core/user_defaults.h"

#include "core/folder_sync.h"
#include "core/unique_fd.h"
#include "model/settings_keys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace norv {

namespace {

QString errnoText(int error = errno) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

// Every key of the INI file at `path` with its value, as QSettings reads it. Qt keeps each file
// it has read or written in memory by name, and reads it again only when its size or
// modification time differs.
QVariantMap readFile(const QString& path, QSettings::Status* status = nullptr) {
    QSettings reader(path, QSettings::IniFormat);
    QVariantMap values;
    const QStringList keys = reader.allKeys();
    for (const QString& key : keys) values.insert(key, reader.value(key));
    if (status) *status = reader.status();
    return values;
}

// Values compare as the text the file holds: a stored "true" is the bool true, "9311" the int.
bool sameValue(const QVariant& a, const QVariant& b) {
    if (a.metaType() == b.metaType()) return a == b;
    if (a.typeId() != QMetaType::QString && b.typeId() != QMetaType::QString) return false;
    return a.canConvert<QString>() && b.canConvert<QString>() && a.toString() == b.toString();
}

bool holds(const QVariantMap& values, const QString& key, const std::optional<QVariant>& value) {
    const auto it = values.constFind(key);
    if (!value) return it == values.constEnd();
    return it != values.constEnd() && sameValue(*it, *value);
}

bool sameValues(const QVariantMap& a, const QVariantMap& b) {
    if (a.keys() != b.keys()) return false;
    for (auto it = a.cbegin(); it != a.cend(); ++it)
        if (!sameValue(it.value(), b.value(it.key()))) return false;
    return true;
}

qint64 milliseconds(const timespec& time) {
    return qint64(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

// Readies the checked file `file` to replace `target`: the old file's permissions, a modification
// time after the old file's (so that no reader in this process takes a new file of the same size
// written within the same millisecond for the old one), and its bytes on the disk.
std::optional<QString> settle(const QString& file, const QString& target) {
    const UniqueFd fd(::open(encoded(file).constData(), O_RDONLY | O_CLOEXEC));
    struct stat old {};
    struct stat now {};
    if (!fd.valid() || ::fstat(fd.get(), &now) != 0) return errnoText();
    if (::stat(encoded(target).constData(), &old) == 0) {
        if (::fchmod(fd.get(), old.st_mode & 07777) != 0) return errnoText();
        const qint64 after = milliseconds(old.st_mtim) + 1;
        if (milliseconds(now.st_mtim) < after) {
            const timespec times[2] = {{0, UTIME_OMIT}, {time_t(after / 1000), long(after % 1000) * 1000000}};
            if (::futimens(fd.get(), times) != 0) return errnoText();
        }
    }
    if (::fsync(fd.get()) != 0) return errnoText();
    return std::nullopt;
}

}  // namespace

UserDefaults::UserDefaults(QString fileName) : fileName_(std::move(fileName)) {
    values_ = stored_ = readFile(fileName_);
}

QString UserDefaults::standardFileName() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QString::fromUtf8(settings_keys::organization),
                     QString::fromUtf8(settings_keys::application))
        .fileName();
}

bool UserDefaults::contains(QAnyStringView key) const {
    return values_.contains(key.toString());
}

QVariant UserDefaults::value(QAnyStringView key, const QVariant& absent) const {
    return values_.value(key.toString(), absent);
}

std::optional<QString> UserDefaults::write(const std::vector<Change>& changes) {
    bool inFile = true;
    for (const Change& change : changes) {
        if (change.value)
            values_.insert(change.key, *change.value);
        else
            values_.remove(change.key);
        inFile = inFile && holds(stored_, change.key, change.value);
    }
    // Writing what the file already holds leaves it alone.
    if (inFile) return std::nullopt;
    return replaceFile();
}

std::optional<QString> UserDefaults::replaceFile() {
    // A settings file that is a symbolic link keeps its link: the file it names is replaced.
    const QFileInfo info(fileName_);
    const QString target = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    const QString folder = QFileInfo(target).absolutePath();
    errno = 0;
    if (!QDir().mkpath(folder)) return errno ? errnoText() : QStringLiteral("The settings folder cannot be made");

    // Qt writes the new file under a name of this write's own; the check reads it under another,
    // which Qt has not seen and so reads from the disk.
    static quint64 writes = 0;
    QTemporaryFile scratch(QStringLiteral("%1.%2.XXXXXX").arg(target, QString::number(++writes)));
    if (!scratch.open()) return scratch.errorString();
    const QString written = scratch.fileName();
    const QString readBack = written + QStringLiteral(".read");
    scratch.close();
    const auto discard = qScopeGuard([&readBack] { QFile::remove(readBack); });
    {
        QSettings out(written, QSettings::IniFormat);
        for (auto it = values_.cbegin(); it != values_.cend(); ++it) out.setValue(it.key(), it.value());
        out.sync();
        if (out.status() != QSettings::NoError)
            return QStringLiteral("The disk may be full");
    }
    if (::rename(encoded(written).constData(), encoded(readBack).constData()) != 0) return errnoText();
    QSettings::Status status = QSettings::NoError;
    const QVariantMap onDisk = readFile(readBack, &status);
    if (status != QSettings::NoError || !sameValues(onDisk, values_))
        return QStringLiteral("The disk may be full: the new file did not read back whole");
    if (const std::optional<QString> failure = settle(readBack, target)) return failure;
    if (::rename(encoded(readBack).constData(), encoded(target).constData()) != 0) return errnoText();
    if (const int error = syncFolder(encoded(folder).constData())) return errnoText(error);
    values_ = stored_ = onDisk;
    return std::nullopt;
}

}  // namespace norv
