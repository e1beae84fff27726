// The built helper with its endpoints on the ALSA sequencer (the kernel's, or the stand-in this
// binary's main puts at /dev/snd/seq), read as Live under Wine reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>

#include "support/midi_helper/helper_wire.h"
#include "support/midi_helper/peer_traffic.h"
#include "support/midi_helper/seq_namespace.h"
#include "support/midi_helper/sequencer_reader.h"
#include "tests/support/midi_helper/helper_process.h"

namespace norv::test {
namespace {

using namespace std::chrono_literals;

TEST(HelperOnTheSequencer, AWineLikeReaderGetsEveryMessageOfAPeerLimitsRunOnceInOrderAndNoNoteSounds)
{
    if (!sequencerSetup().available)
        GTEST_SKIP() << "no ALSA sequencer: " << sequencerSetup().reason;
    const int port = freePort();
    HelperProcess::Launch launch = HelperProcess::Launch::capturingError();
    launch.environment = {"NORV_MIDI_BACKEND=alsa"};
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
