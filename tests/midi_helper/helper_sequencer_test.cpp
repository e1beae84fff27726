// The built helper on the ALSA sequencer (the kernel's, or the stand-in through FUSE), read by
// clients that list and connect as Wine does.
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sched.h>
#include <set>
#include <csignal>
#include <cstring>
#include <sstream>
#include <stdlib.h>
#include <thread>

#include "support/midi_helper/helper_wire.h"
#include "support/midi_helper/peer_traffic.h"
#include "tests/support/midi_helper/sequencer_fixture.h"

namespace norv::test {
namespace {

using namespace std::chrono_literals;

// What the end of a "send" sender that played on channel 1 sends after its note-offs.
const std::vector<std::vector<uint8_t>> kChannel1Reset = {{0xE0, 0, 64}, {0xD0, 0}, {0xB0, 74, 64}, {0xB0, 1, 0}};

struct Thread {
    int policy = -1;
    int priority = 0;
    uint64_t cpuTicks = 0;
};

// The scheduling and CPU time of the thread of `pid` named `name`.
std::optional<Thread> threadNamed(pid_t pid, const std::string& name)
{
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
        std::string comm, stat;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        std::getline(std::ifstream(task.path() / "stat"), stat);
        std::istringstream fields(stat.substr(stat.rfind(')') + 2)); // from the third field on
        std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
        if (comm != name || field.size() < 39)
            continue;
        return Thread{std::stoi(field[41 - 3]), std::stoi(field[40 - 3]), std::stoull(field[14 - 3]) + std::stoull(field[15 - 3])};
    }
    return std::nullopt;
}

// The CPU time process `pid` has used so far.
std::chrono::nanoseconds cpuTimeOf(pid_t pid)
{
    clockid_t clock{};
    timespec ts{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &ts) != 0)
        return {};
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

TEST_F(HelperOnSequencer, AReaderThatNeverReadsLosesAloneWhileTheOtherGetsEverythingOnceInOrder)
{
    auto helper = start({"--source-name", "Norv Studio iPad"});
    ASSERT_TRUE(ready);
    // A name of 13 bytes and more: Wine lists it as Live on macOS does.
    auto live = reader("Norv Studio iPad");
    auto hung = reader("Norv Studio iPad", true);
    ASSERT_TRUE(live && hung);
    EXPECT_EQ((*ready)["warnings"][0], "MIDIObjectSetIntegerProperty(source) failed with OSStatus -10835");

    // More than a reader's input holds, in batches the reading one always has room for (its input
    // holds 200 messages) however late it runs.
    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < 300; ++i) {
        const uint8_t key = uint8_t(36 + i % 60);
        for (uint8_t status : {uint8_t(0x90), uint8_t(0x80)}) {
            sent.push_back({status, key, uint8_t(status == 0x90 ? 100 : 0)});
            helper->writeLine("send " + std::to_string(status) + " " + std::to_string(key) + " " +
                              std::to_string(sent.back()[2]));
        }
        if (sent.size() % 100 == 0) {
            ASSERT_TRUE(live->waitFor(sent.size(), 10s)) << live->count();
        }
    }
    const nlohmann::json pong = pongWhen(*helper, [&](const nlohmann::json& p) {
        return p.value("sent_count", size_t(0)) == sent.size() && live->waitFor(sent.size(), 100ms);
    });
    const int64_t lost = pong.value("midi_lost_count", int64_t(-1));
    EXPECT_GT(lost, 0);
    EXPECT_LT(lost, int64_t(sent.size()));
    const auto events = live->events();
    std::vector<std::vector<uint8_t>> got;
    for (const auto& event : events) {
        got.push_back(event.bytes);
        EXPECT_EQ(event.sourcePort, 0);
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(live->dropped(), 0u);
    EXPECT_EQ(live->overflows(), 0u);

    // The helper goes on.
    helper->writeLine("send 0x90 60 100");
    EXPECT_TRUE(live->waitFor(sent.size() + 1, 5s));
    helper->writeLine("quit");
    EXPECT_EQ(helper->waitExit(), 0);
    // What it left sounding it ended at quit, to every reader able to take it.
    ASSERT_TRUE(live->waitFor(sent.size() + 2 + kChannel1Reset.size(), 5s));
    const auto atEnd = live->events();
    std::vector<std::vector<uint8_t>> end, expected{{0x90, 60, 0}};
    expected.insert(expected.end(), kChannel1Reset.begin(), kChannel1Reset.end());
    for (size_t i = sent.size() + 1; i < atEnd.size(); ++i)
        end.push_back(atEnd[i].bytes);
    EXPECT_EQ(end, expected);
}

TEST_F(HelperOnSequencer, WhatAReadersFilterKeepsOutIsNotLost)
{
    auto helper = start();
    ASSERT_TRUE(ready);
    auto notesOnly = reader("Norv Bridge MIDI - Norv");
    auto live = reader("Norv Bridge MIDI - Norv");
    ASSERT_TRUE(notesOnly && live);
    ASSERT_TRUE(notesOnly->acceptOnly({SND_SEQ_EVENT_NOTEON, SND_SEQ_EVENT_NOTEOFF}));
    for (int value = 0; value < 20; ++value)
        helper->writeLine("send 0xB0 7 " + std::to_string(value));
    helper->writeLine("send 0x90 60 100");
    ASSERT_TRUE(live->waitFor(21, 5s)) << live->count();
    ASSERT_TRUE(notesOnly->waitFor(1, 5s));
    helper->writeLine("ping");
    const auto pong = helper->waitFor("pong");
    ASSERT_TRUE(pong);
    EXPECT_EQ((*pong)["midi_lost_count"], 0);
    EXPECT_EQ((*pong)["sent_count"], 21);
    EXPECT_EQ(live->events().front().bytes, (std::vector<uint8_t>{0xB0, 7, 0}));
    EXPECT_EQ(notesOnly->count(), 1u);
}

TEST_F(HelperOnSequencer, ASequencerThatGoesAwayIsSaidOnceAndNeitherSpinsNorKillsTheHelper)
{
    if (!sequencerSetup().standIn)
        GTEST_SKIP() << "only the stand-in can go away under a running helper";
    std::signal(SIGPIPE, SIG_IGN); // a helper killed under the test must fail it, not end it
    // As it runs, and under RealtimeKit's limit where it runs real-time: 200 ms without sleeping.
    std::vector<std::vector<std::string>> ways = {{}};
    if (::geteuid() == 0)
        ways.push_back({"prlimit", "--rttime=200000:200000", "--"});
    for (const auto& through : ways) {
        SCOPED_TRACE(through.empty() ? "as it runs" : "under a real-time limit");
        VanishingSequencer sequencer;
        ASSERT_EQ(sequencer.error(), "");
        HelperProcess::Launch launch = HelperProcess::Launch::capturingError();
        launch.through = through;
        auto helper = start({}, launch);
        ASSERT_TRUE(ready);
        helper->writeLine("send 0x90 60 100");
        sequencer.stop();

        // Once the helper has seen it go, "send" fails and counts nothing.
        bool refused = false;
        nlohmann::json pong;
        for (const auto until = std::chrono::steady_clock::now() + 5s; !refused && std::chrono::steady_clock::now() < until;) {
            helper->writeLine("send 0x90 61 100");
            helper->writeLine("ping");
            for (auto event = helper->nextEvent(); event && (pong = *event)["type"] != "pong"; event = helper->nextEvent())
                refused = refused || event->value("message", "") == "MIDIReceived failed";
        }
        EXPECT_TRUE(refused);
        const auto cpu = cpuTimeOf(helper->pid());
        const auto from = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(1s);
        EXPECT_LT((cpuTimeOf(helper->pid()) - cpu) * 5, std::chrono::steady_clock::now() - from) << "the helper spins";
        ASSERT_FALSE(helper->waitExit(0ms)) << "the helper died: " << helper->readError();
        helper->writeLine("send 0x90 62 100");
        helper->writeLine("ping");
        const auto after = helper->waitFor("pong").value_or(nlohmann::json::object());
        EXPECT_EQ(after["sent_count"], pong["sent_count"]);
        EXPECT_EQ(after["midi_lost_count"], 0);

        helper->writeLine("quit");
        EXPECT_EQ(helper->waitExit(), 0);
        const std::string error = helper->readError(), gone = "the ALSA sequencer went away";
        EXPECT_NE(error.find(gone), std::string::npos) << error;
        EXPECT_EQ(error.find(gone), error.rfind(gone)) << error;             // once
        EXPECT_EQ(error.find("ALSA lib"), std::string::npos) << error;       // and nothing more about it
        EXPECT_EQ(error.find("real-time CPU limit"), std::string::npos) << error;
    }
}

TEST_F(HelperOnSequencer, StrikesAndRetriggersLandAtTheirTime)
{
    const int port = freePort();
    auto helper = start({"--udp-host", "127.0.0.1", "--udp-port", std::to_string(port)});
    ASSERT_TRUE(ready);
    auto live = reader("Norv Bridge MIDI - Norv");
    ASSERT_TRUE(live);
    helper->writeLine("monitor 1");
    ASSERT_TRUE(helper->waitFor("monitor"));

    // A held key repeats every quarter beat (125 ms at 120 bpm); then retriggers, whose new attack
    // is stamped 1 ms after the release.
    UniqueFd stream = connectTcp("127.0.0.1", port);
    ASSERT_TRUE(stream);
    auto write = [&](const Bytes& payload) {
        const Bytes f = frame(payload);
        ASSERT_EQ(::write(stream.get(), f.data(), f.size()), ssize_t(f.size()));
    };
    write(packet("NPM9", {0, 240, 0, 0}));
    write(packet("NPM2", {1, 60, 100, 1}));
    std::this_thread::sleep_for(450ms);
    write(packet("NPM2", {2, 60, 0, 1}));
    write(packet("NPM9", {0, 0, 0, 0}));
    for (int i = 0; i < 3; ++i) {
        write(packet("NPM2", {3, 62, 100, 1}));
        std::this_thread::sleep_for(20ms);
    }
    helper->writeLine("ping");
    std::vector<std::pair<nlohmann::json, uint64_t>> stamped;
    while (auto event = helper->nextEvent()) {
        if ((*event)["type"] == "pong")
            break;
        if ((*event)["type"] == "midi" && (*event)["bytes"][2] == 100)
            stamped.emplace_back((*event)["bytes"], (*event)["timestamp"]);
    }
    ASSERT_GE(stamped.size(), 5u); // two strikes at least, three retriggers
    std::vector<SequencerReader::Event> arrived;
    for (const auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(10ms)) {
        arrived.clear();
        for (const auto& e : live->events())
            if (e.bytes.size() == 3 && e.bytes[2] == 100)
                arrived.push_back(e);
        if (arrived.size() >= stamped.size())
            break;
    }
    ASSERT_EQ(arrived.size(), stamped.size());
    for (size_t i = 0; i < stamped.size(); ++i) {
        EXPECT_EQ(nlohmann::json(arrived[i].bytes), stamped[i].first) << i;
        // Never before its time; how late depends on the load (the stand-in serves the sequencer
        // from an ordinary process), but the last one arriving at all shows nothing waits for a
        // later message to go out.
        EXPECT_GE(arrived[i].arrivalNs, stamped[i].second) << i;
    }
}

TEST_F(HelperOnSequencer, AHelperStartedAgainAtItsAddressIsReadAgain)
{
    auto helper = start();
    ASSERT_TRUE(ready);
    auto live = reader("Norv Bridge MIDI - Norv");
    ASSERT_TRUE(live);
    helper->writeLine("quit");
    ASSERT_EQ(helper->waitExit(), 0);

    // Connected again by the helper: Wine's port still takes only the address it listed.
    helper = start();
    ASSERT_TRUE(ready);
    helper->writeLine("send 0x90 61 100");
    ASSERT_TRUE(live->waitFor(1, 5s));
    EXPECT_EQ(live->events().front().bytes, (std::vector<uint8_t>{0x90, 61, 100}));
}

// Stopped by a signal as a parent, a logout, Ctrl-C, Ctrl-\ or a closed terminal stops it, alone
// or followed back to back by another (a logout's SIGTERM and SIGHUP, a forwarded Ctrl-C and a
// stop), or with another pending together.
class HelperOnSequencerStopped : public HelperOnSequencer, public ::testing::WithParamInterface<StopSignals> {
};

TEST_P(HelperOnSequencerStopped, EndsItsNotesKeepsItsReadersAndEndsByTheFirstSignal)
{
    std::unique_ptr<SequencerReader> live;
    // Each run's helper reaches the reader only through the readers the run before kept.
    for (int run = 0; run < 3; ++run) {
        auto helper = start();
        ASSERT_TRUE(ready);
        if (!live)
            live = reader("Norv Bridge MIDI - Norv");
        ASSERT_TRUE(live);
        const size_t before = live->count();
        for (int note = 40; note < 64; ++note)
            helper->writeLine("send 0x90 " + std::to_string(note) + " 100");
        ASSERT_TRUE(live->waitFor(before + 24, 5s)) << "run " << run;
        ASSERT_TRUE(helper->signal(GetParam()));
        EXPECT_EQ(helper->waitExit(10s), 128 + GetParam().signals.front()) << "run " << run;
        live->waitFor(before + 48 + kChannel1Reset.size(), 5s);
        std::set<int> ended;
        const auto events = live->events();
        for (size_t i = before; i < events.size(); ++i)
            if (events[i].bytes[0] == 0x90 && events[i].bytes[2] == 0)
                ended.insert(events[i].bytes[1]);
        ASSERT_EQ(ended.size(), 24u) << "run " << run;
    }

    auto helper = start();
    ASSERT_TRUE(ready);
    helper->writeLine("send 0x90 61 100");
    ASSERT_TRUE(live->waitFor(3 * (48 + kChannel1Reset.size()) + 1, 5s));
    EXPECT_EQ(live->events().back().bytes, (std::vector<uint8_t>{0x90, 61, 100}));
}

INSTANTIATE_TEST_SUITE_P(BySignal, HelperOnSequencerStopped, ::testing::ValuesIn(stopSignalSequences()),
                         [](const auto& info) { return signalsName(info.param); });


TEST_F(HelperOnSequencer, HelpersSideBySideEachKeepTheirOwnReaders)
{
    // Beside "Norv": a helper of another name, and one of the same name (a second started by
    // hand) read by no program or by its own. Each ends after "Norv".
    for (const auto& [name, read] : std::vector<std::pair<std::string, bool>>{{"Pad", true}, {"Norv", false}, {"Norv", true}}) {
        SCOPED_TRACE(name + (read ? " read" : " unread"));
        std::filesystem::remove_all(runtime + "/norv-bridge");
        auto norv = start({"--source-name", "Norv"});
        ASSERT_TRUE(ready);
        auto beside = start({"--source-name", name});
        ASSERT_TRUE(ready);
        auto norvReader = reader("Norv Bridge MIDI - Norv");
        auto besideReader = read ? reader("Norv Bridge MIDI - " + name, false, name == "Norv") : nullptr;
        ASSERT_TRUE(norvReader && (besideReader || !read));
        for (auto* helper : {&norv, &beside}) {
            (*helper)->writeLine("quit");
            ASSERT_EQ((*helper)->waitExit(), 0);
        }
        // Another helper, at Norv's address meanwhile, leaves both records alone.
        auto other = start({"--source-name", "Other"});
        ASSERT_TRUE(ready);
        other->writeLine("quit");
        ASSERT_EQ(other->waitExit(), 0);

        // Started again in the same order, at the same addresses.
        norv = start({"--source-name", "Norv"});
        ASSERT_TRUE(ready);
        beside = start({"--source-name", name});
        ASSERT_TRUE(ready);
        norv->writeLine("send 0x90 60 100");
        beside->writeLine("send 0x90 62 100");
        ASSERT_TRUE(norvReader->waitFor(1, 5s));
        EXPECT_EQ(norvReader->events().front().bytes, (std::vector<uint8_t>{0x90, 60, 100}));
        if (besideReader) {
            ASSERT_TRUE(besideReader->waitFor(1, 5s));
            EXPECT_EQ(besideReader->events().front().bytes, (std::vector<uint8_t>{0x90, 62, 100}));
        }
    }
}

TEST_F(HelperOnSequencer, ASourceNameWithControlCharactersIsListedWithSpacesAndItsReadersAreKept)
{
    // A tab, a line feed, DEL and a C1 control (NEL) each become a space, as on JACK; Wine lists
    // a name of 13 bytes and more alone.
    struct Name {
        std::string given, held, listed;
    };
    for (const auto& [given, held, listed] : {Name{"Tab\there", "Tab here", "Norv Bridge MIDI - Tab here"},
                                              Name{"Line\nfeed\x7f" "and\xC2\x85" "C1", "Line feed and C1", "Line feed and C1"}}) {
        auto helper = start({"--source-name", given});
        ASSERT_TRUE(ready);
        EXPECT_EQ((*ready)["source"], held);
        auto live = reader(listed);
        ASSERT_TRUE(live);
        helper->writeLine("quit");
        ASSERT_EQ(helper->waitExit(), 0);
        helper = start({"--source-name", given});
        ASSERT_TRUE(ready);
        helper->writeLine("send 0x90 60 100");
        EXPECT_TRUE(live->waitFor(1, 5s)) << held;
        helper->writeLine("quit");
        ASSERT_EQ(helper->waitExit(), 0);
    }
}

TEST_F(HelperOnSequencer, TheDestinationCountsWhatReachesIt)
{
    auto helper = start();
    ASSERT_TRUE(ready);
    EXPECT_EQ((*ready)["destination_available"], true);
    // A program that plays into the helper's input port, as any ALSA MIDI program does.
    snd_seq_t* seq = nullptr;
    ASSERT_EQ(snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0), 0);
    std::unique_ptr<snd_seq_t, int (*)(snd_seq_t*)> owner(seq, &snd_seq_close);
    const int out = snd_seq_create_simple_port(seq, "out", SND_SEQ_PORT_CAP_READ, SND_SEQ_PORT_TYPE_MIDI_GENERIC);
    snd_seq_addr_t destination{};
    ASSERT_EQ(snd_seq_parse_address(seq, &destination, "Norv Bridge MIDI:1"), 0);
    ASSERT_EQ(snd_seq_connect_to(seq, out, destination.client, destination.port), 0);
    for (int note : {60, 61}) {
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        snd_seq_ev_set_source(&event, out);
        snd_seq_ev_set_subs(&event);
        snd_seq_ev_set_direct(&event);
        snd_seq_ev_set_noteon(&event, 0, note, 100);
        ASSERT_GE(snd_seq_event_output_direct(seq, &event), 0);
    }
    const nlohmann::json pong = pongWhen(*helper, [](const nlohmann::json& p) { return p.value("received_count", 0) >= 2; });
    EXPECT_EQ(pong["received_count"], 2);
    EXPECT_EQ(pong["sent_count"], 0);
}

