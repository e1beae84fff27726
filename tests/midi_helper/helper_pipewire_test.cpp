// The built helper on a private PipeWire with WirePlumber (dummy driver, no hardware), reached
// through PipeWire's libjack as a Debian desktop has it: this binary and the helper both load it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/midi_helper/helper_wire.h"
#include "support/midi_helper/midi_capture.h"
#include "support/midi_helper/peer_traffic.h"
#include "support/midi_helper/pipewire_test_server.h"
#include "tests/support/midi_helper/helper_process.h"

extern char** environ;

namespace norv::test {
namespace {

using namespace std::chrono_literals;

const std::string kSourcePort = "Norv Bridge MIDI:Norv";

struct Scheduling {
    std::string name;
    int policy = -1; // 0 ordinary, 1 SCHED_FIFO
    int priority = 0;
};

std::vector<Scheduling> threadsOf(pid_t pid)
{
    std::vector<Scheduling> threads;
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
        Scheduling thread;
        std::ifstream(task.path() / "comm") >> thread.name;
        std::string stat;
        std::getline(std::ifstream(task.path() / "stat"), stat);
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
        if (field.size() < 39)
            continue;
        thread.priority = std::stoi(field[40 - 3]);
        thread.policy = std::stoi(field[41 - 3]);
        threads.push_back(thread);
    }
    return threads;
}

// The id of the helper's node in PipeWire's graph, or of its client, as pw-dump lists them.
std::optional<int> graphIdOf(const std::string& server, bool client)
{
    std::string dump;
    if (FILE* pipe = ::popen(("timeout 10 pw-dump -r '" + server + "' 2>/dev/null").c_str(), "r")) {
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
            dump.append(chunk, n);
        ::pclose(pipe);
    }
    const auto objects = nlohmann::json::parse(dump, nullptr, false);
    for (const auto& node : objects.is_array() ? objects : nlohmann::json::array()) {
        const nlohmann::json props = node.value("/info/props"_json_pointer, nlohmann::json::object());
        if (props.value("node.name", nlohmann::json()) != "Norv Bridge MIDI")
            continue;
        const nlohmann::json id = client ? props.value("client.id", nlohmann::json()) : node.value("id", nlohmann::json());
        return id.is_string() ? std::stoi(id.get<std::string>()) : id.get<int>(); // a string in some versions
    }
    return std::nullopt;
}

// Compiles the helper's own sources, as many at once as the machine has cores, over and over
// (ccache out of the way) until it goes.
class ParallelBuild {
public:
    ParallelBuild()
    {
        const std::string script = "export CCACHE_DISABLE=1; cd '" NORV_SOURCE_DIR "' && while :; do ls midi_helper/*.cpp | "
                                   "xargs -P \"$(nproc)\" -I{} c++ -std=c++20 -O2 -I. -c {} -o /dev/null 2>/dev/null; done";
        const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP); // a group of its own, ended at once
        if (::posix_spawn(&pid_, argv[0], nullptr, &attributes, const_cast<char**>(argv), environ) != 0)
            pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        std::this_thread::sleep_for(1s); // into the compilers
    }
    ~ParallelBuild()
    {
        if (pid_ <= 0)
            return;
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

class HelperOnPipeWire : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!pipewire.running())
            FAIL() << "PipeWire did not start: " << pipewire.failure();
    }

    // The helper on PipeWire's libjack, with `environment` added.
    std::unique_ptr<HelperProcess> startHelper(int port, std::vector<std::string> environment = {})
    {
        HelperProcess::Launch launch = HelperProcess::Launch::capturingError();
        launch.environment = {"LD_LIBRARY_PATH=" + std::string(PipeWireTestServer::kJackLibraryDir)};
        launch.environment.insert(launch.environment.end(), environment.begin(), environment.end());
        return std::make_unique<HelperProcess>(
            std::vector<std::string>{"--udp-host", "127.0.0.1", "--udp-port", std::to_string(port)}, pipewire.name(), launch);
    }

    // `besideABuild`: only a real-time loop keeps up beside many compilers, so the case skips
    // where the helper gets no real-time priority.
    void playAtThePeerLimits(bool besideABuild = false);

    PipeWireTestServer pipewire;
};

