/*
 * Raises the calling thread to SCHED_FIFO, first directly and then through RealtimeKit over the
 * system D-Bus, and watches raised threads so that running past RLIMIT_RTTIME's soft limit demotes
 * them instead of taking SIGXCPU's default action. A RealtimeWatch claims one of a fixed set of
 * static slots; its raise caps the soft limit, installs the SIGXCPU handler, records the thread id
 * and marks the slot before asking for real-time. The handler reads the slots with atomics only,
 * lowers the threads concerned to SCHED_OTHER, sets each owner's lowered flag and writes its
 * notice to stderr at most once. askRealtimeKit bounds its whole exchange with the bus by one
 * deadline.
 */
#include "midi_helper/realtime_access.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include <systemd/sd-bus.h>

namespace norv {
namespace {

constexpr const char* kRealtimeKitService = "org.freedesktop.RealtimeKit1";
constexpr const char* kRealtimeKitPath = "/org/freedesktop/RealtimeKit1";
// Used unless DBUS_SYSTEM_BUS_ADDRESS is set and non-empty.
constexpr const char* kSystemBusAddress = "unix:path=/run/dbus/system_bus_socket";
constexpr const char* kNoAnswer = "the system bus did not answer in time";

// Microseconds on the monotonic clock, the unit of the deadline and of the sd-bus timeouts below.
uint64_t monotonicUs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000ull + uint64_t(ts.tv_nsec) / 1000;
}

// Frees the sd-bus error on every return path; describe prefers the bus's message, then the error
// name, then the text of the negated status.
struct BusError {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~BusError() { sd_bus_error_free(&error); }
    std::string describe(int status) const {
        if (error.message) return error.message;
        if (error.name) return error.name;
        return std::strerror(-status);
    }
};

// What the SIGXCPU handler shares with the watched threads: lock-free atomics only.
struct WatchSlot {
    // used: claimed by a watch; realtime: granted and not yet lowered; said: notice already
    // written; lowered: the owner's flag, set on demotion.
    std::atomic<bool> used{false};
    std::atomic<pid_t> thread{0};
    std::atomic<bool> realtime{false};
    std::atomic<bool> said{false};
    std::atomic<const char*> notice{nullptr};
    std::atomic<std::atomic<bool>*> lowered{nullptr};
};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<const char*>::is_always_lock_free &&
              std::atomic<std::atomic<bool>*>::is_always_lock_free);
// Static so the signal handler reaches every watch without locks or allocation.
WatchSlot watchSlots[RealtimeWatch::kSlots];

// Async-signal-safe: system calls and atomics only.
void lower(WatchSlot& slot) {
    // The exchange lets only one caller lower a given grant, even if the handler runs again.
    if (!slot.realtime.exchange(false)) return;
    const pid_t thread = slot.thread.load();
    if (thread == 0) return;
    sched_param ordinary{};
    ::sched_setscheduler(thread, SCHED_OTHER | SCHED_RESET_ON_FORK, &ordinary);
    if (std::atomic<bool>* lowered = slot.lowered.load()) lowered->store(true);
    const char* notice = slot.notice.load();
    // said is reset only when a watch claims the slot, so each watch writes its notice at most
    // once.
    if (notice && !slot.said.exchange(true)) [[maybe_unused]]
        auto ignored = ::write(2, notice, std::strlen(notice));
}

void onRealtimeLimit(int) {
    const int savedErrno = errno;
    const pid_t self = ::gettid();
    bool ranHere = false;
    // First pass: whether the thread the signal landed on is itself a raised, watched thread.
    for (WatchSlot& slot : watchSlots)
        ranHere = ranHere || (slot.realtime.load() && slot.thread.load() == self);
    bool lowered = false;
    for (WatchSlot& slot : watchSlots) {
        // If it is, only its own slots are lowered; otherwise every raised slot is.
        if (!slot.realtime.load() || (ranHere && slot.thread.load() != self)) continue;
        lower(slot);
        lowered = true;
    }
    if (!lowered) {
        // Not a real-time thread's limit (RLIMIT_CPU, say): what SIGXCPU does by default.
        ::signal(SIGXCPU, SIG_DFL);
        ::raise(SIGXCPU);
    }
    // Restores errno so the interrupted code does not see the handler's system calls.
    errno = savedErrno;
}

