#include "core/user_defaults.h"

#include "core/app_log.h"
#include "core/settings_ini.h"
#include "core/unique_fd.h"
#include "core/whole_file_writer.h"
#include "model/settings_keys.h"
#include "model/text_rules.h"

#include <QFile>
#include <QLockFile>
#include <QSettings>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <variant>

namespace norv {

namespace {

// Longer than any settings file this application writes; a larger one is not read.
constexpr qint64 kMostBytes = 16 * 1024 * 1024;
// How long a save waits for another writer's lock; its writes take milliseconds.
constexpr int kLockWaitMs = 2000;

QString reasonText(int error) { return QString::fromStdString(text_rules::errorText(error)); }

// The values the file at `path` holds now (none stands there: none), or why it cannot be read.
std::variant<QVariantMap, QString> readValues(const QString& path) {
    const auto failure = [&path](const QString& reason) {
        return QStringLiteral("Could not read %1: %2").arg(path, reason);
    };
    const UniqueFd fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT) return QVariantMap{};
        return failure(reasonText(errno));
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return failure(reasonText(errno));
    if (!S_ISREG(status.st_mode)) return failure(QStringLiteral("it is not a regular file"));
    if (status.st_size > kMostBytes) return failure(reasonText(EFBIG));
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return failure(reasonText(errno));
        if (got == 0) break;
        bytes.append(buffer, got);
        if (bytes.size() > kMostBytes) return failure(reasonText(EFBIG));
    }
    // Read as QSettings reads it: whatever it reads past, every other key counts.
    return settings_ini::decode(bytes);
}

// Values compare as the text the file holds: a stored "true" is the bool true, "9311" the int;
// an empty list, which the file holds as no value, is no value.
bool sameValue(const QVariant& a, const QVariant& b) {
    const auto none = [](const QVariant& value) {
        return !value.isValid() || ((value.typeId() == QMetaType::QStringList ||
                                     value.typeId() == QMetaType::QVariantList) &&
                                    value.toList().isEmpty());
    };
    if (none(a) || none(b)) return none(a) && none(b);
    if (a.metaType() == b.metaType()) return a == b;
    if (a.typeId() != QMetaType::QString && b.typeId() != QMetaType::QString) return false;
    return a.canConvert<QString>() && b.canConvert<QString>() && a.toString() == b.toString();
}

bool holds(const QVariantMap& values, const QString& key, const std::optional<QVariant>& value) {
    const auto it = values.constFind(key);
    if (!value) return it == values.constEnd();
    return it != values.constEnd() && sameValue(*it, *value);
}

// The folder `path` names its file in, as written (the kernel follows its links).
QString folderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
}

// Makes the missing folders of `folder`, each where the kernel reaches it (through links, a ".."
// going up from where a link points). 0, or the errno that stopped it.
int makeFolders(const QByteArray& folder) {
    struct stat status {};
    if (::stat(folder.constData(), &status) == 0) return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
    for (qsizetype slash = folder.indexOf('/', 1);; slash = folder.indexOf('/', slash + 1)) {
        const QByteArray part = slash < 0 ? folder : folder.left(slash);
        if (::mkdir(part.constData(), 0777) != 0 && errno != EEXIST) return errno;
        if (slash < 0) return 0;
    }
}

// Why QLockFile could not make its file in `folder`: it keeps the reason to itself (on a full
// disk it makes the file, cannot write its line and says only that it failed). The same steps
// on a file with no name there give the system's reason; 0 when they work.
int lockFileError(const QString& folder) {
    const UniqueFd probe(
        ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!probe.valid()) return errno == EOPNOTSUPP || errno == EISDIR ? 0 : errno;
    ssize_t written = 0;
    do written = ::write(probe.get(), "\n", 1);
    while (written < 0 && errno == EINTR);
    return written == 1 ? 0 : errno;
}

QString lockFailure(const QLockFile& lock, const QString& file) {
    switch (lock.error()) {
        case QLockFile::LockFailedError:
            return QStringLiteral("%1 is being saved by another program").arg(file);
        case QLockFile::PermissionError:
            return QStringLiteral("Could not lock %1: %2").arg(file, reasonText(EACCES));
        default:
            if (const int error = lockFileError(folderOf(file)))
                return QStringLiteral("Could not lock %1: %2").arg(file, reasonText(error));
            return QStringLiteral("Could not lock %1").arg(file);
    }
}

}  // namespace

UserDefaults::UserDefaults(QString fileName) : fileName_(std::move(fileName)) {
    auto values = readValues(fileName_);
    if (const QString* failure = std::get_if<QString>(&values)) {
        // This run goes on with the defaults; no save replaces what the file holds.
        qCWarning(AppLog::process, "%s", qUtf8Printable(*failure));
        return;
    }
    values_ = stored_ = std::get<QVariantMap>(std::move(values));
}

QString UserDefaults::standardFileName() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope,
                     QString::fromUtf8(settings_keys::organization),
                     QString::fromUtf8(settings_keys::application))
        .fileName();
}

bool UserDefaults::contains(QAnyStringView key) const { return values_.contains(key.toString()); }

QVariant UserDefaults::value(QAnyStringView key, const QVariant& absent) const {
    return values_.value(key.toString(), absent);
}

bool UserDefaults::unsaved(QStringView prefix) const {
    for (const auto& change : unsaved_)
        if (change.first.startsWith(prefix)) return true;
    return false;
}

std::optional<QString> UserDefaults::write(const std::vector<Change>& changes) {
    const bool waited = !unsaved_.empty();
    for (const Change& change : changes) {
        if (change.value)
            values_.insert(change.key, *change.value);
        else
            values_.remove(change.key);
        // Writing what the file already holds leaves it alone.
        if (holds(stored_, change.key, change.value))
            unsaved_.erase(change.key);
        else
            unsaved_[change.key] = change.value;
    }
    if (!unsaved_.empty()) return save();
    // Every change set back to what the file holds: none waits, and none failed any more.
    if (waited) Q_EMIT saved();
    return std::nullopt;
}

std::optional<QString> UserDefaults::save() {
    const QString folder = folderOf(fileName_);
    if (const int error = makeFolders(QFile::encodeName(folder)))
        return QStringLiteral("Could not make %1: %2").arg(folder, reasonText(error));
    WholeFileWriter writer(fileName_, 0600);
    if (auto failure = writer.create()) return failure;
    // The lock QSettings takes too, so no other writer saves between our read and our rename.
    QLockFile lock(fileName_ + QStringLiteral(".lock"));
    if (!lock.tryLock(kLockWaitMs)) return lockFailure(lock, fileName_);

    auto current = readValues(writer.resolvedTarget());
    if (QString* failure = std::get_if<QString>(&current)) return *failure;
    QVariantMap merged = std::get<QVariantMap>(std::move(current));
    for (const auto& [key, value] : unsaved_) {
        if (value)
            merged.insert(key, *value);
        else
            merged.remove(key);
    }
    const QByteArray bytes = settings_ini::encode(merged);
    if (auto failure = writer.append(bytes)) return failure;
    if (auto failure = writer.commit()) return failure;
    values_ = stored_ = settings_ini::decode(bytes);
    unsaved_.clear();
    Q_EMIT saved();
    return std::nullopt;
}

}  // namespace norv
