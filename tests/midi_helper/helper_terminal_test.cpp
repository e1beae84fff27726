// The helper run by hand, as the foreground job of an interactive shell in a terminal, on the
// sequencer.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <set>
#include <thread>

#include "midi_helper/unique_fd.h"
#include "tests/support/midi_helper/sequencer_fixture.h"

namespace norv::test {
namespace {

using namespace std::chrono_literals;

// A closed terminal window as it really comes: the shell passes its SIGHUP on to the job, the
// kernel sends another as the shell ends, and the job's standard input ends and its output fails,
// all at once.
TEST_F(HelperOnSequencer, ATerminalClosedUnderItEndsEveryNote)
{
    const std::string jack = "JACK_DEFAULT_SERVER=" + kNoJack, folder = "XDG_RUNTIME_DIR=" + runtime;
    const char* command[] = {"env", "NORV_MIDI_BACKEND=alsa", jack.c_str(), folder.c_str(), "PS1=norv-shell$ ",
                             "TERM=dumb", "bash", "--norc", "--noprofile", "-i", nullptr};
    int master = -1;
    const pid_t shell = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(shell, 0);
    if (shell == 0) {
        ::execv("/usr/bin/env", const_cast<char* const*>(command));
        ::_exit(127);
    }
    UniqueFd terminal(master);
    std::string shown;
    // Reads what the terminal shows until `text` appears, within a bound.
    auto shows = [&](const std::string& text) {
        for (const auto until = std::chrono::steady_clock::now() + 10s; shown.find(text) == std::string::npos;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd pfd{terminal.get(), POLLIN, 0};
            if (left <= 0ms || ::poll(&pfd, 1, int(left.count())) < 0)
                return false;
            char chunk[4096];
            const ssize_t n = (pfd.revents & POLLIN) ? ::read(terminal.get(), chunk, sizeof chunk) : 0;
            if (n < 0 || (pfd.revents & ~POLLIN))
                return false;
            shown.append(chunk, size_t(n));
        }
        return true;
    };
    auto type = [&](const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(terminal.get(), text.data(), text.size()), ssize_t(text.size()));
    };
    ASSERT_TRUE(shows("norv-shell$ ")) << shown;
    type("'" + HelperProcess::binaryPath() + "'");
    ASSERT_TRUE(shows("\"type\":\"ready\"")) << shown;
    auto live = reader("Norv Bridge MIDI - Norv");
    ASSERT_TRUE(live);
    type("monitor 1"); // its note-offs are shown too, where the closed terminal fails them
    for (int note = 30; note < 62; ++note)
        type("send 0x90 " + std::to_string(note) + " 100");
    ASSERT_TRUE(live->waitFor(32, 5s));
    pid_t helper = 0;
    std::ifstream("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) + "/children") >> helper;
    UniqueFd helperEnd(int(::syscall(SYS_pidfd_open, helper, 0)));
    ASSERT_TRUE(helperEnd) << "no helper under the shell";

    terminal.reset();
    pollfd ended{helperEnd.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&ended, 1, 15000), 1) << "the helper did not end";
    ::syscall(SYS_pidfd_send_signal, helperEnd.get(), SIGKILL, nullptr, 0); // one left running goes now
    for (const auto until = std::chrono::steady_clock::now() + 5s;
         ::waitpid(shell, nullptr, WNOHANG) != shell && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(5ms);
    live->waitFor(64, 5s);
    std::set<int> notesEnded;
    for (const auto& event : live->events())
        if (event.bytes[0] == 0x90 && event.bytes[2] == 0)
            notesEnded.insert(event.bytes[1]);
    EXPECT_EQ(notesEnded.size(), 32u);
}

} // namespace
} // namespace norv::test
