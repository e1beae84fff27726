#include "core/whole_file_writer.h"

#include "core/app_log.h"
#include "core/folder_sync.h"
#include "core/unique_fd.h"

#include "model/text_rules.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <variant>

namespace norv {
namespace {

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

// Retries a call that a signal interrupted.
template <typename Call>
auto retried(Call call) {
    decltype(call()) result;
    do result = call();
    while (result < 0 && errno == EINTR);
    return result;
}

// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;

// Where `path` ends once each link in its last part is followed, one at a time, whether or not a
// file stands at the end; or the errno that stopped it. As the kernel follows them: the folder
// each name lies in is the one the kernel reaches (its links followed, a ".." going up from where
// a link points, not from the link's name), and a relative link is read from the folder it lies in.
std::variant<QString, int> followLinks(const QString& given) {
    QByteArray path = encoded(given);
    for (int links = 0;; ++links) {
        const qsizetype slash = path.lastIndexOf('/');
        const QByteArray name = path.mid(slash + 1);
        if (name.isEmpty() || name == "." || name == "..") return EISDIR;  // names a folder
        const QByteArray named = slash < 0    ? QByteArray(".")
                                 : slash == 0 ? QByteArray("/")
                                              : path.left(slash);
        char* real = ::realpath(named.constData(), nullptr);
        if (!real) return errno;
        QByteArray folder(real);
        std::free(real);
        if (!folder.endsWith('/')) folder += '/';
        path = folder + name;
        struct stat status {};
        if (::lstat(path.constData(), &status) != 0) {
            if (errno == ENOENT) return QFile::decodeName(path);
            return errno;
        }
        if (!S_ISLNK(status.st_mode)) return QFile::decodeName(path);
        if (links == kMostLinks) return ELOOP;
        QByteArray link(status.st_size > 0 ? status.st_size + 1 : 4096, '\0');
        const ssize_t length = ::readlink(path.constData(), link.data(), link.size());
        if (length < 0) return errno;
        if (length >= link.size()) return ENAMETOOLONG;  // grew since lstat
        link.truncate(length);
        path = link.startsWith('/') ? link : folder + link;
    }
}

bool isOurNewFile(const char* name) {
    return std::strncmp(name, WholeFileWriter::kNewFilePrefix,
                        std::strlen(WholeFileWriter::kNewFilePrefix)) == 0;
}

// A killed writer's new file: a minute past its last write, and locked by no live writer.
constexpr time_t kStaleSeconds = 60;

}  // namespace

void WholeFileWriter::removeStale(const QString& folder,
                                  const std::function<bool(const char*)>& ours) {
    const int raw = retried(
        [&] { return ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (raw < 0) return;  // a folder we may write but not list keeps whatever it holds
    DIR* listing = ::fdopendir(raw);
    if (!listing) {
        ::close(raw);
        return;
    }
    const time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(listing)) {
        if (!ours(entry->d_name)) continue;
        struct stat status {};
        if (::fstatat(raw, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
            now - status.st_mtime < kStaleSeconds)
            continue;
        const UniqueFd file(
            ::openat(raw, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!file.valid() || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
        struct stat opened {};
        if (::fstat(file.get(), &opened) == 0 && opened.st_ino == status.st_ino)
            ::unlinkat(raw, entry->d_name, 0);
    }
    ::closedir(listing);
}

WholeFileWriter::WholeFileWriter(QString target, mode_t newFileMode)
    : target_(std::move(target)), newFileMode_(newFileMode) {}

WholeFileWriter::~WholeFileWriter() { discard(); }

std::optional<QString> WholeFileWriter::write(const QString& target, QByteArrayView bytes,
                                              mode_t newFileMode) {
    WholeFileWriter writer(target, newFileMode);
    if (auto error = writer.create()) return error;
    if (auto error = writer.append(bytes)) return error;
    return writer.commit();
}

std::optional<QString> WholeFileWriter::fail(int error) {
    return fail(QString::fromStdString(text_rules::errorText(error)));
}

std::optional<QString> WholeFileWriter::fail(const QString& reason) {
    discard();
    return QStringLiteral("Could not write %1: %2").arg(target_, reason);
}

void WholeFileWriter::discard() {
    if (!newPath_.isEmpty()) ::unlink(encoded(newPath_).constData());
    newPath_.clear();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::optional<QString> WholeFileWriter::create() {
    discard();
    const auto end = followLinks(target_);
    if (const int* error = std::get_if<int>(&end)) return fail(*error);
    resolved_ = std::get<QString>(end);
    oldMode_.reset();
    struct stat old {};
    if (::stat(encoded(resolved_).constData(), &old) == 0) {
        if (S_ISDIR(old.st_mode)) return fail(EISDIR);
        if (!S_ISREG(old.st_mode)) return fail(QStringLiteral("it is not a regular file"));
        // A file the user made read-only, or one another account left, is theirs to keep; root
        // too keeps a file no one may read or write.
        if (::faccessat(AT_FDCWD, encoded(resolved_).constData(), R_OK | W_OK, AT_EACCESS) != 0)
            return fail(errno);
        if ((old.st_mode & 0444) == 0 || (old.st_mode & 0222) == 0) return fail(EACCES);
        oldMode_ = old.st_mode & 07777;
    } else if (errno != ENOENT) {
        return fail(errno);
    }
    const QString folder = QFileInfo(resolved_).absolutePath();
    removeStale(folder, isOurNewFile);
    int error = EEXIST;
    for (int attempt = 0; attempt < 16 && error == EEXIST; ++attempt) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(kNewFilePrefix) +
                             QString::number(QRandomGenerator::system()->generate64(), 16);
        // Private until it replaces a file, which then lends it its permissions.
        fd_ = retried([&] {
            return ::open(encoded(path).constData(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          oldMode_ ? 0600 : newFileMode_);
        });
        error = fd_ < 0 ? errno : 0;
        if (fd_ >= 0) newPath_ = path;
    }
    if (error != 0) return fail(error);
    // Held while this writer lives, so no other writer's sweep takes it for a killed one's.
    ::flock(fd_, LOCK_EX | LOCK_NB);
    return std::nullopt;
}

std::optional<QString> WholeFileWriter::append(QByteArrayView bytes) {
    if (fd_ < 0) return fail(EBADF);
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = retried([&] { return ::write(fd_, data, std::size_t(left)); });
        if (written < 0) return fail(errno);
        if (written == 0) return fail(ENOSPC);
        data += written;
        left -= written;
    }
    return std::nullopt;
}

std::optional<QString> WholeFileWriter::commit() {
    if (newPath_.isEmpty()) return fail(ENOENT);
    // Opened again by name: another program may have written the file, or replaced it.
    const UniqueFd file(retried(
        [&] { return ::open(encoded(newPath_).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }));
    if (!file.valid()) return fail(errno);
    // Some file systems (sshfs, some gvfs mounts) refuse to change permissions: the new file
    // then keeps its own, as a file made there would.
    if (oldMode_ && ::fchmod(file.get(), *oldMode_) != 0) {
        const int error = errno;  // the log's first use changes errno
        qCInfo(AppLog::process, "Could not give %s its old permissions: %s",
               qUtf8Printable(target_), text_rules::errorText(error).c_str());
    }
    if (::fsync(file.get()) != 0) return fail(errno);
    if (::rename(encoded(newPath_).constData(), encoded(resolved_).constData()) != 0)
        return fail(errno);
    newPath_.clear();
    discard();
    // In place: the write is done. A crash before the folder reaches the disk may still bring
    // the old file back, which is worth a line in the log, not a failure.
    if (const int error = syncFolder(encoded(QFileInfo(resolved_).absolutePath()).constData()))
        qCWarning(AppLog::process, "Wrote %s, but its folder could not be synced: %s",
                  qUtf8Printable(target_), text_rules::errorText(error).c_str());
    return std::nullopt;
}

}  // namespace norv
