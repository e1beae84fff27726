#pragma once
// Moves the calling process into a network namespace of its own, with only its loopback up, so
// the fixed ports of whole-program runs (the engine's admin port 9315, the public ports) belong
// to this process and its children alone: another test run, or Norv Bridge a user is running,
// cannot hold them. Call at the start of main, while the process has one thread; every thread and
// child made afterwards shares the namespace.
//
// With CAP_SYS_ADMIN the network namespace alone is made; without it, inside a user namespace
// that maps our own user and group onto themselves, so files and D-Bus peers see the same ids.

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace norv::test {

namespace detail {

inline bool writeProcFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// Unshares `namespaces` (CLONE_NEW...); without the right to, inside a user namespace that maps our
// own user and group onto themselves. Empty on success, else why not.
inline std::string unshareAsOurselves(int namespaces) {
    if (::unshare(namespaces) == 0) return {};
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | namespaces) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (!writeProcFile("/proc/self/setgroups", "deny") ||
        !writeProcFile("/proc/self/uid_map", std::to_string(uid) + ' ' + std::to_string(uid) + " 1") ||
        !writeProcFile("/proc/self/gid_map", std::to_string(gid) + ' ' + std::to_string(gid) + " 1"))
        return std::string("user namespace maps: ") + std::strerror(errno);
    return {};
}

inline bool loopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

}  // namespace detail

// Empty once the process has a network of its own, else why not (the process then shares the
// machine's network as before).
inline std::string enterPrivateNetwork() {
    if (std::string why = detail::unshareAsOurselves(CLONE_NEWNET); !why.empty()) return why;
    if (!detail::loopbackUp()) return std::string("loopback: ") + std::strerror(errno);
    return {};
}

}  // namespace norv::test
