#define FUSE_USE_VERSION 35
#include "support/midi_helper/seq_fuse_server.h"

#include "support/midi_helper/seq_core.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <fuse_lowlevel.h>

namespace norv::test {

namespace {

constexpr fuse_ino_t kRoot = FUSE_ROOT_ID;
constexpr fuse_ino_t kSeq = 2;

struct PendingRead {
    fuse_req_t req;
    size_t size;
};

// One session's state; the FUSE loop runs on one thread, so nothing here is shared.
struct Server {
    SeqCore core;
    std::map<int, std::deque<PendingRead>> pending;  // blocking reads waiting for an event
    std::map<int, fuse_pollhandle*> pollers;
    std::vector<fuse_req_t> interrupted;              // answered EINTR after the current request
};

Server* server(fuse_req_t req) { return static_cast<Server*>(fuse_req_userdata(req)); }
int clientOf(const fuse_file_info* fi) { return static_cast<int>(fi->fh); }

void replyRead(Server& s, fuse_req_t req, int client, size_t size)
{
    std::vector<uint8_t> buf(size);
    long n = s.core.read(client, buf.data(), size);
    if (n >= 0)
        fuse_reply_buf(req, reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n));
    else
        fuse_reply_err(req, static_cast<int>(-n));
}

// An event reached `client`: the oldest blocked read takes it, and a poller hears of it.
void onReadable(Server& s, int client)
{
    auto& queue = s.pending[client];
    while (!queue.empty() && s.core.hasInput(client)) {
        PendingRead read = queue.front();
        queue.pop_front();
        fuse_req_interrupt_func(read.req, nullptr, nullptr);
        replyRead(s, read.req, client, read.size);
    }
    auto poller = s.pollers.find(client);
    if (poller != s.pollers.end()) {
        fuse_lowlevel_notify_poll(poller->second);
        fuse_pollhandle_destroy(poller->second);
        s.pollers.erase(poller);
    }
}

// A signal reached a reader blocked in read(2); the reply waits until the request being handled
// returns, as libfuse may call this from inside fuse_req_interrupt_func. The read fails with
// EINTR even under SA_RESTART: FUSE cannot restart it as the kernel's sequencer does.
void onInterrupt(fuse_req_t req, void* data)
{
    auto* s = static_cast<Server*>(data);
    for (auto& [client, queue] : s->pending)
        for (auto it = queue.begin(); it != queue.end(); ++it)
            if (it->req == req) {
                queue.erase(it);
                s->interrupted.push_back(req);
                return;
            }
}

void fileAttr(fuse_ino_t ino, struct stat& st)
{
    std::memset(&st, 0, sizeof st);
    st.st_ino = ino;
    st.st_uid = getuid();
    st.st_gid = getgid();
    if (ino == kRoot) {
        st.st_mode = S_IFDIR | 0755;
        st.st_nlink = 2;
    } else {
        st.st_mode = S_IFREG | 0666;
        st.st_nlink = 1;
    }
}

void doLookup(fuse_req_t req, fuse_ino_t parent, const char* name)
{
    if (parent != kRoot || std::strcmp(name, "seq") != 0) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    fuse_entry_param entry{};
    entry.ino = kSeq;
    entry.attr_timeout = 3600;
    entry.entry_timeout = 3600;
    fileAttr(kSeq, entry.attr);
    fuse_reply_entry(req, &entry);
}

void doGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*)
{
    if (ino != kRoot && ino != kSeq) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    struct stat st;
    fileAttr(ino, st);
    fuse_reply_attr(req, &st, 3600);
}

void doOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi)
{
    if (ino != kSeq) {
        fuse_reply_err(req, EISDIR);
        return;
    }
    int client = server(req)->core.openClient(fi->flags & O_ACCMODE, fuse_req_ctx(req)->pid);
    if (client < 0) {
        fuse_reply_err(req, -client);
        return;
    }
    fi->fh = static_cast<uint64_t>(client);
    fi->direct_io = 1;  // every read and write reaches the sequencer, whole
    fi->nonseekable = 1;
    fuse_reply_open(req, fi);
}

void doRelease(fuse_req_t req, fuse_ino_t, fuse_file_info* fi)
{
    Server& s = *server(req);
    const int client = clientOf(fi);
    for (const PendingRead& read : s.pending[client])
        fuse_reply_err(read.req, EBADF);
    s.pending.erase(client);
    if (auto poller = s.pollers.find(client); poller != s.pollers.end()) {
        fuse_pollhandle_destroy(poller->second);
        s.pollers.erase(poller);
    }
    s.core.closeClient(client);
    fuse_reply_err(req, 0);
}

