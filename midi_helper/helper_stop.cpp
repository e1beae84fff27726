#include "midi_helper/helper_stop.h"

#include <pthread.h>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "midi_helper/thread_name.h"

namespace norv {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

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

}  // namespace

struct HelperStop::State {
    mutable std::mutex lock;  // guards the fields below
    std::condition_variable changed;
    bool commandsEnded = false;
    int signal = 0;
    // Held while a command runs; `closed` under it means no command starts again.
    std::mutex commandLock;
    bool closed = false;
};

void HelperStop::blockSignals() {
    const sigset_t set = takenSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

HelperStop::HelperStop() : state_(std::make_shared<State>()) {
    std::thread([state = state_] {
        nameCurrentThread("norv-signals");
        const sigset_t set = takenSignals();
        while (true) {
            int signal = 0;
            if (::sigwait(&set, &signal) != 0) continue;
            std::unique_lock guard(state->lock);
            // A second signal: whatever holds the shutdown up, the user wants the helper gone.
            if (state->signal != 0) endBy(signal);
            state->signal = signal;
            state->changed.notify_all();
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

void HelperStop::endBy(int signal) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallback, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    // Blocked in every thread: sent to this one and let through here, it ends the process.
    ::raise(signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::_Exit(128 + signal);
}

}  // namespace norv
