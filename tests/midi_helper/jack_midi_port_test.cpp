#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "midi_helper/event_loop.h"
#include "midi_helper/jack_midi_port.h"
#include "support/midi_helper/jack_test_server.h"
#include "tests/support/midi_helper/helper_process.h"
#include "tests/support/midi_helper/jack_midi_recorder.h"

namespace norv {
namespace {

// A port with its source on a server of the test's own.
class JackMidiPortOnServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.running()) << server.failure();
        ::setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
        ASSERT_EQ(port.openClient("norv-port-test"), 0);
        ASSERT_EQ(port.createSource("Norv"), 0);
    }

    test::JackTestServer server;
    JackMidiPort port;
};

TEST_F(JackMidiPortOnServer, MessagesAlreadyDueKeepTheirSpacing)
{
    test::JackMidiRecorder recorder(server.name());
    ASSERT_TRUE(recorder.ok());
    ASSERT_TRUE(recorder.connectFrom(port.sourcePortName()));

    // Retriggers handed over late: the release and the attack 1 ms after it are both due already.
    // 1 ms is 48 frames at 48 kHz; a 256-frame cycle has room for it. A pair whose hand-over a
    // cycle split says nothing (the release has left by then), so it is handed over again.
    int pairs = 0;
    for (int attempt = 0; pairs < 8 && attempt < 64; ++attempt) {
        const uint32_t cycleBefore = recorder.cycleStart();
        const uint64_t now = EventLoop::monotonicNs();
        const uint8_t off[3] = {0x90, 60, 0};
        const uint8_t on[3] = {0x90, 60, 100};
        ASSERT_EQ(port.send(off, now - 3'000'000), 0);
        ASSERT_EQ(port.send(on, now - 2'000'000), 0);
        const bool split = recorder.cycleStart() != cycleBefore;
        auto first = recorder.next();
        auto second = recorder.next();
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->bytes, (std::vector<uint8_t>{0x90, 60, 0}));
        EXPECT_EQ(second->bytes, (std::vector<uint8_t>{0x90, 60, 100}));
        if (!split) {
            EXPECT_NEAR(double(second->frame - first->frame), 48.0, 1.0)
                << "pair " << pairs << " on frames " << first->frame << " and " << second->frame;
            ++pairs;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(7 + attempt % 8));
    }
    EXPECT_EQ(pairs, 8);
    port.close(std::chrono::milliseconds(200));
}

TEST_F(JackMidiPortOnServer, AQueueFullOfOtherMessagesStillEndsASoundingNote)
{
    const uint8_t on[3] = {0x90, 60, 100}, off[3] = {0x90, 60, 0}, otherOff[3] = {0x80, 61, 64};
    ASSERT_EQ(port.send(on, EventLoop::monotonicNs()), 0);
    // Controllers due in a minute: the process thread holds what it can and takes no more.
    const uint8_t controller[3] = {0xB0, 7, 64};
    int sent = 0;
    while (sent < 100'000 && port.send(controller, EventLoop::monotonicNs() + 60'000'000'000ull) == 0)
        ++sent;
    ASSERT_LT(sent, 100'000);
    EXPECT_EQ(port.send(off, EventLoop::monotonicNs()), 0);
    // The room is for ending what sounds, once: other note-offs are refused like any message.
    EXPECT_NE(port.send(off, EventLoop::monotonicNs()), 0);
    EXPECT_NE(port.send(otherOff, EventLoop::monotonicNs()), 0);
    port.close(std::chrono::milliseconds(0));
}

