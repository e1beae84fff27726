/*
 * Owns the bridge's MIDI endpoints and routes incoming packets to its handlers. The constructor
 * builds a shared note ledger, then the repeat, stride, fast and Wi-Fi handlers, each handed the
 * ones built before it. openEndpoints opens the client and endpoints and collects the warnings
 * that the ready event reports. Datagrams and stream payloads are sent to a handler by their
 * magic. A peer leaves through releaseSender, which undoes its repeat ownership, stride voices and
 * ledger notes.
 */
#include "midi_helper/native_midi_bridge.h"

#include "midi_helper/helper_error.h"
#include "midi_helper/json_output.h"
#include "midi_helper/midi_port.h"
#include "midi_helper/wire_names.h"

namespace norv {
namespace {

// Turns a nonzero status into a HelperError that names the failing call, so openEndpoints stops at
// the first required step that fails.
void check(int status, const char* call) {
    if (status != 0)
        throw HelperError("NorvMIDIHelper", status,
                          std::string(call) + " failed with OSStatus " + std::to_string(status));
}

}  // namespace

NativeMidiBridge::NativeMidiBridge(HelperConfig config, Scheduler& scheduler, MidiPort& port,
                                   JsonOutput& output, DatagramSender sender)
    : config_(std::move(config)),
      scheduler_(scheduler),
      port_(port),
      output_(output),
      ledger_(scheduler, port, output),
      repeat_({config_, scheduler, ledger_}, sender),
      stride_(scheduler, ledger_, repeat_),
      fast_({config_, scheduler, ledger_}, stride_, repeat_),
      wifi_({config_, scheduler, ledger_}, fast_, stride_, repeat_, std::move(sender),
            [this](const std::shared_ptr<MidiPeer>& peer) { releaseSender(peer); }) {}

void NativeMidiBridge::openEndpoints() {
    // A client that does not open throws here. Placement warnings, such as a fallback to JACK, are
    // read only after the open has succeeded.
    check(port_.openClient("Norv Bridge MIDI"), "MIDIClientCreate");
    for (std::string& warning : port_.placementWarnings()) warnings_.push_back(std::move(warning));
    // Names as patchbays list them, the same on every backend.
    const std::string source = listable(config_.sourceName);
    const std::string destination = listable(config_.destinationName);
    destinationName_ = destination;  // what "ready" shows when no destination is made
    check(port_.createSource(source), "MIDISourceCreate");
    // The server may keep a shorter or different name, and that held name is what ready reports.
    sourceName_ = port_.heldSourceName().value_or(source);
    // A unique ID that cannot be set only adds a warning; the source stays up.
    if (int status = port_.setSourceUniqueID(config_.sourceUniqueID); status != 0)
        warnings_.push_back("MIDIObjectSetIntegerProperty(source) failed with OSStatus " +
                            std::to_string(status));
    // The destination is optional. A name that is blank once cut to what the server keeps, one of
    // only spaces for example, makes none, and destination_available stays false.
    if (!trimmed(port_.cutName(destination)).empty()) {
        check(port_.createDestination(destination), "MIDIDestinationCreate");
        destinationAvailable_ = true;
        destinationName_ = port_.heldDestinationName().value_or(destination);
        if (int status = port_.setDestinationUniqueID(config_.destinationUniqueID); status != 0)
            warnings_.push_back("MIDIObjectSetIntegerProperty(destination) failed with OSStatus " +
                                std::to_string(status));
    }
    if (std::string warning = port_.serverWarning(); !warning.empty())
        warnings_.push_back(std::move(warning));
}

void NativeMidiBridge::handleDatagram(std::span<const uint8_t> datagram,
                                      const DatagramOrigin& origin) {
    const bool loopback = origin.address == RepeatExchange::kLoopback;
    // Clock packets are taken only from the private socket or the loopback address, so a remote
    // sender cannot drive the stride clock.
    if (origin.privateSocket || loopback) {
        if (wire::hasMagic(datagram, wire::kMidiClock)) {
            stride_.receiveMidiClock(datagram);
            return;
        }
        if (wire::hasMagic(datagram, wire::kEngineClock)) {
            stride_.receiveEngineClock(datagram);
            return;
        }
    }
    // Anything else arriving on the private socket is dropped.
    if (origin.privateSocket) return;
    // Repeat acknowledgements count only while repeat is enabled, and only from loopback on the
    // configured repeat port. Any other packet carrying that magic falls through to the checks
    // below.
    if (repeat_.enabled() && wire::hasMagic(datagram, wire::kRepeatAck) && loopback &&
        origin.port == config_.nativeRepeatPort) {
        repeat_.receiveAck(datagram);
        return;
    }
    if (wire::hasMagic(datagram, wire::kWifiV1) || wire::hasMagic(datagram, wire::kWifiV2)) {
        wifi_.handlePacket(datagram, origin.address, origin.port);
        return;
    }
    // Every packet not matched above goes to the fast handler.
    fast_.handlePacket(datagram);
}

StreamVerdict NativeMidiBridge::handleStreamPayload(const std::shared_ptr<MidiPeer>& peer,
                                                    std::span<const uint8_t> payload) {
    // Stream payloads are exactly 8 bytes. A payload of any other size, or one with an unknown
    // magic, closes the stream.
    if (payload.size() != 8) return StreamVerdict::Close;
    if (wire::hasMagic(payload, wire::kHeartbeat)) {
        // A heartbeat turns on silence checking for this peer (see silentPeers) and is echoed back
        // to it.
        peer->heartbeatEnabled = true;
        peer->lastHeartbeat = scheduler_.nowNs();
        return StreamVerdict::Echo;
    }
    if (wire::hasMagic(payload, wire::kFastNote) || wire::hasMagic(payload, wire::kFastRaw) ||
        wire::hasMagic(payload, wire::kStrideStep) ||
        wire::hasMagic(payload, wire::kStrideArticulation)) {
        // Unlike a datagram, a stream payload is handled under an Acting guard for its peer, so
        // the ledger is given the stream that sent it.
        NoteLedger::Acting acting(ledger_, peer);
        fast_.handlePacket(payload);
        return StreamVerdict::Continue;
    }
    return StreamVerdict::Close;
}

void NativeMidiBridge::closePeer(const std::shared_ptr<MidiPeer>& peer) {
    // removeSender returns false for a peer that is already gone, so a second close releases
    // nothing twice.
    if (!ledger_.removeSender(peer)) return;
    releaseSender(peer);
}

void NativeMidiBridge::releaseSender(const std::shared_ptr<MidiPeer>& peer) {
    repeat_.ownerLeaving(peer);
    stride_.dropVoices(*peer);
    ledger_.release(peer);
}

void NativeMidiBridge::endSendersWithoutPeer() {
    // They have no session whose end releases them, and a tap's pending release never fires once
    // the loop stops. Before the peers: what a peer shares with them is ended by that peer's
    // release, once.
    ledger_.releaseDatagramSenders();
}

void NativeMidiBridge::closeAllPeers() {
    endSendersWithoutPeer();
    // The streams are copied out first because closePeer changes the ledger's senders. Wi-Fi peers
    // are skipped here.
    std::vector<std::shared_ptr<MidiPeer>> streams;
    for (const auto& peer : ledger_.senders())
        if (!peer->wifi) streams.push_back(peer);
    for (const auto& peer : streams) closePeer(peer);
}

std::vector<std::shared_ptr<MidiPeer>> NativeMidiBridge::silentPeers(uint64_t nowNs) const {
    std::vector<std::shared_ptr<MidiPeer>> silent;
    for (const auto& peer : ledger_.senders()) {
        if (peer->wifi || !peer->heartbeatEnabled) continue;
        // A peer using stride is silent after 750 ms without a heartbeat, any other peer after 2
        // s. A stride peer last heard at 1.0 s is therefore closed once now passes 1.75 s.
        const uint64_t limit = peer->strideStep > 0 ? 750'000'000ull : 2'000'000'000ull;
        // The first test keeps the unsigned difference from wrapping when a heartbeat was stamped
        // after nowNs was taken.
        if (nowNs > peer->lastHeartbeat && nowNs - peer->lastHeartbeat > limit)
            silent.push_back(peer);
    }
    return silent;
}

void NativeMidiBridge::closeSilentSenders(
    uint64_t nowNs, const std::function<void(const std::shared_ptr<MidiPeer>&)>& closeStream) {
    // Streams are closed through the caller's callback, and Wi-Fi peers are closed by wifi_
    // itself.
    for (const auto& peer : silentPeers(nowNs)) closeStream(peer);
    wifi_.closeSilent(nowNs);
}

nlohmann::json NativeMidiBridge::readyEvent() const {
    const bool privateMode = config_.privateSocketDirectory.has_value();
    // In private-socket mode no network port is used, so both ports read 0 and wifi_version reads
    // 0.
    const int port = privateMode ? 0 : config_.udpPort;
    return {{"type", "ready"},
            {"source", sourceName_},
            {"source_uid", config_.sourceUniqueID},
            {"destination", destinationName_},
            {"destination_uid", config_.destinationUniqueID},
            {"destination_available", destinationAvailable_},
            {"udp_host", config_.udpHost},
            {"udp_port", port},
            {"tcp_port", port},
            {"tcp_version", 1},
            {"private_transport", privateMode ? 1 : 0},
            {"wifi_version", privateMode ? 0 : 2},
            {"stride_version", 5},
            {"native_repeat_lab", config_.nativeRepeatPort > 0},
            {"midi_channel", config_.midiChannel},
            {"timestamp", "mach_absolute_time"},
            {"warnings", warnings_}};
}

nlohmann::json NativeMidiBridge::pongEvent() const {
    // Scheduler time in seconds, the unit the stride clock uses. stride_clock_age_ms is (now −
    // clockSeen) × 1000, so a clock last seen 0.25 s ago reads 250.
    const double now = double(scheduler_.nowNs()) / 1e9;
    const StrideClock& clock = stride_.clock();
    const WifiPeers::Counters& wifi = wifi_.counters();
    return {{"type", "pong"},
            {"sent_count", ledger_.sentCount()},
            {"received_count", port_.receivedPackets()},
            {"midi_lost_count", port_.lostMessages()},
            {"fast_note_on_count", fast_.noteOnCount()},
            {"fast_note_off_count", fast_.noteOffCount()},
            {"fast_retrigger_count", fast_.retriggerCount()},
            {"monitor_dropped_count", output_.dropped()},
            {"tcp_client_count", int64_t(ledger_.streamCount())},
            {"wifi_peer_count", int64_t(wifi_.count())},
            {"wifi_stale_events", wifi.staleEvents},
            {"wifi_duplicate_packets", wifi.duplicatePackets},
            {"wifi_recovered_events", wifi.recoveredEvents},
            {"wifi_gap_events", wifi.gapEvents},
            {"wifi_recovered_holds", wifi.recoveredHolds},
            {"wifi_recovered_taps", wifi.recoveredTaps},
            {"wifi_stale_attacks", wifi.staleAttacks},
            {"stride_attacks", stride_.attacks()},
            {"stride_midi_clock_ready", clock.midiClockReady(now)},
            {"stride_midi_clock_samples", clock.midiClockSamples},
            {"stride_max_late_ms", stride_.maxLateMs()},
            {"stride_clock_playing", clock.clockPlaying},
            {"stride_clock_age_ms", (now - clock.clockSeen) * 1000.0}};
}

}  // namespace norv