TEST_F(HelperOnSequencer, AMessageWithAStatusByteAmongItsDataIsRefusedAndNeitherArrivesNorSounds)
{
    auto helper = start();
    ASSERT_TRUE(ready);
    auto live = reader("Norv Bridge MIDI - Norv");
    ASSERT_TRUE(live);
    // Values above 255 are clamped: 90 3C FF. The sequencer reads a trailing FA, FC, FE or FF as
    // a realtime message on its own (System Reset, Start...), one in the middle as a clock.
    for (const char* line : {"send 0x90 60 300", "send 0xB0 7 250", "send 0xC0 0xFC", "send 0xB0 120 0xFE",
                             "send 0x90 0xF8 60"}) {
        helper->writeLine(line);
        const auto error = helper->waitFor("error");
        ASSERT_TRUE(error) << line;
        EXPECT_EQ(*error, (nlohmann::json{{"type", "error"}, {"message", "MIDIReceived failed"}, {"status", -50}}))
            << line;
    }
    helper->writeLine("send 0x90 61 100");
    helper->writeLine("quit");
    EXPECT_EQ(helper->waitExit(), 0);
    // Only the note that left, and its end at quit: nothing was booked for note 60.
    std::vector<std::vector<uint8_t>> expected{{0x90, 61, 100}, {0x90, 61, 0}};
    expected.insert(expected.end(), kChannel1Reset.begin(), kChannel1Reset.end());
    ASSERT_TRUE(live->waitFor(expected.size(), 5s));
    std::vector<std::vector<uint8_t>> got;
    for (const auto& event : live->events())
        got.push_back(event.bytes);
    EXPECT_EQ(got, expected);
}