void installLimitHandler() {
    struct sigaction action {};
    action.sa_handler = &onRealtimeLimit;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by the handler resume rather than fail with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGXCPU, &action, nullptr);
}

}  // namespace

RealtimeWatch::RealtimeWatch(const char* notice, std::atomic<bool>* lowered) {
    // Claims the first free slot atomically; when none is free, raise makes the thread real-time
    // without a watch.
    for (int i = 0; i < kSlots && slot_ < 0; ++i) {
        if (watchSlots[i].used.exchange(true)) continue;
        slot_ = i;
        watchSlots[i].said.store(false);
        watchSlots[i].notice.store(notice);
        watchSlots[i].lowered.store(lowered);
    }
}

// Clears the fields before releasing used, so a new watch never claims a slot the handler still
// sees as raised.
RealtimeWatch::~RealtimeWatch() {
    if (slot_ < 0) return;
    WatchSlot& slot = watchSlots[slot_];
    slot.realtime.store(false);
    slot.thread.store(0);
    slot.lowered.store(nullptr);
    slot.used.store(false);
}

RealtimeOutcome RealtimeWatch::raise(int priority, RealtimeAccess& access) {
    if (slot_ < 0) return makeCurrentThreadRealtime(priority, access);
    WatchSlot& slot = watchSlots[slot_];
    // A limit the process brings gets the same soft limit below it as RealtimeKit's does; without
    // one the direct way sets none.
    limitRealtimeRun(RLIM_INFINITY);
    // Installed before the slot is marked, so any SIGXCPU after marking reaches the handler.
    installLimitHandler();
    slot.thread.store(::gettid());
    // Marked first: the limit may run out before this thread learns that it was granted.
    slot.realtime.store(true);
    RealtimeOutcome outcome = makeCurrentThreadRealtime(priority, access);
    // A refusal unmarks the slot so a later SIGXCPU is not taken for this thread's.
    if (!outcome.granted) slot.realtime.store(false);
    return outcome;
}

// Returns the pthread error number, 0 on success; SCHED_RESET_ON_FORK keeps children from
// inheriting the policy.
int RealtimeAccess::setFifo(int priority) {
    sched_param param{};
    param.sched_priority = priority;
    return ::pthread_setschedparam(::pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &param);
}

// Caps the hard RLIMIT_RTTIME at atMostUs and puts the soft limit at half the hard one unless it
// is already below it. Hard 200000 us with no soft limit gives soft 100000; atMostUs 200000 with
// no hard limit gives hard 200000, soft 100000. setrlimit runs only on a change; returns 0 or the
// failing call's errno.
int limitRealtimeRun(rlim_t atMostUs) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_RTTIME, &limit) != 0) return errno;
    const rlimit was = limit;
    if (atMostUs != RLIM_INFINITY && (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > atMostUs))
        limit.rlim_max = atMostUs;
    // Half the hard limit: time enough for the SIGXCPU handler to demote the thread.
    if (limit.rlim_max != RLIM_INFINITY &&
        (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= limit.rlim_max))
        limit.rlim_cur = limit.rlim_max / 2;
    if ((limit.rlim_cur != was.rlim_cur || limit.rlim_max != was.rlim_max) &&
        ::setrlimit(RLIMIT_RTTIME, &limit) != 0)
        return errno;
    return 0;
}

