#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <vector>

#include <nlohmann/json.hpp>

namespace norv::test {

// A stop as it reaches the helper: its signals each taken before the next comes, or pending
// together (a logout's SIGTERM and SIGHUP come microseconds apart). It ends by the first.
struct StopSignals {
    std::vector<int> signals;
    bool together = false;
};
// The stop signals alone, then in the pairs that come back to back: a logout (SIGTERM, SIGHUP), a
// parent that forwards Ctrl-C and then stops its child (SIGINT, SIGTERM), a closed terminal and a
// stop (SIGHUP, SIGTERM), and a logout's pair pending together.
std::vector<StopSignals> stopSignalSequences();
// "TERM_HUP" for SIGTERM then SIGHUP, "TERM_HUP_Together" pending together: a test name.
std::string signalsName(const StopSignals& stop);
inline void PrintTo(const StopSignals& stop, std::ostream* out) { *out << signalsName(stop); }

// The built NorvMIDIHelper as a child process with pipes on its standard input and output.
class HelperProcess {
public:
    struct Launch {
        // A program (and its arguments) that starts the helper in its place, such as setpriv.
        std::vector<std::string> through;
        // NAME=value entries added to the environment.
        std::vector<std::string> environment;
        // Standard error goes to a pipe read by `readError`; otherwise it is inherited.
        bool captureError = false;

        static Launch capturingError()
        {
            Launch launch;
            launch.captureError = true;
            return launch;
        }
    };

    HelperProcess(const std::vector<std::string>& arguments, const std::string& jackServer, Launch launch);
    HelperProcess(const std::vector<std::string>& arguments, const std::string& jackServer)
        : HelperProcess(arguments, jackServer, Launch{})
    {
    }
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    void writeLine(const std::string& line);
    void closeInput();
    void closeOutput();
    // The next JSON line, or nothing within `bound`.
    std::optional<nlohmann::json> nextEvent(std::chrono::milliseconds bound = std::chrono::seconds(5));
    // Skips lines until one of `type` (returned) or the bound passes.
    std::optional<nlohmann::json> waitFor(const std::string& type, std::chrono::milliseconds bound = std::chrono::seconds(5));
    // Everything on standard output (or, with `captureError`, standard error) from here until the
    // helper closes it, or what came within `bound`.
    std::string readOutput(std::chrono::milliseconds bound = std::chrono::seconds(5));
    std::string readError(std::chrono::milliseconds bound = std::chrono::seconds(5));
    // What standard error says until it holds `text`, or until `bound` passes.
    std::string readErrorUntil(const std::string& text, std::chrono::milliseconds bound);
    // Exit status, or nothing when it did not exit within `bound`.
    std::optional<int> waitExit(std::chrono::milliseconds bound = std::chrono::seconds(5));

    // Sends the signals in turn, each once the helper has taken the one before, or together: in
    // order while the helper is stopped (SIGSTOP), then lets it go on. False when one was not taken,
    // or the helper not stopped, within a bound.
    bool signal(const StopSignals& stop);

    pid_t pid() const { return pid_; }

    static std::string binaryPath();

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int error_ = -1;
    std::string buffer_;
    std::optional<int> exitStatus_;
};

} // namespace norv::test
