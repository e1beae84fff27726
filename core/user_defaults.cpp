#include "core/user_defaults.h"

#include "core/app_log.h"
#include "core/settings_ini.h"
#include "core/unique_fd.h"
#include "core/whole_file_writer.h"
#include "model/settings_keys.h"
#include "model/text_rules.h"

#include <QFile>
#include <QLockFile>
#include <QRandomGenerator>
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

// What the next run reads for `key` once a save writes `value` there: the file's own form of it
// (an int reads back as its text, a list of one item as a string); none when it reads no value.
std::optional<QVariant> asWritten(const QString& key, const QVariant& value) {
    const QVariantMap read = settings_ini::decode(settings_ini::encode({{key, value}}));
    const auto it = read.constFind(key);
    return it == read.constEnd() ? std::nullopt : std::optional(*it);
}

// Whether `values`, read from the file, hold a change to `key` as a save would write it: the
// same type and value, so "" is no list and "x" no @ByteArray(x); a removal when it is absent.
bool holds(const QVariantMap& values, const QString& key, const std::optional<QVariant>& value) {
    const auto it = values.constFind(key);
    const std::optional<QVariant> wanted = value ? asWritten(key, *value) : std::nullopt;
    if (it == values.constEnd() || !wanted) return it == values.constEnd() && !wanted;
    return it->metaType() == wanted->metaType() && *it == *wanted;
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
// on a file of our own there give the system's reason; 0 when they work. The file has no name
// where the file system allows; elsewhere (FUSE, NFS, vfat) it is named as the writer's new
// files are, so that a sweep takes one a crash left.
int lockFileError(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    UniqueFd probe(::open(path.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    QByteArray named;
    if (!probe.valid() && (errno == EOPNOTSUPP || errno == EISDIR)) {
        named = path + '/' + WholeFileWriter::kNewFilePrefix + "lock-" +
                QByteArray::number(QRandomGenerator::system()->generate64(), 16);
        probe = UniqueFd(
            ::open(named.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    }
    if (!probe.valid()) return errno;
    ssize_t written = 0;
    do written = ::write(probe.get(), "\n", 1);
    while (written < 0 && errno == EINTR);
    int error = written == 1 ? 0 : errno;
    // NFS says a full disk only once the bytes reach the server.
    if (error == 0 && ::fsync(probe.get()) != 0 && errno != EINVAL) error = errno;
    if (!named.isEmpty()) ::unlink(named.constData());
    return error;
}

// What stands where the lock file goes, when it is nothing QLockFile could have made there
// (QLockFile would wait on it, then take it for another program's lock).
const char* notALockFile(const QString& lockPath) {
    struct stat status {};
    if (::lstat(QFile::encodeName(lockPath).constData(), &status) != 0 || S_ISREG(status.st_mode))
        return nullptr;
    if (S_ISDIR(status.st_mode)) return "a folder";
    if (S_ISLNK(status.st_mode)) return "a symbolic link";
    if (S_ISSOCK(status.st_mode)) return "a socket";
    if (S_ISFIFO(status.st_mode)) return "a named pipe";
    return "a device file";
}

// Makes the folder of `file` and takes its lock (the one QSettings takes too); or says why not.
std::optional<QString> takeLock(QLockFile& lock, const QString& file, const QString& lockPath) {
    const QString folder = folderOf(file);
    if (const int error = makeFolders(QFile::encodeName(folder)))
        return QStringLiteral("Could not make %1: %2").arg(folder, reasonText(error));
    if (const char* what = notALockFile(lockPath))
        return QStringLiteral("Could not lock %1: %2 stands where its lock file %3 goes")
            .arg(file, QLatin1String(what), lockPath);
    if (lock.tryLock(kLockWaitMs)) return std::nullopt;
    if (lock.error() == QLockFile::LockFailedError)
        return QStringLiteral("%1 is being saved by another program").arg(file);
    // QLockFile says "permission" for a read-only file system too: the system's reason instead.
    int error = lockFileError(folderOf(file));
    if (error == 0 && lock.error() == QLockFile::PermissionError) error = EACCES;
    if (error == 0) return QStringLiteral("Could not lock %1").arg(file);
    return QStringLiteral("Could not lock %1: %2").arg(file, reasonText(error));
}

}  // namespace

UserDefaults::UserDefaults(QString fileName) : fileName_(std::move(fileName)) {
    auto values = readValues(fileName_);
    if (const QString* failure = std::get_if<QString>(&values)) {
        // This run goes on with the defaults; no save replaces what the file holds.
        qCWarning(AppLog::process, "%s", qUtf8Printable(*failure));
        return;
    }
    values_ = std::get<QVariantMap>(std::move(values));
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
        unsaved_[change.key] = change.value;
    }
    const std::optional<QString> failure = save(waited);
    // Only this write's own changes are its to say: another's failure stays said by its own.
    for (const Change& change : changes)
        if (unsaved_.contains(change.key)) return failure;
    return std::nullopt;
}

std::optional<QString> UserDefaults::save(bool waited) {
    const QString lockPath = fileName_ + QStringLiteral(".lock");
    QLockFile lock(lockPath);
    const std::optional<QString> unlocked = takeLock(lock, fileName_, lockPath);
    // Read under the lock so that no other writer saves between this read and our rename; where
    // none can be taken, still as it stands, since every writer replaces it whole.
    auto current = readValues(fileName_);
    if (QString* failure = std::get_if<QString>(&current)) return unlocked ? unlocked : *failure;
    QVariantMap merged = std::get<QVariantMap>(std::move(current));
    // What the file holds now waits no more: set back to it, or another writer saved it.
    std::erase_if(unsaved_, [&merged](const auto& change) {
        return holds(merged, change.first, change.second);
    });
    if (unsaved_.empty()) {
        values_ = std::move(merged);
        if (waited) Q_EMIT saved();
        return std::nullopt;
    }
    if (unlocked) return unlocked;

    WholeFileWriter writer(fileName_, 0600);
    if (auto failure = writer.create()) return failure;
    for (const auto& [key, value] : unsaved_) {
        if (value)
            merged.insert(key, *value);
        else
            merged.remove(key);
    }
    const QByteArray bytes = settings_ini::encode(merged);
    if (auto failure = writer.append(bytes)) return failure;
    if (auto failure = writer.commit()) return failure;
    values_ = settings_ini::decode(bytes);
    unsaved_.clear();
    Q_EMIT saved();
    return std::nullopt;
}

}  // namespace norv
