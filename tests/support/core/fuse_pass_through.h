#pragma once
// A folder served again, at its own path, through FUSE by a pass-through of the tests' own: each
// call reaches the folder underneath as it stood before the mount (a full small disk stays full).
// FUSE makes no nameless files, so open(O_TMPFILE) there fails with EOPNOTSUPP, as on sshfs, a
// gvfs or dotfiles mount. Mounted in the process's mount namespace (private_mounts.h) and served
// from a thread this object owns; unmounted, its connection cut, when it goes.

#include <string>
#include <thread>

struct fuse;

namespace norv::test {

class FusePassThrough {
public:
    explicit FusePassThrough(const std::string& folder);
    ~FusePassThrough();
    FusePassThrough(const FusePassThrough&) = delete;
    FusePassThrough& operator=(const FusePassThrough&) = delete;

    // Empty while it serves; else why it does not (no /dev/fuse, no right to mount), to skip.
    const std::string& why() const { return why_; }

private:
    std::string folder_;
    std::string why_;
    int under_ = -1;  // the folder as it stood before the mount
    fuse* fuse_ = nullptr;
    std::thread loop_;
};

}  // namespace norv::test
