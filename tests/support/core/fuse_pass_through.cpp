// Serves a folder again at its own path through FUSE, answering each kernel request with the same
// system call on a descriptor for the folder opened before the mount. The constructor opens that
// descriptor, builds the operation table, creates the session with the descriptor's address as
// private data, mounts, and runs the request loop on a thread. Any failing step records a reason
// in why_ and returns, so later steps never run. Each handler reads the descriptor back through
// fuse_get_context, makes the path relative to it, and turns a failure into -errno.
#define FUSE_USE_VERSION 35
#include "tests/support/core/fuse_pass_through.h"

#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace norv::test {
namespace {

// Every call is made on the folder underneath, by its name relative to it.
int under() { return *static_cast<int*>(fuse_get_context()->private_data); }
// FUSE paths start with "/": "/a/b" becomes "a/b", and "/" itself becomes ".", so the *at calls
// reach the folder's own entry.
const char* at(const char* path) { return path[1] ? path + 1 : "."; }
// System calls return -1 and set errno, while FUSE wants the negated error (ENOENT as -ENOENT);
// counts such as pread's pass through.
int answer(long result) { return result < 0 ? -errno : int(result); }

void* init(fuse_conn_info*, fuse_config* config) {
    // Every name and attribute asked again each time: the test changes them underneath too.
    config->entry_timeout = config->attr_timeout = config->negative_timeout = 0;
    config->use_ino = 1;
    config->hard_remove = 1;  // a file removed while open goes, as on a local disk
    // The returned pointer becomes the private data of later calls, so under() keeps finding the
    // descriptor.
    return fuse_get_context()->private_data;
}

int getattr(const char* path, struct stat* status, fuse_file_info* file) {
    // With an open handle the descriptor is asked, so a file removed while open still answers; by
    // name, a final link describes itself.
    return answer(file ? ::fstat(int(file->fh), status)
                       : ::fstatat(under(), at(path), status, AT_SYMLINK_NOFOLLOW));
}

int mkdir(const char* path, mode_t mode) { return answer(::mkdirat(under(), at(path), mode)); }
int unlink(const char* path) { return answer(::unlinkat(under(), at(path), 0)); }
int rename(const char* from, const char* to, unsigned int flags) {
    // Flags such as RENAME_NOREPLACE reach renameat2 unchanged.
    return answer(::renameat2(under(), at(from), under(), at(to), flags));
}

int chmod(const char* path, mode_t mode, fuse_file_info* file) {
    return answer(file ? ::fchmod(int(file->fh), mode) : ::fchmodat(under(), at(path), mode, 0));
}

int truncate(const char* path, off_t size, fuse_file_info* file) {
    if (file) return answer(::ftruncate(int(file->fh), size));
    const int fd = ::openat(under(), at(path), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -errno;
    // The result is computed before close, which could otherwise change errno.
    const int result = answer(::ftruncate(fd, size));
    ::close(fd);
    return result;
}

// The kernel's flags say whether to create (O_CREAT, O_EXCL) as open(2)'s do.
int create(const char* path, mode_t mode, fuse_file_info* file) {
    const int fd = ::openat(under(), at(path), file->flags | O_CLOEXEC, mode);
    if (fd < 0) return -errno;
    // read, write, fsync and release use this descriptor; release closes it.
    file->fh = uint64_t(fd);
    return 0;
}

// Mode 0 is used only if the kernel's flags ask to create.
int open(const char* path, fuse_file_info* file) { return create(path, 0, file); }

int read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* file) {
    return answer(::pread(int(file->fh), buffer, size, offset));
}

int write(const char*, const char* bytes, size_t size, off_t offset, fuse_file_info* file) {
    return answer(::pwrite(int(file->fh), bytes, size, offset));
}

// Free space and sizes are those of the filesystem beneath.
int statfs(const char*, struct statvfs* status) { return answer(::fstatvfs(under(), status)); }

int release(const char*, fuse_file_info* file) { return answer(::close(int(file->fh))); }

int fsync(const char*, int dataOnly, fuse_file_info* file) {
    return answer(dataOnly ? ::fdatasync(int(file->fh)) : ::fsync(int(file->fh)));
}

int readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
    const int fd = ::openat(under(), at(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -errno;
    // fdopendir owns the descriptor only on success; on failure it is still closed here.
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return -ENOMEM;
    }
    // Offsets are ignored and each entry is given offset 0, so the whole listing goes in one call;
    // closedir also closes fd.
    while (const dirent* entry = ::readdir(listing))
        fill(buffer, entry->d_name, nullptr, 0, fuse_fill_dir_flags{});
    ::closedir(listing);
    return 0;
}

fuse_operations operations() {
    // Operations not set here stay null from the zero-initialised table.
    fuse_operations ops{};
    ops.init = init;
    ops.getattr = getattr;
    ops.mkdir = mkdir;
    ops.unlink = unlink;
    ops.rename = rename;
    ops.chmod = chmod;
    ops.truncate = truncate;
    ops.create = create;
    ops.open = open;
    ops.read = read;
    ops.write = write;
    ops.statfs = statfs;
    ops.release = release;
    ops.fsync = fsync;
    ops.readdir = readdir;
    return ops;
}

}  // namespace

FusePassThrough::FusePassThrough(const std::string& folder) : folder_(folder) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        why_ = std::string("FUSE: /dev/fuse: ") + std::strerror(errno);
        return;
    }
    // Opened before mounting: afterwards the path leads into the mount, and calls through it would
    // loop back into this server.
    under_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (under_ < 0) {
        why_ = folder + ": " + std::strerror(errno);
        return;
    }
    // The kernel checks permissions as on a local disk.
    char name[] = "norv-pass-through";
    char option[] = "-o";
    char options[] = "default_permissions,fsname=norv-pass-through";
    char* argv[] = {name, option, options, nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, argv);
    const fuse_operations ops = operations();
    // The session keeps &under_, so this object must outlive the loop, which the destructor joins
    // before closing it.
    fuse_ = fuse_new(&args, &ops, sizeof ops, &under_);
    fuse_opt_free_args(&args);
    if (!fuse_) {
        why_ = "FUSE: fuse_new failed";
        return;
    }
    if (fuse_mount(fuse_, folder.c_str()) != 0) {
        // The loop never starts, so the destructor skips unmounting and only destroys and closes.
        why_ = "FUSE: could not mount on " + folder + " (root, or a user namespace with /dev/fuse)";
        return;
    }
    loop_ = std::thread([this] { fuse_loop(fuse_); });
}

FusePassThrough::~FusePassThrough() {
    if (loop_.joinable()) {
        // Forced, the connection is cut at once and the loop's read fails, even with a file still
        // open there (a failed assertion may leave one).
        ::umount2(folder_.c_str(), MNT_FORCE | MNT_DETACH);
        loop_.join();
        // Only after the join, so the loop no longer reads the device.
        fuse_unmount(fuse_);  // closes the device
    }
    if (fuse_) fuse_destroy(fuse_);
    if (under_ >= 0) ::close(under_);
}

}  // namespace norv::test