TEST_F(HelperOnSequencer, ReadyReportsTheNamesThePortsHold)
{
    // 70 bytes; the sequencer holds 63, cut before the two-byte character that would straddle
    // them, and names a port of an empty name itself. Bytes that are not UTF-8 are cut as bytes
    // (the line shows each as U+FFFD). A name blank once cut makes no destination; no destination
    // keeps its name as given, control characters as spaces.
    const std::string longName = std::string(62, 'n') + "\xC3\xA9" + "nnnnnn", held(62, 'n');
    std::string replaced;
    for (int i = 0; i < 63; ++i)
        replaced += "\uFFFD";
    const std::string blankOnceCut = std::string(63, ' ') + "x";
    struct Names {
        std::string source, destination, heldSource, heldDestination;
        bool destinationMade;
    };
    for (const auto& [source, destination, heldSource, heldDestination, destinationMade] :
         {Names{"", longName, "port-0", held, true}, Names{longName, "", held, "", false},
          Names{std::string(300, '\xA9'), blankOnceCut, replaced, blankOnceCut, false}, Names{"Norv", "\n\t", "Norv", "  ", false}}) {
        auto helper = start({"--source-name", source, "--destination-name", destination});
        ASSERT_TRUE(ready);
        EXPECT_EQ((*ready)["source"], heldSource);
        EXPECT_EQ((*ready)["destination"], heldDestination);
        EXPECT_EQ((*ready)["destination_available"], destinationMade);
        if (source.empty()) {
            EXPECT_TRUE(reader("Norv Bridge MIDI - port-0")); // as Wine lists it
        }
        helper->writeLine("quit");
        EXPECT_EQ(helper->waitExit(), 0);
    }
}

