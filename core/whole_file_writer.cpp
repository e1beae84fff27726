#include "core/whole_file_writer.h"

#include "core/folder_sync.h"

#include "model/text_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>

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

}  // namespace

WholeFileWriter::WholeFileWriter(const QString& target) : target_(target) {
    const QFileInfo info(target);
    if (info.isSymLink() && !info.canonicalFilePath().isEmpty()) target_ = info.canonicalFilePath();
}

WholeFileWriter::~WholeFileWriter() { discard(); }

std::optional<QString> WholeFileWriter::write(const QString& target, QByteArrayView bytes) {
    WholeFileWriter writer(target);
    if (auto error = writer.create()) return error;
    if (auto error = writer.append(bytes)) return error;
    return writer.commit();
}

std::optional<QString> WholeFileWriter::fail(const QString& what, int error) {
    discard();
    return QStringLiteral("Could not write %1: %2%3.")
        .arg(target_, what, QString::fromStdString(text_rules::errorText(error)));
}

void WholeFileWriter::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!newPath_.isEmpty()) ::unlink(encoded(newPath_).constData());
    newPath_.clear();
}

std::optional<QString> WholeFileWriter::create() {
    discard();
    const QString folder = QFileInfo(target_).absolutePath();
    struct stat old {};
    const bool replacing = ::stat(encoded(target_).constData(), &old) == 0 && S_ISREG(old.st_mode);
    int error = EEXIST;
    for (int attempt = 0; attempt < 16 && error == EEXIST; ++attempt) {
        const QString name = QStringLiteral("/.norv-write-") +
                             QString::number(QRandomGenerator::system()->generate64(), 16);
        fd_ = retried([&] {
            return ::open(encoded(folder + name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0666);
        });
        error = fd_ < 0 ? errno : 0;
        if (fd_ >= 0) newPath_ = folder + name;
    }
    if (error != 0) return fail({}, error);
    if (replacing && ::fchmod(fd_, old.st_mode & 07777) != 0) return fail({}, errno);
    return std::nullopt;
}

std::optional<QString> WholeFileWriter::append(QByteArrayView bytes) {
    if (fd_ < 0) return fail({}, EBADF);
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = retried([&] { return ::write(fd_, data, std::size_t(left)); });
        if (written < 0) return fail({}, errno);
        if (written == 0) return fail({}, ENOSPC);
        data += written;
        left -= written;
    }
    return std::nullopt;
}

std::optional<QString> WholeFileWriter::commit() {
    if (newPath_.isEmpty()) return fail({}, ENOENT);
    if (fd_ >= 0 && ::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) return fail({}, errno);
    // Opened again by name: another program may have written the file, or replaced it.
    const int fd = retried([&] { return ::open(encoded(newPath_).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0) return fail({}, errno);
    const bool synced = ::fsync(fd) == 0;
    const int syncError = errno;
    ::close(fd);
    if (!synced) return fail({}, syncError);
    if (::rename(encoded(newPath_).constData(), encoded(target_).constData()) != 0) return fail({}, errno);
    newPath_.clear();
    // In place, but not yet lasting: said, since a crash now may bring the old file back.
    if (const int error = syncFolder(encoded(QFileInfo(target_).absolutePath()).constData()))
        return fail(QStringLiteral("its folder could not be synced: "), error);
    return std::nullopt;
}

}  // namespace norv
