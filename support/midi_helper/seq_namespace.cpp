#include "support/midi_helper/seq_namespace.h"

#include "support/midi_helper/seq_fuse_server.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace norv::test {

namespace {

constexpr const char* kSeqPath = "/dev/snd/seq";

SequencerSetup& setup()
{
    // Until prepareSequencer runs, callers see an unavailable sequencer with this reason.
    static SequencerSetup s{false, false, "the sequencer was not prepared at the start of main"};
    return s;
}

std::string failure(const char* what)
{
    // Reads errno at the time of the call, so it must come straight after the failing call.
    return std::string(what) + ": " + std::strerror(errno);
}

// Recreates one entry of the host's /dev (seen at `from`) in the private /dev.
bool bindBack(const std::string& from, const std::string& to)
{
    struct stat st;
    if (lstat(from.c_str(), &st) != 0)
        return false;
    // Symlinks are recreated with the same target text instead of being bound, so relative targets
    // resolve inside the private /dev.
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        // Reserves one byte because readlink adds no terminator; target[n] receives it.
        ssize_t n = readlink(from.c_str(), target, sizeof target - 1);
        if (n < 0)
            return false;
        target[n] = '\0';
        return symlink(target, to.c_str()) == 0;
    }
    // A bind mount needs a mount point of the same kind: a directory for a directory, an empty
    // file for a device node or any other non-directory.
    if (S_ISDIR(st.st_mode)) {
        if (mkdir(to.c_str(), st.st_mode & 07777) != 0)
            return false;
    } else {
        int fd = open(to.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        close(fd);
    }
    return mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
}

// A tmpfs over /dev holding the host's entries, bound from a scratch mount that is gone again
// when this returns.
std::string privateDev()
{
    char scratch[] = "/tmp/norv-seq-XXXXXX";
    if (!mkdtemp(scratch))
        return failure("mkdtemp");
    const std::string old = std::string(scratch) + "/dev";
    std::string error;
    // The host /dev is bound into the scratch tmpfs before the new tmpfs hides /dev, so its
    // entries stay reachable at `old` while they are copied.
    if (mount("norv-seq", scratch, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700") != 0 ||
        mkdir(old.c_str(), 0700) != 0 ||
        mount("/dev", old.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
        mount("norv-dev", "/dev", "tmpfs", MS_NOSUID, "mode=0755") != 0) {
        error = failure("a private /dev");
    } else if (DIR* dir = opendir(old.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            // A bound ptmx node finds no devpts beside it (the kernel looks in the mount it was
            // bound from): the multiplexer of the /dev/pts bound back serves, as in a container.
            const bool made = name == "ptmx" ? symlink("pts/ptmx", "/dev/ptmx") == 0
                                             : bindBack(old + "/" + name, "/dev/" + name);
            // Only the first failure is kept, but the loop still tries every other entry.
            if (!made && error.empty())
                error = failure(("/dev/" + name).c_str());
        }
        closedir(dir);
    } else {
        error = failure("opendir /dev");
    }
    // The binds made into /dev are separate mounts, so detaching the scratch mounts leaves them in
    // place.
    umount2(old.c_str(), MNT_DETACH);
    umount2(scratch, MNT_DETACH);
    rmdir(scratch);
    return error;
}

// A stand-in's server mounted at /dev/snd: a child that dies with this process. Its pid, or -1
// with `error` set.
pid_t serveAtDevSnd(std::string& error)
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        error = failure("pipe");
        return -1;
    }
    // Taken before fork so the child can compare it with getppid.
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        error = failure("fork");
        return -1;
    }
    if (child == 0) {
        close(ready[0]);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl, the death signal would never come; the child then has
        // another parent and exits at once.
        if (getppid() != parent)
            _exit(0);
        _exit(serveSequencer("/dev/snd", ready[1]));
    }
    close(ready[1]);
    pollfd pfd{ready[0], POLLIN, 0};
    char byte = 0;
    // Waits up to 10 s for the ready byte; a timeout or end of file means the child ended without
    // mounting.
    const bool mounted = poll(&pfd, 1, 10000) == 1 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (!mounted) {
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // This is the raw waitpid status, not the child's exit code.
        error = "the FUSE server did not mount /dev/snd (exit status " + std::to_string(status) + ")";
        return -1;
    }
    // Checks that the mounted file grants read and write, just as prepareSequencer checks the host
    // device.
    if (access(kSeqPath, R_OK | W_OK) != 0) {
        error = failure("the stand-in at /dev/snd/seq");
        return -1;
    }
    return child;
}

// The first stand-in's server. Empty when /dev/snd/seq answers.
std::string startServer()
{
    if (mkdir("/dev/snd", 0755) != 0)
        return failure("mkdir /dev/snd");
    std::string error;
    // The pid is dropped; through its death signal the child lasts as long as this process.
    serveAtDevSnd(error);
    return error;
}

} // namespace

const SequencerSetup& sequencerSetup() { return setup(); }

const SequencerSetup& prepareSequencer()
{
    // Later calls return the first result without repeating the namespace work.
    static bool prepared = false;
    if (prepared)
        return setup();
    prepared = true;
    SequencerSetup& s = setup();
    if (access(kSeqPath, R_OK | W_OK) == 0) {
        s = {true, false, {}};
        return s;
    }
    if (access(kSeqPath, F_OK) == 0) {
        s = {false, false, "/dev/snd/seq is there, but this user may not open it (the audio group)"};
        return s;
    }
    if (geteuid() != 0) {
        s = {false, false, "no /dev/snd/seq, and the sequencer stand-in needs root to mount it"};
        return s;
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        s = {false, false, "no /dev/snd/seq, and no /dev/fuse for the sequencer stand-in"};
        return s;
    }
    // A new mount namespace keeps the tmpfs and FUSE mounts from the host; making every mount
    // private stops them propagating back.
    if (unshare(CLONE_NEWNS) != 0) {
        s = {false, false, failure("unshare(CLONE_NEWNS) for the sequencer stand-in")};
        return s;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        s = {false, false, failure("private mounts for the sequencer stand-in")};
        return s;
    }
    std::string error = privateDev();
    if (error.empty())
        error = startServer();
    // standIn is true whenever the private /dev was attempted, even if it failed.
    s = error.empty() ? SequencerSetup{true, true, {}} : SequencerSetup{false, true, error};
    return s;
}

VanishingSequencer::VanishingSequencer()
{
    if (!sequencerSetup().standIn || !sequencerSetup().available)
        error_ = "only over the sequencer stand-in";
    else
        server_ = serveAtDevSnd(error_);
}

VanishingSequencer::~VanishingSequencer() { stop(); }

void VanishingSequencer::stop()
{
    if (server_ < 0)
        return;
    kill(server_, SIGKILL);
    int status = 0;
    waitpid(server_, &status, 0);
    server_ = -1;
    // A detached unmount removes the mount even while files on it are open, so /dev/snd/seq
    // vanishes; with server_ reset to -1, later calls do nothing.
    umount2("/dev/snd", MNT_DETACH);
}

} // namespace norv::test
