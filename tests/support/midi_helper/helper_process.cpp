/*
 * Runs the built helper as a child with pipes on its standard input and output (and standard error
 * when asked), so a test can write command lines, read JSON events, send stop signals and collect
 * the exit status. The constructor spawns the child with the stop signals reset and unblocked, and
 * with an environment aimed at a JACK server. nextEvent and waitFor take standard output line by
 * line through buffer_, and readOutput empties buffer_ before reading on, so no bytes already read
 * are lost. signal either waits for each signal to leave the shared pending set or queues them all
 * while the child is stopped. waitExit caches the status because the child can be reaped only
 * once, so the destructor and later callers get the same answer.
 */
#include "tests/support/midi_helper/helper_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace norv::test {

std::vector<StopSignals> stopSignalSequences()
{
    // The first signal of each entry is the one that ends the helper. The last row repeats SIGTERM
    // then SIGHUP with together set, so that pair is tried both taken one by one and pending at
    // once.
    return {{{SIGTERM}}, {{SIGINT}}, {{SIGQUIT}}, {{SIGHUP}}, {{SIGTERM, SIGHUP}}, {{SIGINT, SIGTERM}}, {{SIGHUP, SIGTERM}},
            {{SIGTERM, SIGHUP}, true}};
}

std::string signalsName(const StopSignals& stop)
{
    std::string name;
    for (int signal : stop.signals)
        name += (name.empty() ? "" : "_") + std::string(sigabbrev_np(signal));
    return stop.together ? name + "_Together" : name;
}

std::string HelperProcess::binaryPath()
{
    return std::string(NORV_BINARY_DIR) + "/bin/NorvMIDIHelper";
}