// Blocking or not by the file's flags now (fcntl may have changed them since open).
void doRead(fuse_req_t req, fuse_ino_t, size_t size, off_t, fuse_file_info* fi)
{
    Server& s = *server(req);
    const int client = clientOf(fi);
    std::vector<uint8_t> buf(size);
    long n = s.core.read(client, buf.data(), size);
    // An empty FIFO holds a blocking read; an event too long for the buffer is EAGAIN to either.
    if (n == -EAGAIN && !(fi->flags & O_NONBLOCK) && !s.core.hasInput(client)) {
        s.pending[client].push_back({req, size});
        fuse_req_interrupt_func(req, onInterrupt, &s);
        return;
    }
    if (n >= 0)
        fuse_reply_buf(req, reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n));
    else
        fuse_reply_err(req, static_cast<int>(-n));
}

void doWrite(fuse_req_t req, fuse_ino_t, const char* data, size_t size, off_t, fuse_file_info* fi)
{
    long n = server(req)->core.write(clientOf(fi), reinterpret_cast<const uint8_t*>(data), size);
    if (n >= 0)
        fuse_reply_write(req, static_cast<size_t>(n));
    else
        fuse_reply_err(req, static_cast<int>(-n));
}

// FUSE passes a regular file's ioctl with the size its number encodes: in for _IOC_WRITE,
// out for _IOC_READ.
void doIoctl(fuse_req_t req, fuse_ino_t, unsigned int cmd, void*, fuse_file_info* fi, unsigned,
             const void* in, size_t inSize, size_t outSize)
{
    alignas(8) unsigned char buf[512] = {};
    const size_t size = _IOC_SIZE(cmd);
    if (size > sizeof buf || inSize > sizeof buf || outSize > sizeof buf) {
        fuse_reply_err(req, ENOTTY);
        return;
    }
    if (in && inSize)
        std::memcpy(buf, in, inSize);
    int err = server(req)->core.ioctl(clientOf(fi), cmd, buf);
    if (err < 0)
        fuse_reply_err(req, -err);
    else
        fuse_reply_ioctl(req, 0, buf, outSize);
}

void doPoll(fuse_req_t req, fuse_ino_t, fuse_file_info* fi, fuse_pollhandle* ph)
{
    Server& s = *server(req);
    const int client = clientOf(fi);
    unsigned revents = 0;
    if (s.core.canRead(client) && s.core.hasInput(client))
        revents |= POLLIN | POLLRDNORM;
    if (s.core.canWrite(client))
        revents |= POLLOUT | POLLWRNORM;  // direct events never wait for the output pool
    if (ph) {
        auto& kept = s.pollers[client];
        if (kept)
            fuse_pollhandle_destroy(kept);
        kept = ph;
    }
    fuse_reply_poll(req, revents);
}

void flushInterrupted(Server& s)
{
    for (fuse_req_t req : s.interrupted)
        fuse_reply_err(req, EINTR);
    s.interrupted.clear();
}

} // namespace

int serveSequencer(const std::string& mountDir, int readyFd)
{
    // The kernel delivers in the writer's context; the stand-in answers at a real-time priority
    // so that a busy machine delays it no more than the writer.
    sched_param param{};
    param.sched_priority = 70;
    sched_setscheduler(0, SCHED_FIFO, &param);

    Server s;
    s.core.setReadableHook([&s](int client) { onReadable(s, client); });
    fuse_lowlevel_ops ops{};
    ops.lookup = doLookup;
    ops.getattr = doGetattr;
    ops.open = doOpen;
    ops.release = doRelease;
    ops.read = doRead;
    ops.write = doWrite;
    ops.ioctl = doIoctl;
    ops.poll = doPoll;

    char name[] = "norv-seq";
    char opt[] = "-o";
    char options[] = "fsname=norv-seq,subtype=seq";
    char* argv[] = {name, opt, options, nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, argv);
    fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, &s);
    if (!se)
        return EINVAL;
    if (fuse_session_mount(se, mountDir.c_str()) != 0) {
        fuse_session_destroy(se);
        return EPERM;
    }
    const char ready = 1;
    if (::write(readyFd, &ready, 1) != 1) {
        fuse_session_unmount(se);
        fuse_session_destroy(se);
        return EPIPE;
    }
    ::close(readyFd);

    fuse_buf buf{};
    while (!fuse_session_exited(se)) {
        int res = fuse_session_receive_buf(se, &buf);
        if (res == -EINTR)
            continue;
        if (res <= 0)
            break;
        fuse_session_process_buf(se, &buf);
        flushInterrupted(s);
    }
    std::free(buf.mem);
    fuse_session_unmount(se);
    fuse_session_destroy(se);
    return 0;
}

} // namespace norv::test
