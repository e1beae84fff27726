#include "midi_helper/helper_stop.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <sys/prctl.h>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>

#include "midi_helper/thread_name.h"
#include "midi_helper/unique_fd.h"

namespace norv {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGQUIT, SIGHUP};

// The stop signals not ignored since the process started: those it takes.
sigset_t takenSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kStopSignals) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaddset(&set, signal);
    }
    return set;
}

// The next stop signal, or 0 once `until` has passed. Signals pending together carry no order the
// process can see (sigwait hands them over lowest number first), so of those a SIGHUP is taken
// last: a hang-up follows the stop it comes with (a logout's SIGTERM). Which are pending is seen
// before one is taken, on `pendingFd` (a signalfd, which polling leaves pending): a signal that
// comes once SIGHUP was taken came after it. steady_clock is CLOCK_MONOTONIC, the clock ppoll
// measures its timeout on, so a change of the wall clock moves neither.
int nextSignal(int pendingFd, const sigset_t& set,
               std::optional<std::chrono::steady_clock::time_point> until) {
    sigset_t others = set;
    sigdelset(&others, SIGHUP);
    const timespec now{0, 0};
    while (true) {
        if (const int signal = ::sigtimedwait(&others, nullptr, &now); signal > 0) return signal;
        if (const int signal = ::sigtimedwait(&set, nullptr, &now); signal > 0) return signal;
        timespec timeout{};
        if (until) {
            const auto left = *until - std::chrono::steady_clock::now();
            if (left <= std::chrono::nanoseconds::zero()) return 0;
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
            timeout = {static_cast<time_t>(seconds.count()),
                       static_cast<long>((left - seconds).count())};
        }
        if (pendingFd < 0) {  // no signalfd: taken as they come, lowest number first
            const int signal = ::sigtimedwait(&set, nullptr, until ? &timeout : nullptr);
            if (signal > 0) return signal;
            continue;
        }
        pollfd pending{pendingFd, POLLIN, 0};
        ::ppoll(&pending, 1, until ? &timeout : nullptr, nullptr);
    }
}

}  // namespace

struct HelperStop::State {
    mutable std::mutex lock;  // guards the fields below
    std::condition_variable changed;
    bool commandsEnded = false;
    int signal = 0;
    std::function<void()> beforeCutOff;
    // Held while a command runs; `closed` under it means no command starts again.
    std::mutex commandLock;
    bool closed = false;
};

void HelperStop::blockSignals() {
    const sigset_t set = takenSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

HelperStop::HelperStop(std::chrono::milliseconds laterSignalGrace)
    : state_(std::make_shared<State>()) {
    std::thread([state = state_, laterSignalGrace] {
        nameCurrentThread("norv-signals");
        const sigset_t set = takenSignals();
        const UniqueFd pending(::signalfd(-1, &set, SFD_CLOEXEC));
        std::optional<std::chrono::steady_clock::time_point> cutOff;
        while (true) {
            const int signal = nextSignal(pending.get(), set, cutOff);
            int first = 0;
            std::function<void()> notice;
            {
                std::lock_guard guard(state->lock);
                first = state->signal;
                notice = state->beforeCutOff;
                if (first == 0) {
                    state->signal = signal;
                    state->changed.notify_all();
                }
                // Later signals never extend the grace the first of them armed.
                if (first != 0 && !cutOff)
                    cutOff = std::chrono::steady_clock::now() + laterSignalGrace;
            }
            // The grace passed with the shutdown still under way: it is stuck.
            if (signal == 0) {
                if (notice) notice();
                endBy(first);
            }
        }
    }).detach();
}

bool HelperStop::runCommand(const std::function<bool()>& command) {
    std::lock_guard guard(state_->commandLock);
    return !state_->closed && command();
}

void HelperStop::commandsEnded() {
    std::lock_guard guard(state_->lock);
    state_->commandsEnded = true;
    state_->changed.notify_all();
}

int HelperStop::await() {
    {
        std::unique_lock guard(state_->lock);
        state_->changed.wait(guard, [this] { return state_->commandsEnded || state_->signal; });
    }
    std::lock_guard commands(state_->commandLock);
    state_->closed = true;
    return signal();
}

bool HelperStop::commandsOver() const {
    std::lock_guard guard(state_->lock);
    return state_->commandsEnded;
}

int HelperStop::signal() const {
    std::lock_guard guard(state_->lock);
    return state_->signal;
}

void HelperStop::beforeCutOff(std::function<void()> notice) {
    std::lock_guard guard(state_->lock);
    state_->beforeCutOff = std::move(notice);
}

void HelperStop::endBy(int signal) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallback, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    // A stop asked for is no crash: SIGQUIT's core dump stays off.
    ::prctl(PR_SET_DUMPABLE, 0);
    // Blocked in every thread: sent to this one and let through here, it ends the process.
    ::raise(signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::_Exit(128 + signal);
}

}  // namespace norv