TEST_F(JackMidiPortOnServer, OnlyWholeMessagesLeaveAndAReaderThatReliesOnThatKeepsReading)
{
    // jack_midi_dump takes each event for one whole message. Started as the helper is (on this
    // server, its output on a pipe); the shell leaves the helper's path unused.
    test::HelperProcess::Launch asDump;
    asDump.through = {"sh", "-c", "exec jack_midi_dump norv-dump"};
    test::HelperProcess dump({}, server.name(), asDump);
    test::JackMidiRecorder recorder(server.name());
    bool connected = false; // once its client is active
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5); !connected && std::chrono::steady_clock::now() < until;)
        if (!(connected = recorder.connect(port.sourcePortName(), "norv-dump:input")))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(connected);
    ASSERT_TRUE(recorder.connectFrom(port.sourcePortName())); // the graph has switched to both

    // A note-on without its velocity, a data byte first, a byte too many, a clock with data, a
    // SysEx without its end: each refused, the whole message after it sent.
    const std::vector<std::vector<uint8_t>> torn = {{0x90, 60}, {0x3C, 0x64}, {0xC0, 5, 6}, {0xF8, 0, 0}, {0xF0, 0x7E, 0x7F}};
    const std::vector<std::vector<uint8_t>> whole = {{0x90, 60, 100}, {0xC0, 5}, {0xF0, 0x7E, 0xF7}, {0x90, 60, 0}, {0xB0, 7, 100}};
    for (size_t i = 0; i < torn.size(); ++i) {
        EXPECT_EQ(port.send(torn[i], EventLoop::monotonicNs()), MidiPort::kInvalidMessage) << i;
        EXPECT_EQ(port.send(whole[i], EventLoop::monotonicNs()), 0) << i;
    }
    std::string dumped; // a line a message: " 241: 90 3c 64 note on ..."
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5); std::count(dumped.begin(), dumped.end(), '\n') < 5 && std::chrono::steady_clock::now() < until;)
        dumped += dump.readOutput(std::chrono::milliseconds(50));
    std::vector<std::vector<uint8_t>> seen;
    std::istringstream lines(dumped);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line.substr(line.find(':') + 1));
        seen.emplace_back();
        for (std::string field; fields >> field && field.size() == 2 && std::isxdigit(field[0]) && std::isxdigit(field[1]);)
            seen.back().push_back(uint8_t(std::stoi(field, nullptr, 16)));
    }
    EXPECT_EQ(seen, whole) << dumped;
    EXPECT_FALSE(dump.waitExit(std::chrono::milliseconds(0))) << "jack_midi_dump ended: " << dumped;
    ASSERT_EQ(::kill(dump.pid(), SIGINT), 0); // its own way out, as at Ctrl-C
    EXPECT_EQ(dump.waitExit(), 0);
}

TEST_F(JackMidiPortOnServer, ALongNameBothPortsShareIsCutFirstThenToldApart)
{
    // jackd keeps 256 bytes of "client:port": 239 of a name under "Norv Bridge MIDI", where this
    // "é" would be cut in two; bytes that are not UTF-8 are cut as bytes, and a name blank once
    // cut is a blank name. The destination's " in" fits within them. The pretty name is the name
    // given, or for a blank one what the port is called.
    const std::string a9(1, '\xA9');
    const std::vector<std::array<std::string, 3>> names = {
        {std::string(238, 'n') + "\xC3\xA9" + std::string(60, 'n'), std::string(238, 'n'), std::string(236, 'n') + " in"},
        {std::string(300, a9[0]), std::string(239, a9[0]), std::string(236, a9[0]) + " in"},
        {std::string(239, ' ') + "x", "port", "port in"}, {"   ", "port", "port in"}, {"", "port", "port in"}};
    test::JackMidiRecorder recorder(server.name());
    const std::string pretty = "http://jackaudio.org/metadata/pretty-name";
    for (const auto& [name, source, destination] : names) {
        JackMidiPort helper;
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(helper.openClient("Norv Bridge MIDI"), 0);
        ASSERT_EQ(helper.createSource(name), 0) << source;
        ASSERT_EQ(helper.createDestination(name), 0) << source;
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find("metadata"), std::string::npos) << said;
        EXPECT_EQ(helper.heldSourceName(), source);
        EXPECT_EQ(helper.heldDestinationName(), destination);
        const bool blank = source == "port";
        EXPECT_EQ(recorder.property(helper.sourcePortName(), pretty), blank ? source : name);
        EXPECT_EQ(recorder.property(helper.destinationPortName(), pretty), blank ? destination : name);
    }
}

} // namespace
} // namespace norv
