#include "live/script_install_target.h"

#include "model/text_rules.h"

#include <QFile>
#include <QFileInfo>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace norv {

namespace {

// Whether `gid` is the private group of `user` (the group of the user's own name that is their
// primary group and lists nobody), which lets no one else write where it may.
bool isPrivateGroup(gid_t gid, uid_t user) {
    std::vector<char> buffer(16384);
    passwd account {};
    passwd* foundAccount = nullptr;
    if (::getpwuid_r(user, &account, buffer.data(), buffer.size(), &foundAccount) != 0 || !foundAccount ||
        account.pw_gid != gid)
        return false;
    const std::string name = account.pw_name;
    group entry {};
    group* foundGroup = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &foundGroup) != 0 || !foundGroup)
        return false;
    return name == entry.gr_name && (!entry.gr_mem || !entry.gr_mem[0]);
}

bool writableByOthers(const struct stat& status, uid_t user) {
    if (status.st_mode & S_IWOTH) return true;
    return (status.st_mode & S_IWGRP) && !isPrivateGroup(status.st_gid, user);
}

QString examineFailure(const QString& name, int error) {
    // English like every other reason, whatever the user's locale.
    return QStringLiteral("%1 cannot be examined: %2").arg(name, QString::fromStdString(text_rules::errorText(error)));
}

// Why the folder `name` of `status` may not be, or hold, the script; nothing when it may.
std::optional<QString> unsafe(const QString& name, const struct stat& status, uid_t user) {
    if (S_ISLNK(status.st_mode)) return QStringLiteral("%1 is a symbolic link").arg(name);
    if (status.st_uid != user) return QStringLiteral("%1 belongs to another user").arg(name);
    if (writableByOthers(status, user)) return QStringLiteral("%1 can be changed by other users").arg(name);
    return std::nullopt;
}

// A missing library is made, with every missing folder above it, inside the nearest folder that
// exists: that folder is held to the same rules.
std::optional<QString> nearestFolderRefusal(const QString& library, uid_t user) {
    QString path = library;
    for (QString parent = QFileInfo(path).path(); parent != path; parent = QFileInfo(path).path()) {
        path = parent;
        struct stat status {};
        const QString name = QStringLiteral("The folder %1, where the User Library would be made,").arg(path);
        if (::lstat(QFile::encodeName(path).constData(), &status) == 0) return unsafe(name, status, user);
        if (errno != ENOENT) return examineFailure(name, errno);
    }
    return std::nullopt;
}

}  // namespace

std::optional<QString> ScriptInstallTarget::refusal(const QString& library, uid_t user) {
    const struct {
        QString path;
        QString name;
    } folders[] = {
        {library, QStringLiteral("The User Library")},
        {library + QStringLiteral("/Remote Scripts"), QStringLiteral("The User Library's Remote Scripts folder")},
        {library + QStringLiteral("/Remote Scripts/NorvSession"),
         QStringLiteral("The User Library's NorvSession script")},
    };
    for (const auto& folder : folders) {
        struct stat status {};
        if (::lstat(QFile::encodeName(folder.path).constData(), &status) != 0) {
            if (errno != ENOENT) return examineFailure(folder.name, errno);
            // Missing: the install makes it, and what it would hold, inside the folder checked last.
            return &folder == &folders[0] ? nearestFolderRefusal(library, user) : std::nullopt;
        }
        if (std::optional<QString> refusal = unsafe(folder.name, status, user)) return refusal;
    }
    return std::nullopt;
}

}  // namespace norv