// The helper at its peer limits, its loop real-time just below PipeWire's JACK thread where the
// machine allows: every message arrives in order and every held note ends, at a peer's end and at
// quit.
void HelperOnPipeWire::playAtThePeerLimits(bool besideABuild)
{
    const int port = freePort();
    auto helper = startHelper(port);
    auto ready = helper->waitFor("ready");
    ASSERT_TRUE(ready);
    // The helper asked for 256-frame cycles, and the graph runs them.
    EXPECT_EQ((*ready)["warnings"], nlohmann::json::array());
    MidiCapture capture(pipewire.name());
    ASSERT_TRUE(capture.connectFrom(kSourcePort));
    EXPECT_EQ(capture.bufferFrames(), 256u);

    // Its loop runs real-time just below PipeWire's JACK thread, as under jackd.
    int pipewirePriority = 0;
    Scheduling loop;
    for (const auto& thread : threadsOf(helper->pid())) {
        if (thread.name == "norv-loop")
            loop = thread;
        else if (thread.policy == 1)
            pipewirePriority = std::max(pipewirePriority, thread.priority);
    }
    if (pipewirePriority > 0 && ::geteuid() == 0) {
        EXPECT_EQ(loop.policy, 1);
        EXPECT_EQ(loop.priority, pipewirePriority - 1);
    }
    if (besideABuild && loop.policy != 1)
        GTEST_SKIP() << "needs real-time scheduling for this user: a real-time priority limit (RLIMIT_RTPRIO), as "
                        "the audio group's limit gives its members, or RealtimeKit granting it; CI runs this test as root";

    const uint64_t skippedBefore = capture.skippedCycles();
    PeerTraffic traffic({port, 2150, 0.1, 3s});
    ASSERT_TRUE(traffic.play()); // every player ends holding a note
    // The streams' notes end as they leave, the Wi-Fi senders' at quit.
    traffic.leaveStreams();
    // Within the Wi-Fi watchdog's 2 s: the Wi-Fi senders are still there at quit.
    nlohmann::json pong;
    for (const auto until = std::chrono::steady_clock::now() + 1s; std::chrono::steady_clock::now() < until;) {
        helper->writeLine("ping");
        pong = helper->waitFor("pong").value_or(nlohmann::json{});
        if (pong.value("tcp_client_count", -1) == 0)
            break;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(pong["tcp_client_count"], 0);
    EXPECT_EQ(pong["wifi_peer_count"], PeerTraffic::kWifi);
    // What the helper hands its port from here on is counted from its monitor: a recovered tap's
    // release may still be due, and at quit each Wi-Fi sender ends with four channel resets and a
    // note-off only when the helper holds its note (its note-on may have gone in lost packets).
    helper->writeLine("monitor 1");
    helper->writeLine("ping");
    pong = helper->waitFor("pong").value_or(nlohmann::json{});
    ASSERT_TRUE(pong.contains("sent_count"));
    helper->writeLine("quit");
    int64_t all = pong["sent_count"].get<int64_t>();
    for (auto line = helper->nextEvent(10s); line && line->is_object(); line = helper->nextEvent(10s))
        all += line->value("type", "") == "midi" ? 1 : 0;
    EXPECT_EQ(helper->waitExit(10s), 0); // the sanitizers' exit status on a leak is not 0
    const std::string error = helper->readError();
    EXPECT_EQ(error.find("LeakSanitizer"), std::string::npos) << error;

    capture.drain();
    const PeerTraffic::Tally tally = traffic.tally(capture);
    const uint64_t skipped = capture.skippedCycles() - skippedBefore;
    const bool stale = pong.value("wifi_stale_events", 0) != 0;
    // What arrives keeps its order, and all of it arrives unless PipeWire went on without the
    // recorder for a cycle it woke late for.
    EXPECT_GT(all, 6000);
    EXPECT_LE(int64_t(tally.recorded), all);
    if (skipped == 0) {
        EXPECT_EQ(int64_t(tally.recorded), all);
        EXPECT_EQ(tally.leftSounding, 0u);
        // A note-on that came too late to play leaves its note-off without one.
        if (!stale) {
            EXPECT_EQ(tally.unknown, 0u);
        }
    }
    // What did not arrive went in cycles the recorder skipped: every missing message lies between
    // neighbours of its player recorded around one (a Wi-Fi sender's may also have come too late
    // to play), and nothing else is missing.
    EXPECT_EQ(tally.unexplainedStream, 0u) << skipped << " cycles skipped";
    if (!stale) {
        EXPECT_EQ(tally.unexplainedWifi, 0u) << skipped << " cycles skipped";
    }
    const int64_t explained = int64_t(tally.missing - tally.unexplainedStream - tally.unexplainedWifi);
    EXPECT_LE(all - int64_t(tally.recorded), explained)
        << "recorded " << tally.recorded << " of " << all << " with " << skipped << " cycles skipped";
    // A held note may still sound only where a message the helper sent was dropped on the way:
    // with everything delivered, every one has ended.
    EXPECT_LE(int64_t(tally.lastHeldSounding), all - int64_t(tally.recorded));
    EXPECT_EQ(tally.outOfOrder, 0u);
    EXPECT_EQ(capture.overflowed(), 0u);
}

TEST_F(HelperOnPipeWire, AtThePeerLimitsEveryMessageArrivesInOrderAndEveryHeldNoteEnds)
{
    playAtThePeerLimits();
}

// What a desktop is busy with that spinning loops do not reproduce: many compilers at once.
TEST_F(HelperOnPipeWire, BesideAParallelBuildEveryMessageArrivesInOrderAndEveryHeldNoteEnds)
{
    ParallelBuild build;
    ASSERT_TRUE(build.running());
    playAtThePeerLimits(true);
}

TEST_F(HelperOnPipeWire, ACycleTheUserChoseIsKeptAndALongOneIsReported)
{
    auto helper = startHelper(freePort(), {"PIPEWIRE_QUANTUM=1024/48000"});
    auto ready = helper->waitFor("ready");
    ASSERT_TRUE(ready);
    ASSERT_EQ((*ready)["warnings"].size(), 1u) << (*ready)["warnings"];
    const std::string warning = (*ready)["warnings"][0];
    EXPECT_NE(warning.find("cycles of 1024 frames at 48000 Hz (21.3 ms)"), std::string::npos) << warning;
    EXPECT_NE(warning.find("PIPEWIRE_LATENCY=256/48000"), std::string::npos) << warning;
    MidiCapture capture(pipewire.name());
    ASSERT_TRUE(capture.ok());
    EXPECT_EQ(capture.bufferFrames(), 1024u);
    helper->writeLine("quit");
    EXPECT_EQ(helper->waitExit(10s), 0);
}

// A parent's stop on a desktop's own server: the held notes end before the client closes, and
// reach a reader that spends part of each cycle on work of its own before it reads.
TEST_F(HelperOnPipeWire, StoppedBySigtermItEndsItsNotesFirst)
{
    auto helper = startHelper(freePort());
    ASSERT_TRUE(helper->waitFor("ready"));
    MidiCapture capture(pipewire.name(), 2ms); // of a 5.3 ms cycle
    ASSERT_TRUE(capture.connectFrom(kSourcePort));
    // What the capture has heard, a note-on of velocity 0 as the note-off PipeWire hands it on as.
    std::multiset<std::vector<uint8_t>> heard;
    const auto hearUntil = [&](size_t count) {
        for (const auto until = std::chrono::steady_clock::now() + 5s;
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms)) {
            capture.drain();
            heard.clear();
            for (const auto& event : capture.events())
                heard.insert(event.bytes[0] == 0x90 && event.bytes[2] == 0
                                 ? std::vector<uint8_t>{0x80, event.bytes[1], 64}
                                 : std::vector<uint8_t>(event.bytes, event.bytes + event.size));
            if (heard.size() >= count)
                return;
        }
    };
    // Both notes sounding at the capture first: a new link may take some cycles to carry.
    helper->writeLine("send 0x90 60 100");
    helper->writeLine("send 0x90 64 100");
    hearUntil(2);
    ASSERT_EQ(heard.size(), 2u);
    const uint64_t skippedBefore = capture.skippedCycles();
    ASSERT_EQ(::kill(helper->pid(), SIGTERM), 0);
    EXPECT_EQ(helper->waitExit(10s), 128 + SIGTERM);
    hearUntil(8);
    // Unless PipeWire went on without the reader for a cycle it woke too late for. The channel
    // the "send" sender used is reset after its notes.
    if (capture.skippedCycles() == skippedBefore) {
        EXPECT_EQ(heard, (std::multiset<std::vector<uint8_t>>{{0x90, 60, 100}, {0x90, 64, 100}, {0x80, 60, 64}, {0x80, 64, 64},
                                                              {0xE0, 0, 64}, {0xD0, 0}, {0xB0, 74, 64}, {0xB0, 1, 0}}));
    }
}

