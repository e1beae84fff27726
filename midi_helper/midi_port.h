#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace norv {

// The helper's virtual MIDI endpoints: one source where its MIDI appears for other programs and an
// optional destination that only counts what it receives. Calls return a status: 0 on success.
// Host times are CLOCK_MONOTONIC nanoseconds.
class MidiPort {
public:
    virtual ~MidiPort() = default;

    virtual int openClient(const std::string& clientName) = 0;
    virtual int createSource(const std::string& name) = 0;
    virtual int createDestination(const std::string& name) = 0;
    virtual int setSourceUniqueID(int32_t uniqueID) = 0;
    virtual int setDestinationUniqueID(int32_t uniqueID) = 0;

    // The names the source and destination hold once made, as the server keeps them (cut to its
    // length, or its own for an empty one); nothing when they hold the names asked for.
    virtual std::optional<std::string> heldSourceName() const { return std::nullopt; }
    virtual std::optional<std::string> heldDestinationName() const { return std::nullopt; }
    // `name` cut to what the server keeps of a port's name, once the client is open: whether a
    // name is blank is seen in what the port would hold.
    virtual std::string cutName(const std::string& name) const { return name; }

    // CoreMIDI's parameter error: the status of bytes that are not one MIDI message.
    static constexpr int kInvalidMessage = -50;

    // Hands one message of 1 to 3 bytes to the source, to appear at `hostTimeNs` (now or later).
    // Bytes that are not one whole message (isWholeMidiMessage) are refused with kInvalidMessage:
    // nothing of them leaves. Called from one thread only (the helper's loop).
    virtual int send(std::span<const uint8_t> bytes, uint64_t hostTimeNs) = 0;

    // Packets that arrived at the destination so far; callable from any thread.
    virtual int64_t receivedPackets() const = 0;

    // Messages sent that some reader of the source did not get (its input was full), or that the
    // server refused; the other readers got them. Callable from any thread.
    virtual int64_t lostMessages() const { return 0; }

    // Lets queued messages reach the source for at most `drainBound`, then closes the endpoints.
    virtual void close(std::chrono::milliseconds drainBound) = 0;

    // The real-time priority of the MIDI server's client threads, or -1 when it does not run them
    // real-time (or no client is open).
    virtual int realtimePriority() const { return -1; }

    // What the user should know about the server once the endpoints are up (a long cycle that
    // delays every message, say); empty when nothing.
    virtual std::string serverWarning() const { return {}; }

    // The server the endpoints go on, as the user knows it ("the ALSA sequencer"), for messages
    // that name it. Callable from any thread, also while `openClient` runs.
    virtual std::string serverName() const { return {}; }

    // What the server's library said and what the user should do, once `openClient` failed; said
    // by the caller after its own messages. Empty when nothing.
    virtual std::string openFailureHint() const { return {}; }

    // Why the endpoints are not where the user asked for them, once the client is open; empty
    // when they are.
    virtual std::vector<std::string> placementWarnings() const { return {}; }
};

}  // namespace norv
