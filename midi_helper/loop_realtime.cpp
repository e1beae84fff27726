#include "midi_helper/loop_realtime.h"

#include <atomic>
#include <cstdio>
#include <ctime>

#include "midi_helper/event_loop.h"
#include "midi_helper/realtime_access.h"

namespace norv {
namespace {

// Set by the SIGXCPU handler when it lowers the loop; the loop's idle hook asks again.
std::atomic<bool> retryWanted{false};

constexpr char kDemoted[] =
    "NorvMIDIHelper: the MIDI loop ran past its real-time CPU limit without sleeping (a flood?) "
    "and now runs at ordinary priority; it asks for real-time again once it is idle.\n";

// The time the calling thread has been running or waiting to run: what it spent neither asleep
// nor blocked. A thread that a flood keeps busy waits to run on a loaded machine instead of
// running, so CPU time alone would not tell.
uint64_t threadBusyNs() {
    if (FILE* stats = std::fopen("/proc/thread-self/schedstat", "re")) {
        unsigned long long running = 0, waiting = 0;
        const bool read = std::fscanf(stats, "%llu %llu", &running, &waiting) == 2;
        std::fclose(stats);
        if (read) return running + waiting;
    }
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000'000ull + uint64_t(ts.tv_nsec);
}

}  // namespace

LoopRealtime::LoopRealtime(EventLoop& loop, RealtimeAccess& access)
    : loop_(loop), access_(access), watch_(kDemoted, &retryWanted), retryTimer_(loop) {}

LoopRealtime::~LoopRealtime() { retryWanted.store(false); }

void LoopRealtime::raise(int jackPriority) {
    priority_ = loopRealtimePriority(jackPriority);
    if (priority_ == 0) return;
    loop_.setIdleHook(&retryWanted, [this] { retry(); });
    std::string refusal;
    if (!ask(&refusal))
        std::fprintf(stderr,
                     "NorvMIDIHelper: the MIDI loop runs without real-time priority (%s), "
                     "so its timing may slip on a busy machine. Add the user to the audio "
                     "group or run RealtimeKit.\n",
                     refusal.c_str());
}

bool LoopRealtime::ask(std::string* refusal) {
    RealtimeOutcome outcome = watch_.raise(priority_, access_);
    if (!outcome.granted && refusal) *refusal = outcome.refusal;
    return outcome.granted;
}

void LoopRealtime::retry() {
    retryWanted.store(false);
    if (retriesLeft_ == 0) return;
    // Slept, and mostly: a loop that a flood keeps busy even at ordinary priority would use up
    // its tries for nothing. So it watches a period at a time, from the first sleep after the
    // demotion, until it was busy for less than half of one.
    const uint64_t now = loop_.nowNs();
    const uint64_t busy = threadBusyNs();
    const bool quiet = checkedAtNs_ != 0 && (busy - busyAtCheckNs_) * 2 < now - checkedAtNs_;
    if (!quiet) {
        checkedAtNs_ = now;
        busyAtCheckNs_ = busy;
        retryTimer_.start(kRetryAfterNs, [] { retryWanted.store(true); });
        return;
    }
    checkedAtNs_ = 0;
    --retriesLeft_;
    // The kernel raised the soft limit when it sent SIGXCPU; `ask` puts it back below the hard one.
    ask(nullptr);
}

}  // namespace norv