namespace {

// Reads `fd` until it closes, holds `until` (when not empty) or `bound` passes.
std::string readToEnd(int fd, std::chrono::milliseconds bound, const std::string& until = {})
{
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + bound;
    // An empty `until` means reading runs to end of file or to the deadline. A negative fd, such
    // as error_ without captureError, returns an empty string at once.
    while (fd >= 0 && (until.empty() || text.find(until) == std::string::npos)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd pfd{fd, POLLIN, 0};
        // A timeout or an interrupted poll loops back, and the remaining time worked out again
        // ends the loop once the deadline has passed.
        if (::poll(&pfd, 1, int(left)) <= 0)
            continue;
        char chunk[4096];
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        // End of file or a read error stops reading; the text gathered so far is still returned.
        if (n <= 0)
            break;
        text.append(chunk, size_t(n));
    }
    return text;
}

// True while `signal` waits for process `pid` as a whole (its shared pending set).
bool pendingFor(pid_t pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("ShdPnd:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

} // namespace

HelperProcess::HelperProcess(const std::vector<std::string>& arguments, const std::string& jackServer, Launch launch)
{
    // Without captureError, err stays {-1, -1} and error_ is never set, so readError returns empty
    // at once.
    int in[2], out[2], err[2] = {-1, -1};
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (launch.captureError && ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // A `through` program becomes argv[0], which posix_spawnp looks up on PATH; the helper's path
    // and arguments become its arguments. With no `through`, the helper binary itself runs.
    std::vector<std::string> args = launch.through;
    args.push_back(binaryPath());
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The entries given come first: the first of a name is the one that counts.
    // The endpoints go on JACK unless the launch chooses otherwise.
    std::vector<std::string> env = launch.environment;
    env.push_back("JACK_DEFAULT_SERVER=" + jackServer);
    env.push_back("NORV_MIDI_BACKEND=jack");
    // Inherited entries of the two names set above are dropped so the parent's own values cannot
    // compete with them; every other inherited entry follows unchanged.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "JACK_DEFAULT_SERVER=", 20) != 0 && std::strncmp(*e, "NORV_MIDI_BACKEND=", 18) != 0)
            env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made on descriptors 0, 1 and 2 do not carry O_CLOEXEC, while the original pipe
    // descriptors close on exec. The helper therefore keeps only its standard streams.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (launch.captureError)
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The stop signals as a parent's fresh child has them, whatever this process inherited.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t stopSignals, none;
    sigemptyset(&stopSignals);
    for (int signal : {SIGTERM, SIGINT, SIGQUIT, SIGHUP})
        sigaddset(&stopSignals, signal);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &stopSignals);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without both flags, posix_spawn ignores the default set and the empty mask given above.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    int rc = ::posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The parent keeps the write end of standard input and the read end of standard output.
    // Closing the child's ends here lets each side see end of file when the other closes.
    input_ = in[1];
    output_ = out[0];
    if (launch.captureError) {
        ::close(err[1]);
        error_ = err[0];
    }
    if (rc != 0)
        throw std::runtime_error("spawn failed: " + std::string(strerror(rc)));
}

HelperProcess::~HelperProcess()
{
    // Closing standard input first gives the helper end of input, which lets it end by itself.
    // Only if it is still running five seconds later is it killed with SIGKILL and reaped.
    closeInput();
    if (!waitExit(std::chrono::seconds(5)) && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        waitExit(std::chrono::seconds(5));
    }
    closeOutput();
    if (error_ >= 0)
        ::close(error_);
}

void HelperProcess::writeLine(const std::string& line)
{
    std::string data = line + "\n";
    // Each line is sent with its newline in a single write, and the result is not checked.
    [[maybe_unused]] auto n = ::write(input_, data.data(), data.size());
}

bool HelperProcess::signal(const StopSignals& stop)
{
    if (stop.together) {
        // Stopped, the helper takes none of them until it goes on: all are pending at once.
        if (::kill(pid_, SIGSTOP) != 0)
            return false;
        int status = 0;
        // WUNTRACED makes waitpid report the stop. Polling every 200 µs until WIFSTOPPED holds
        // makes sure the child is really stopped before the stop signals are queued, because a
        // stopped process takes none of them until SIGCONT.
        for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
             ::waitpid(pid_, &status, WNOHANG | WUNTRACED) != pid_ || !WIFSTOPPED(status);) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        for (int signal : stop.signals)
            ::kill(pid_, signal);
        return ::kill(pid_, SIGCONT) == 0;
    }
    for (int signal : stop.signals) {
        if (::kill(pid_, signal) != 0)
            return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The next signal is sent only once this one has left the process's shared pending set,
        // that is once the helper has taken it. Each signal is therefore handled separately rather
        // than merged with the next.
        while (pendingFor(pid_, signal)) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    return true;
}

void HelperProcess::closeInput()
{
    if (input_ >= 0)
        ::close(input_);
    input_ = -1;
}

void HelperProcess::closeOutput()
{
    if (output_ >= 0)
        ::close(output_);
    output_ = -1;
}

std::optional<nlohmann::json> HelperProcess::nextEvent(std::chrono::milliseconds bound)
{
    auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // Lines already in the buffer are returned before any read, so one read that holds several
        // lines feeds several calls.
        if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            // Parsing with exceptions off turns a line that is not JSON into a discarded value
            // instead of a throw. waitFor then skips it because it is not an object.
            return nlohmann::json::parse(line, nullptr, false);
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // After closeOutput sets output_ to -1, only lines already buffered can still be returned.
        if (left <= 0 || output_ < 0)
            return std::nullopt;
        pollfd pfd{output_, POLLIN, 0};
        if (::poll(&pfd, 1, int(left)) <= 0)
            continue;
        char chunk[4096];
        ssize_t n = ::read(output_, chunk, sizeof chunk);
        // At end of file, a trailing partial line stays in buffer_, where readOutput can still
        // pick it up.
        if (n <= 0)
            return std::nullopt;
        buffer_.append(chunk, size_t(n));
    }
}

std::optional<nlohmann::json> HelperProcess::waitFor(const std::string& type, std::chrono::milliseconds bound)
{
    auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // Each nextEvent call gets only the time that remains, so skipped events never stretch the
        // overall bound.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        auto event = nextEvent(left);
        if (!event)
            return std::nullopt;
        if (event->is_object() && event->value("type", "") == type)
            return event;
    }
}

std::string HelperProcess::readOutput(std::chrono::milliseconds bound)
{
    // Bytes that nextEvent read but did not yet return as lines come first. The clear after the
    // move leaves buffer_ empty for certain.
    std::string text = std::move(buffer_);
    buffer_.clear();
    return text + readToEnd(output_, bound);
}

std::string HelperProcess::readError(std::chrono::milliseconds bound)
{
    return readToEnd(error_, bound);
}

std::string HelperProcess::readErrorUntil(const std::string& text, std::chrono::milliseconds bound)
{
    return readToEnd(error_, bound, text);
}

std::optional<int> HelperProcess::waitExit(std::chrono::milliseconds bound)
{
    // waitpid can reap the child only once, so a cached status is returned instead of asking
    // again.
    if (exitStatus_)
        return exitStatus_;
    auto deadline = std::chrono::steady_clock::now() + bound;
    // When pid_ is -1 (no child was spawned), the loop never runs and the result is nothing.
    while (pid_ > 0) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // A death by signal maps to 128 plus the signal, as a shell reports it. SIGTERM gives
            // 128 + 15 = 143, the value endHelper expects.
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exitStatus_;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

} // namespace norv::test
