/*
 * Drives NativeMidiBridge through the BridgeTest fixture, which pairs it with an in-memory MIDI
 * port and a clock the test advances by hand. The tests cover endpoint creation and its warnings,
 * the verdicts on stream payloads, the heartbeat watchdog and the order in which it closes peers,
 * clock datagrams taken only from loopback, and the counters a pong reports. Each test builds the
 * bridge with bridge(), feeds it payloads or datagrams, then inspects the messages the port
 * recorded and the bridge's own state.
 */
#include "tests/support/midi_helper/bridge_fixture.h"

namespace norv {
namespace {

TEST_F(BridgeTest, EndpointsAndWarnings)
{
    // A failing unique-ID status is not fatal: both endpoints still open, and it becomes one
    // warning for the source and one for the destination.
    port.uniqueIDStatus = -10842;
    HelperConfig config;
    config.destinationName = " Out ";
    auto& b = bridge(config);
    EXPECT_EQ(port.clientName, "Norv Bridge MIDI");
    EXPECT_EQ(port.destinationName, " Out ");
    EXPECT_TRUE(b.destinationAvailable());
    EXPECT_EQ(b.warnings(), (std::vector<std::string>{"MIDIObjectSetIntegerProperty(source) failed with OSStatus -10842",
                                                      "MIDIObjectSetIntegerProperty(destination) failed with OSStatus -10842"}));

    MemoryMidiPort blankPort;
    // A destination name of only whitespace and control characters creates no destination, yet the
    // ready event still reports the name with each such character as a space.
    config.destinationName = "\n\t ";
    NativeMidiBridge blank(config, clock, blankPort, output);
    blank.openEndpoints();
    EXPECT_FALSE(blank.destinationAvailable());
    EXPECT_FALSE(blankPort.hasDestination);
    EXPECT_EQ(blank.readyEvent()["destination_available"], false);
    EXPECT_EQ(blank.readyEvent()["destination"], "   "); // control characters as spaces, as the source's

    MemoryMidiPort failing;
    // A failing source, unlike the unique-ID failure, throws HelperError out of openEndpoints with
    // the status in its message.
    failing.sourceStatus = -50;
    NativeMidiBridge broken(config, clock, failing, output);
    try {
        broken.openEndpoints();
        FAIL() << "expected a failure";
    } catch (const HelperError& error) {
        EXPECT_STREQ(error.what(), "MIDISourceCreate failed with OSStatus -50");
    }
}

TEST_F(BridgeTest, StreamFramesAndHeartbeatWatchdog)
{
    auto& b = bridge();
    auto quiet = b.addPeer();
    auto beating = b.addPeer();
    // An NPM8 payload is echoed, an NPM1 payload and an unknown tag close the stream, and NPM9
    // lets it continue.
    EXPECT_EQ(b.handleStreamPayload(beating, packet("NPM8", {1, 2, 3, 4})), StreamVerdict::Echo);
    EXPECT_EQ(b.handleStreamPayload(beating, packet("NPM1", {1, 60, 100})), StreamVerdict::Close);
    EXPECT_EQ(b.handleStreamPayload(beating, packet("XXXX", {})), StreamVerdict::Close);
    EXPECT_EQ(b.handleStreamPayload(beating, packet("NPM9", {0, 0, 0, 0})), StreamVerdict::Continue);

    // After a heartbeat at the start, 2.0 s of silence is still allowed and 2.1 s makes the peer
    // silent.
    clock.advance(2'000'000'000);
    EXPECT_TRUE(b.silentPeers(clock.nowNs()).empty());
    clock.advance(100'000'000);
    EXPECT_EQ(b.silentPeers(clock.nowNs()), (std::vector<std::shared_ptr<MidiPeer>>{beating}));
    // With strideStep at 0.25, a fresh heartbeat allows only 0.7 s of silence: 0.8 s makes the
    // peer silent again.
    beating->strideStep = 0.25;
    b.handleStreamPayload(beating, packet("NPM8", {}));
    clock.advance(700'000'000);
    EXPECT_TRUE(b.silentPeers(clock.nowNs()).empty());
    clock.advance(100'000'000);
    EXPECT_EQ(b.silentPeers(clock.nowNs()).size(), 1u);
    (void)quiet; // never sent a heartbeat: never silent
}

TEST_F(BridgeTest, TheWatchdogClosesSilentStreamPeersBeforeWifiPeers)
{
    auto& b = bridge();
    auto stream = b.addPeer();
    b.handleStreamPayload(stream, packet("NPM8", {}));
    b.handleStreamPayload(stream, packet("NPM2", {1, 60, 100, 1}));
    b.handleStreamPayload(stream, packet("NPM2", {1, 62, 100, 1}));
    // A Wi-Fi sender holds 62 too, and 64.
    test::WifiPacket opening;
    opening.sendTime = clock.nowNs() / 1000;
    datagram(opening.bytes());
    test::WifiPacket holding = opening;
    holding.sequence = 2;
    holding.heldKeys = {62, 64};
    holding.records = {{1, opening.sendTime, packet("NPM2", {1, 62, 90, 1})}, {2, opening.sendTime, packet("NPM2", {1, 64, 90, 1})}};
    datagram(holding.bytes());
    ASSERT_EQ(b.wifiPeerCount(), 1u);

    // 2.1 s past the stream heartbeat and the Wi-Fi packets, both senders count as silent, and
    // clearing the port keeps only what closing them sends.
    clock.advance(2'100'000'000);
    port.sent.clear();
    b.closeSilentSenders(clock.nowNs(), [&](const std::shared_ptr<MidiPeer>& peer) { b.closePeer(peer); });
    EXPECT_EQ(b.peerCount(), 0u);
    EXPECT_EQ(b.wifiPeerCount(), 0u);
    // The stream peer ends only its own key; the Wi-Fi peer, closing last, ends the shared one.
    std::vector<Bytes> offs;
    for (const auto& bytes : sentBytes())
        if (bytes[0] == 0x90)
            offs.push_back(bytes);
    EXPECT_EQ(offs, (std::vector<Bytes>{{0x90, 60, 0}, {0x90, 62, 0}, {0x90, 64, 0}}));
}

TEST_F(BridgeTest, ClockDatagramsCountOnlyFromLoopback)
{
    auto& b = bridge();
    const double now = double(clock.nowNs()) / 1e9;
    // The same clock datagrams from a non-loopback address leave clockSeen at zero and
    // midiClockGeneration unset.
    datagram(test::engineClock(90, 8, now), 0x0A000002);
    datagram(test::midiClock(clock.nowNs(), 0), 0x0A000002);
    EXPECT_EQ(b.strideClock().clockSeen, 0.0);
    EXPECT_FALSE(b.strideClock().midiClockGeneration);
    // The same datagrams from loopback are taken.
    datagram(test::engineClock(90, 8, now), 0x7F000001);
    datagram(test::midiClock(clock.nowNs(), 0), 0x7F000001);
    EXPECT_EQ(b.strideClock().clockTempo, 90.0);
    EXPECT_TRUE(b.strideClock().midiClockGeneration);
}

TEST_F(BridgeTest, PongReportsCounters)
{
    auto& b = bridge();
    b.addPeer();
    // The one datagram note-on counts as a sent message and a fast note-on, while received_count
    // comes from the three deliveries to the destination and midi_lost_count from the port's lost
    // count.
    datagram(packet("NPM2", {1, 60, 100, 1}));
    port.deliverToDestination(3);
    port.lost = 2;
    auto pong = b.pongEvent();
    EXPECT_EQ(pong["sent_count"], 1);
    EXPECT_EQ(pong["received_count"], 3);
    EXPECT_EQ(pong["midi_lost_count"], 2);
    EXPECT_EQ(pong["fast_note_on_count"], 1);
    EXPECT_EQ(pong["tcp_client_count"], 1);
    // rfind at position 0 tests the serialised text as a prefix, so the pong must open with
    // fast_note_off_count at zero.
    EXPECT_EQ(JsonOutput::serialise(pong).rfind("{\"fast_note_off_count\":0,", 0), 0u);
}

} // namespace
} // namespace norv