TEST_F(HelperOnSequencer, TheSenderRunsRealTimeAboveTheLoopAndSleepsWhenIdle)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "real-time scheduling is root's here";
    auto helper = start();
    ASSERT_TRUE(ready);
    helper->writeLine("send 0x90 60 100");
    helper->writeLine("ping");
    ASSERT_TRUE(helper->waitFor("pong"));
    const auto sender = threadNamed(helper->pid(), "norv-seq");
    const auto loop = threadNamed(helper->pid(), "norv-loop");
    ASSERT_TRUE(sender && loop);
    EXPECT_EQ(sender->policy, SCHED_FIFO);
    EXPECT_EQ(sender->priority, 9);
    EXPECT_EQ(loop->policy, SCHED_FIFO);
    EXPECT_EQ(loop->priority, 8);
    std::this_thread::sleep_for(1s);
    const auto idle = threadNamed(helper->pid(), "norv-seq");
    ASSERT_TRUE(idle);
    EXPECT_LE(idle->cpuTicks - sender->cpuTicks, 5u); // 50 ms of CPU at most: nothing spins
}

TEST(HelperOnTheSequencer, AWineLikeReaderGetsEveryMessageOfAPeerLimitsRunOnceInOrderAndNoNoteSounds)
{
    if (!sequencerSetup().available)
        GTEST_SKIP() << "no ALSA sequencer: " << sequencerSetup().reason;
    const int port = freePort();
    HelperProcess::Launch launch = HelperProcess::Launch::capturingError();
    launch.environment = {"NORV_MIDI_BACKEND=alsa", "XDG_RUNTIME_DIR="}; // keeps no readers between runs
    HelperProcess helper({"--udp-host", "127.0.0.1", "--udp-port", std::to_string(port)}, "norv-no-jack", launch);
    ASSERT_TRUE(helper.waitFor("ready"));

    // Live lists its inputs once, at its start: the helper's source under Wine's name for it.
    SequencerReader live;
    ASSERT_TRUE(live.ok()) << live.error();
    const auto inputs = live.listInputs();
    const auto source = std::find_if(inputs.begin(), inputs.end(),
                                     [](const auto& input) { return input.name == "Norv Bridge MIDI - Norv"; });
    ASSERT_NE(source, inputs.end());
    ASSERT_TRUE(live.open(*source)) << live.error();

    PeerTraffic traffic({port, 2150, 0.1, 3s});
    ASSERT_TRUE(traffic.play()); // every player ends holding a note
    traffic.leaveStreams();
    // Until the streams are gone and what a Wi-Fi gap held back has gone out too: within the
    // Wi-Fi watchdog's 2 s, so the Wi-Fi senders are still there at quit.
    nlohmann::json pong;
    int64_t lastSent = -1;
    for (const auto until = std::chrono::steady_clock::now() + 1s; std::chrono::steady_clock::now() < until;) {
        helper.writeLine("ping");
        pong = helper.waitFor("pong").value_or(nlohmann::json{});
        const int64_t sentNow = pong.value("sent_count", int64_t(-1));
        if (pong.value("tcp_client_count", -1) == 0 && sentNow == lastSent)
            break;
        lastSent = sentNow;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(pong["tcp_client_count"], 0);
    EXPECT_EQ(pong["wifi_peer_count"], PeerTraffic::kWifi);
    const int64_t sent = pong["sent_count"].get<int64_t>();
    helper.writeLine("quit");
    EXPECT_EQ(helper.waitExit(10s), 0);
    const std::string error = helper.readError();
    EXPECT_EQ(error.find("LeakSanitizer"), std::string::npos) << error;

    // Everything the helper sent, and at quit four channel resets for each Wi-Fi sender and a
    // note-off for each that holds a note: once each, in order, from the helper's source alone.
    EXPECT_GT(sent, 6000);
    // The helper wrote everything before it exited; the reader takes what is left in its FIFO.
    for (size_t seen = SIZE_MAX; seen != live.count();) {
        seen = live.count();
        live.waitFor(seen + 1, 200ms);
    }
    const PeerTraffic::Tally tally = traffic.tally(live);
    const size_t expected = size_t(sent) + 4 * PeerTraffic::kWifi + tally.wifiLastHeard;
    EXPECT_EQ(tally.recorded, expected);
    EXPECT_EQ(tally.outOfOrder, 0u);
    EXPECT_EQ(tally.leftSounding, 0u);
    EXPECT_EQ(tally.lastHeldSounding, 0u);
    if (pong.value("wifi_stale_events", 0) == 0) {
        EXPECT_EQ(tally.unknown, 0u);
    }
    EXPECT_EQ(live.overflows(), 0u);
    EXPECT_EQ(live.dropped(), 0u);
    for (const auto& event : live.events())
        ASSERT_EQ(event.sourceClient, source->client);
}

} // namespace
} // namespace norv::test
