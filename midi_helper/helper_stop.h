#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace norv {

// What ends the helper's run, whichever comes first: the end of its commands ("quit" or the end
// of standard input) or a stop signal, SIGTERM (a parent's stop, a logout), SIGINT (Ctrl-C),
// SIGQUIT (Ctrl-\) or SIGHUP (a closed terminal). Either way the helper shuts down cleanly, every
// sounding note ended.
//
// Stops often come in twos (a closed terminal: the shell's SIGHUP and the kernel's; a logout:
// SIGTERM, then SIGHUP), so a later signal does not cut the shutdown short: it only arms a grace,
// after which a shutdown still under way is stuck (a MIDI server that does not answer) and the
// process ends by the first signal. Signals pending together come without their order: of those,
// SIGHUP counts last and the others lowest number first (SIGINT, SIGQUIT, SIGTERM).
//
// The signals are taken by a thread of their own with sigwait, never by an asynchronous handler,
// so shutdown work runs on ordinary threads.
class HelperStop {
public:
    // Blocks the stop signals the process does not ignore (one run under nohup keeps ignoring
    // SIGHUP). Threads started later inherit the mask, so only the signal thread takes them: call
    // before any other thread exists.
    static void blockSignals();

    // Longer than a shutdown that is not stuck takes, the port's drain bound included.
    static constexpr std::chrono::milliseconds kLaterSignalGrace{3000};

    // Starts the signal thread; it lives as long as the process.
    explicit HelperStop(std::chrono::milliseconds laterSignalGrace = kLaterSignalGrace);

    // Command thread: runs `command` unless the shutdown began, and returns what it returns
    // (false: the commands ended). False without running it once the shutdown began.
    bool runCommand(const std::function<bool()>& command);
    // Command thread: no more commands come.
    void commandsEnded();

    // Waits until the commands end or a stop signal comes, then lets no command start (one under
    // way finishes first). Returns the signal, or 0 for none.
    int await();
    // True when the command thread has finished its work, so joining it does not block.
    bool commandsOver() const;
    // The first signal that stopped the helper (0 for none): a signal during a shutdown begun
    // otherwise counts too.
    int signal() const;
    // Runs `notice` on the signal thread when a later signal's grace has passed, just before the
    // process ends: it says what held the helper up.
    void beforeCutOff(std::function<void()> notice);

    // Ends the process by `signal` as if it had not been caught, so the parent sees what it always
    // saw of a stopped helper (a shell shows 128 + its number).
    [[noreturn]] static void endBy(int signal);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace norv
