#include "core/user_defaults.h"

#include "core/app_log.h"
#include "core/settings_ini.h"
#include "core/unique_fd.h"
#include "core/whole_file_writer.h"
#include "model/settings_keys.h"
#include "model/text_rules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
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
    auto values = settings_ini::decode(bytes);
    if (QString* why = std::get_if<QString>(&values)) return failure(*why);
    return values;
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

// Earlier versions staged the settings as "<file>.<count>.<six letters or digits>", read back as
// the same with ".read": a kill left them beside the file.
bool earlierStagingName(const QString& file, const char* name) {
    static const QRegularExpression staging(QStringLiteral("^\\.\\d+\\.[A-Za-z0-9]{6}(\\.read)?$"));
    const QString candidate = QFile::decodeName(name);
    return candidate.startsWith(file) &&
           staging.match(QStringView(candidate).mid(file.size())).hasMatch();
}

QString lockFailure(const QLockFile& lock, const QString& file) {
    switch (lock.error()) {
        case QLockFile::LockFailedError:
            return QStringLiteral("%1 is being saved by another program").arg(file);
        case QLockFile::PermissionError:
            return QStringLiteral("Could not lock %1: %2").arg(file, reasonText(EACCES));
        default:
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
    if (unsaved_.empty()) return std::nullopt;
    return save();
}

std::optional<QString> UserDefaults::save() {
    const QString folder = QFileInfo(fileName_).absolutePath();
    errno = 0;
    if (!QDir().mkpath(folder))
        return QStringLiteral("Could not make %1: %2")
            .arg(folder, errno ? reasonText(errno) : QStringLiteral("unknown error"));
    WholeFileWriter writer(fileName_, 0600);
    if (auto failure = writer.create()) return failure;
    // The lock QSettings takes too, so no other writer saves between our read and our rename.
    QLockFile lock(fileName_ + QStringLiteral(".lock"));
    if (!lock.tryLock(kLockWaitMs)) return lockFailure(lock, fileName_);

    const QFileInfo resolved(writer.resolvedTarget());
    WholeFileWriter::removeStale(
        resolved.absolutePath(),
        [file = resolved.fileName()](const char* name) { return earlierStagingName(file, name); });

    auto current = readValues(writer.resolvedTarget());
    if (QString* failure = std::get_if<QString>(&current)) return *failure;
    QVariantMap merged = std::get<QVariantMap>(std::move(current));
    for (const auto& [key, value] : unsaved_) {
        if (value)
            merged.insert(key, *value);
        else
            merged.remove(key);
    }
    auto encoded = settings_ini::encode(merged);
    if (QString* failure = std::get_if<QString>(&encoded)) return *failure;
    auto& [bytes, readBack] = std::get<settings_ini::Encoded>(encoded);
    if (auto failure = writer.append(bytes)) return failure;
    if (auto failure = writer.commit()) return failure;
    values_ = stored_ = readBack;
    unsaved_.clear();
    Q_EMIT saved();
    return std::nullopt;
}

}  // namespace norv