// PipeWire stopped (as a restart stops it first; also when reached through PIPEWIRE_REMOTE alone),
// or the helper's client or its node destroyed in the graph: said once on standard error as it
// goes, naming the server and what to do; the helper goes on sending nothing, as on the sequencer,
// and ends at "quit".
enum class Left { ServerStopped, RemoteStopped, ClientDestroyed, NodeDestroyed };

class HelperOnPipeWireLeft : public HelperOnPipeWire, public ::testing::WithParamInterface<Left> {
};

TEST_P(HelperOnPipeWireLeft, IsSaidOnceAsItGoes)
{
    auto helper = GetParam() == Left::RemoteStopped ? startHelper(freePort(), {"JACK_DEFAULT_SERVER=", "PIPEWIRE_REMOTE=" + pipewire.name()})
                                                    : startHelper(freePort());
    ASSERT_TRUE(helper->waitFor("ready"));
    if (GetParam() == Left::ServerStopped || GetParam() == Left::RemoteStopped) {
        ASSERT_EQ(::kill(pipewire.pid(), SIGTERM), 0);
    } else {
        const auto id = graphIdOf(pipewire.name(), GetParam() == Left::ClientDestroyed);
        ASSERT_TRUE(id);
        ASSERT_EQ(std::system(("timeout 10 pw-cli -r '" + pipewire.name() + "' destroy " + std::to_string(*id) + " >/dev/null").c_str()), 0);
    }
    const std::string gone = "NorvMIDIHelper: PipeWire's JACK server \"" + pipewire.name() + "\" went away";
    std::string error = helper->readErrorUntil(gone, 1s);
    ASSERT_NE(error.find(gone), std::string::npos) << error;
    EXPECT_NE(error.find("Start the helper again once the server is back"), std::string::npos) << error;
    helper->writeLine("send 0x90 60 100");
    const auto refused = helper->waitFor("error");
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["message"], "MIDIReceived failed");
    helper->writeLine("quit");
    EXPECT_EQ(helper->waitExit(10s), 0);
    error += helper->readError();
    EXPECT_EQ(error.find(gone), error.rfind(gone)) << error;
}

