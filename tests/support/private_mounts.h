#pragma once
// Small disks for tests of what a write does when the disk fills up or turns read-only: a tmpfs
// of a few KiB mounted on a folder of the test's own, in a mount namespace of the process's own,
// so the mount is seen by this process and its children only and goes with them.
//
// enterPrivateMounts() runs at the start of main, while the process has one thread (a test binary
// built with NORV_TEST_PRIVATE_MOUNTS does it in its main). With CAP_SYS_ADMIN the mount
// namespace alone is made; without it, inside a user namespace that maps our own user and group
// onto themselves, so the files we make are ours as before and nothing else changes.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/private_network.h"

namespace norv::test {

namespace detail {

inline std::string& privateMountsRefusal() {
    static std::string why = "the test binary did not enter a mount namespace of its own";
    return why;
}

}  // namespace detail

// Empty once the process has mounts of its own, else why not (SmallDisk then says so).
inline std::string enterPrivateMounts() {
    std::string& why = detail::privateMountsRefusal();
    if (std::string refused = detail::unshareAsOurselves(CLONE_NEWNS); !refused.empty()) return why = refused;
    // Nothing mounted here may reach the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return why = std::string("private mounts: ") + std::strerror(errno);
    why.clear();
    return why;
}

// A tmpfs of `bytes` (whole pages) on a new folder under $TMPDIR; unmounted and removed at the
// end. When it could not be made, path() is empty and why() says why (a test then skips).
class SmallDisk {
public:
    explicit SmallDisk(std::size_t bytes) {
        if (!detail::privateMountsRefusal().empty()) {
            why_ = detail::privateMountsRefusal();
            return;
        }
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/norv-small-disk-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            why_ = std::string("mkdtemp: ") + std::strerror(errno);
            return;
        }
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::mount("tmpfs", pattern.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            why_ = std::string("mount tmpfs: ") + std::strerror(errno);
            ::rmdir(pattern.c_str());
            return;
        }
        path_ = pattern;
    }
    ~SmallDisk() {
        if (path_.empty()) return;
        ::umount2(path_.c_str(), MNT_DETACH);
        ::rmdir(path_.c_str());
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    const std::string& path() const { return path_; }
    const std::string& why() const { return why_; }

    // Bytes a file may still take.
    std::size_t freeBytes() const {
        struct statvfs info {};
        if (::statvfs(path_.c_str(), &info) != 0) return 0;
        return std::size_t(info.f_bavail) * info.f_frsize;
    }

    // Fills the disk with a file of its own until about `bytes` stay free (rounded down to
    // whole pages, as tmpfs counts). False when it could not.
    bool fillLeaving(std::size_t bytes) {
        const std::size_t free = freeBytes();
        if (free < bytes) return false;
        const int fd = ::open((path_ + "/.filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        std::string block(4096, '\0');
        std::size_t toWrite = free - bytes;
        bool ok = true;
        while (toWrite > 0 && ok) {
            const std::size_t chunk = toWrite < block.size() ? toWrite : block.size();
            ok = ::write(fd, block.data(), chunk) == static_cast<ssize_t>(chunk);
            toWrite -= chunk;
        }
        ::close(fd);
        return ok;
    }

    // Makes the whole disk read-only; every write then fails with EROFS, for root too.
    bool makeReadOnly() {
        return ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                       nullptr) == 0;
    }

    bool makeWritable() {
        return ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV, nullptr) == 0;
    }

private:
    std::string path_;
    std::string why_;
};

}  // namespace norv::test