std::string RealtimeAccess::askRealtimeKit(pid_t tid, int priority) {
    // One deadline, kRealtimeKitBound from now, covers connecting, the greeting and all three
    // method calls.
    const uint64_t deadline =
        monotonicUs() + uint64_t(std::chrono::microseconds(kRealtimeKitBound).count());
    sd_bus* raw = nullptr;
    if (int status = sd_bus_new(&raw); status < 0)
        return "no system bus (" + std::string(std::strerror(-status)) + ")";
    // sd_bus_close_unref closes and frees the connection on every return.
    std::unique_ptr<sd_bus, sd_bus* (*)(sd_bus*)> bus(raw, &sd_bus_close_unref);
    // sd_bus_open_system would wait for the bus's greeting without a bound (90 s): connect and
    // greet here against the deadline instead.
    const char* address = ::secure_getenv("DBUS_SYSTEM_BUS_ADDRESS");
    sd_bus_set_address(bus.get(), address && *address ? address : kSystemBusAddress);
    sd_bus_set_bus_client(bus.get(), 1);
    if (int status = sd_bus_start(bus.get()); status < 0)
        return "no system bus (" + std::string(std::strerror(-status)) + ")";
    // Drives the connection until the greeting completes; when sd_bus_process had nothing to do,
    // sd_bus_wait blocks for at most the time left.
    while (sd_bus_is_ready(bus.get()) <= 0) {
        const uint64_t now = monotonicUs();
        if (now >= deadline) return kNoAnswer;
        int status = sd_bus_process(bus.get(), nullptr);
        if (status < 0) return "no system bus (" + std::string(std::strerror(-status)) + ")";
        if (status == 0) sd_bus_wait(bus.get(), deadline - now);
    }
    // Each call gets what is left of the deadline.
    auto timeLeft = [&] {
        const uint64_t now = monotonicUs();
        if (now >= deadline) return false;
        sd_bus_set_method_call_timeout(bus.get(), deadline - now);
        return true;
    };

    int32_t maxPriority = 0;
    int64_t maxRealtimeUs = 0;
    {
        BusError error;
        if (!timeLeft()) return kNoAnswer;
        int status = sd_bus_get_property_trivial(bus.get(), kRealtimeKitService, kRealtimeKitPath,
                                                 kRealtimeKitService, "MaxRealtimePriority",
                                                 &error.error, 'i', &maxPriority);
        if (status >= 0 && !timeLeft()) return kNoAnswer;
        if (status >= 0)
            status = sd_bus_get_property_trivial(bus.get(), kRealtimeKitService, kRealtimeKitPath,
                                                 kRealtimeKitService, "RTTimeUSecMax", &error.error,
                                                 'x', &maxRealtimeUs);
        if (status < 0) return error.describe(status);
    }
    // Zero from either property means nothing can be granted, so no limit is set and no request is
    // made.
    if (maxPriority < 1 || maxRealtimeUs < 1) return "it allows no real-time threads";

    // RealtimeKit only serves processes that cannot run away with the CPU: the time a real-time
    // thread may run without blocking must be limited, at most to its figure.
    if (int error = limitRealtimeRun(rlim_t(maxRealtimeUs)); error != 0)
        return std::string("RLIMIT_RTTIME: ") + std::strerror(error);

    BusError error;
    if (!timeLeft()) return kNoAnswer;
    // The request is clamped to 1..MaxRealtimePriority: 95 against a maximum of 20 asks for 20,
    // and 0 asks for 1.
    const uint32_t granted = uint32_t(std::clamp(priority, 1, int(maxPriority)));
    int status = sd_bus_call_method(bus.get(), kRealtimeKitService, kRealtimeKitPath,
                                    kRealtimeKitService, "MakeThreadRealtime", &error.error,
                                    nullptr, "tu", uint64_t(tid), granted);
    if (status < 0) return error.describe(status);
    // Empty means granted; any other text is the reason for the refusal.
    return {};
}

// 70 gives 69; 1 or less gives 0.
int loopRealtimePriority(int jackPriority) { return jackPriority > 1 ? jackPriority - 1 : 0; }

// The refusal names both failures, as in "SCHED_FIFO: Operation not permitted; RealtimeKit: it
// allows no real-time threads".
RealtimeOutcome makeCurrentThreadRealtime(int priority, RealtimeAccess& access) {
    RealtimeOutcome outcome;
    const int direct = access.setFifo(priority);
    if (direct == 0) {
        outcome.granted = true;
        return outcome;
    }
    const std::string viaKit = access.askRealtimeKit(pid_t(::gettid()), priority);
    if (viaKit.empty()) {
        outcome.granted = true;
        return outcome;
    }
    outcome.refusal =
        "SCHED_FIFO: " + std::string(std::strerror(direct)) + "; RealtimeKit: " + viaKit;
    return outcome;
}

}  // namespace norv