std::string leftName(const ::testing::TestParamInfo<Left>& info)
{
    return std::array{"ServerStopped", "RemoteStopped", "ClientDestroyed", "NodeDestroyed"}[size_t(info.param)];
}

INSTANTIATE_TEST_SUITE_P(, HelperOnPipeWireLeft,
                         ::testing::Values(Left::ServerStopped, Left::RemoteStopped, Left::ClientDestroyed, Left::NodeDestroyed), leftName);

// Ended ("quit" or SIGTERM) as its node is destroyed 0 to 20 ms later (a logout ends the helper and
// PipeWire together, a patchbay removes the node), many times: it never crashes (nor leaks), ends as
// asked, and its held note's note-off reaches the reader unless the helper saw the node go first.
class HelperOnPipeWireEnded : public HelperOnPipeWire, public ::testing::WithParamInterface<int> { // 0: quit
};

TEST_P(HelperOnPipeWireEnded, AsItsNodeGoesItNeverCrashesAndEndsItsNoteFirst)
{
    // pw-cli at its prompt destroys at once what it is told to, and quits when told to at the end.
    const std::string command = "(cat; echo quit) | timeout 100 pw-cli -r '" + pipewire.name() + "' >/dev/null 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> shell(::popen(command.c_str(), "w"), ::pclose);
    for (int run = 0; run < 84; ++run) {
        auto helper = startHelper(freePort());
        ASSERT_TRUE(helper->waitFor("ready"));
        MidiCapture capture(pipewire.name());
        ASSERT_TRUE(capture.connectFrom(kSourcePort));
        const auto node = graphIdOf(pipewire.name(), false);
        const uint64_t skipped = capture.skippedCycles();
        const auto heard = [&](bool on) { // note 60's note-on, or its note-off (a note-on of velocity 0 too)
            for (const auto until = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(2ms)) {
                capture.drain();
                for (const auto& e : capture.events())
                    if (e.bytes[1] == 60 && (e.bytes[0] & 0xE0) == 0x80 && (e.bytes[0] == 0x90 && e.bytes[2] > 0) == on)
                        return true;
            }
            return false;
        };
        ASSERT_TRUE(shell && node) << "run " << run;
        // Sent again while a new link may not carry yet; lost only in a cycle PipeWire went on
        // without the reader for.
        bool sounding = false;
        for (int sent = 0; sent < 3 && !sounding; ++sent) {
            helper->writeLine("send 0x90 60 100");
            sounding = heard(true);
        }
        EXPECT_TRUE(sounding || capture.skippedCycles() != skipped) << "run " << run;
        GetParam() ? void(::kill(helper->pid(), GetParam())) : helper->writeLine("quit");
        std::this_thread::sleep_for(std::chrono::milliseconds(run % 21));
        std::fprintf(shell.get(), "destroy %d\n", *node);
        std::fflush(shell.get());
        EXPECT_EQ(helper->waitExit(10s), GetParam() ? 128 + GetParam() : 0) << "run " << run;
        const std::string error = helper->readError();
        // Owed when the node outlived the drain (the helper did not see it go) and no cycle was lost.
        if (sounding && error.find("went away") == std::string::npos && capture.skippedCycles() == skipped) {
            EXPECT_TRUE(heard(false)) << "run " << run << ": " << error;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, HelperOnPipeWireEnded, ::testing::Values(0, SIGTERM),
                         [](const auto& info) { return std::string(info.param ? sigabbrev_np(info.param) : "Quit"); });

// A hung PipeWire fails the start, and standard error says which server and what to do.
TEST_F(HelperOnPipeWire, AStartOnAServerThatDoesNotAnswerSaysWhichAndWhatToDo)
{
    ASSERT_EQ(::kill(pipewire.pid(), SIGSTOP), 0);
    auto helper = startHelper(freePort());
    const auto error = helper->waitFor("error", 10s);
    const auto status = helper->waitExit(10s);
    ::kill(pipewire.pid(), SIGCONT);
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)["message"], "start-up did not finish in time");
    EXPECT_EQ(status, 1);
    const std::string said = helper->readError();
    EXPECT_NE(said.find("PipeWire's JACK server \"" + pipewire.name() + "\" did not answer within 5 s"), std::string::npos) << said;
}

} // namespace
} // namespace norv::test
