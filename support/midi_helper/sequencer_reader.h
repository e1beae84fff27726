#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct _snd_seq;

namespace norv::test {

// An ALSA sequencer reader that lists and connects as Wine's MIDI driver does, so a test sees
// what Live under Wine sees: inputs are the readable ports with a type, named "client - port"
// when that fits Windows' 31 characters and by the port's name alone otherwise; it reads through
// a port of its own ("WINE ALSA Input") connected from the source, from a client opened duplex
// and blocking, polling before each read, and drops every event whose source is not the port it
// opened. Each event is kept with its MIDI bytes, source and arrival time. Opened with
// `neverRead` it connects and never reads (a hung Live).
class SequencerReader {
public:
    struct Input {
        int client = -1;
        int port = -1;
        std::string name;  // as Wine shows it
    };
    struct Event {
        std::vector<uint8_t> bytes;
        int sourceClient = -1;
        int sourcePort = -1;
        uint64_t arrivalNs = 0;  // CLOCK_MONOTONIC
    };

    SequencerReader();
    ~SequencerReader();
    SequencerReader(const SequencerReader&) = delete;
    SequencerReader& operator=(const SequencerReader&) = delete;

    bool ok() const { return seq_ != nullptr; }
    const std::string& error() const { return error_; }
    int client() const { return client_; }
    int port() const { return port_; }

    // The inputs Wine lists now (it lists them once, when the program starts).
    std::vector<Input> listInputs();
    // Connects from `input` and, unless told never to, starts reading. False with error() set.
    bool open(const Input& input, bool neverRead = false);
    // Disconnects from the input it opened, as a user does in a patchbay.
    bool disconnect();
    // From now on the sequencer hands this client only events of these types (its client event
    // filter), as a program that asks for notes alone does.
    bool acceptOnly(std::initializer_list<int> eventTypes);

    std::vector<Event> events() const;
    size_t count() const;
    // Waits (bounded) until `n` events have arrived.
    bool waitFor(size_t n, std::chrono::milliseconds timeout) const;
    // Reads the sequencer refused with ENOSPC (its FIFO overflowed and was cleared).
    uint64_t overflows() const;
    // MIDI events from another source, dropped.
    uint64_t dropped() const;

private:
    void run();
    void take(const void* event);

    _snd_seq* seq_ = nullptr;
    std::string error_;
    int client_ = -1;
    int port_ = -1;
    Input source_;
    int cancel_[2] = {-1, -1};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Event> events_;
    uint64_t overflows_ = 0;
    uint64_t dropped_ = 0;
};

// The MIDI bytes of a sequencer event as Wine passes them on (none for what it ignores).
std::vector<uint8_t> midiBytesOf(const void* event);

} // namespace norv::test
