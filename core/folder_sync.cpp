/*
 * Opens a folder, retrying while a signal interrupts the open, then fsyncs it, returning 0 or the
 * failing call's errno.
 */
#include "core/folder_sync.h"

#include "core/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace norv {

int syncFolder(const char* path) {
    int raw = -1;
    do raw = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (raw < 0 && errno == EINTR);
    if (raw < 0) return errno;
    const UniqueFd fd(raw);
    return ::fsync(fd.get()) == 0 || errno == EINVAL ? 0 : errno;
}

}  // namespace norv
