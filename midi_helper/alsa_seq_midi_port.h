#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "midi_helper/midi_port.h"
#include "midi_helper/port_queueing.h"
#include "midi_helper/seq_readers.h"
#include "midi_helper/spsc_queue.h"
#include "midi_helper/unique_fd.h"

struct _snd_seq;
struct snd_midi_event;

namespace norv {

class RealtimeAccess;

// MIDI endpoints on the ALSA sequencer: one client with the source at port 0 (others read it and
// subscribe to it) and the destination, when asked for, at port 1 (others write and subscribe to
// it). Fixed numbers: a restarted helper whose client number is free again has the same addresses.
//
// The loop thread encodes each message and hands it through a lock-free queue to the sender
// thread ("norv-seq"), the client's one user after set-up: it writes each message directly when
// its time comes (a timer on CLOCK_MONOTONIC at that absolute time), earliest first and in the
// order sent among equal times, and counts what reaches the destination. The client is
// non-blocking: a reader whose input is full refuses a message after the kernel delivered it to
// the others; it is never written again, and counted in `lostMessages`. What a reader's event
// filter keeps out is its choice, not a loss.
//
// A sequencer that goes away (its descriptor in error, as a user-space sequencer that stops
// leaves it) is said once on standard error; from then on nothing is written and `send` fails.
//
// The programs reading the source when it closes are kept in the user's runtime folder; a helper
// that starts again at the same address connects those still there again (see seq_readers.h).
//
// The sequencer has no unique-ID property: setting one fails with kUnknownProperty.
class AlsaSeqMidiPort : public MidiPort {
public:
    static constexpr int kSourcePort = 0;
    static constexpr int kDestinationPort = 1;
    // CoreMIDI's status for a property an object does not have.
    static constexpr int kUnknownProperty = -10835;
    // The sender's SCHED_FIFO priority: above ordinary threads, below the audio servers' own
    // (jackd's 10 and up, PipeWire's 20 and up), the loop one below it.
    static constexpr int kSenderPriority = 9;
    // How long `realtimePriority` waits for the sender's answer from RealtimeKit.
    static constexpr std::chrono::milliseconds kRealtimeAnswerBound{2000};

    // With `realtime`, the sender thread asks for real-time scheduling when it starts.
    explicit AlsaSeqMidiPort(RealtimeAccess* realtime = nullptr);
    ~AlsaSeqMidiPort() override;
    AlsaSeqMidiPort(const AlsaSeqMidiPort&) = delete;
    AlsaSeqMidiPort& operator=(const AlsaSeqMidiPort&) = delete;

    // 0, or the negative errno of the failure.
    int openClient(const std::string& clientName) override;
    int createSource(const std::string& name) override;
    int createDestination(const std::string& name) override;
    int setSourceUniqueID(int32_t uniqueID) override;
    int setDestinationUniqueID(int32_t uniqueID) override;
    std::optional<std::string> heldSourceName() const override { return sourceName_; }
    std::optional<std::string> heldDestinationName() const override { return destinationName_; }
    std::string cutName(const std::string& name) const override;
    // kInvalidMessage for bytes that are not one whole MIDI message (see isWholeMidiMessage).
    int send(std::span<const uint8_t> bytes, uint64_t hostTimeNs) override;
    int64_t receivedPackets() const override {
        return receivedPackets_.load(std::memory_order_relaxed);
    }
    int64_t lostMessages() const override { return lost_.load(std::memory_order_relaxed); }
    void close(std::chrono::milliseconds drainBound) override;
    int realtimePriority() const override;
    std::string serverName() const override { return "the ALSA sequencer"; }

    // The client's number (-1 when none is open), for diagnostics and tests.
    int clientNumber() const { return clientNumber_; }

private:
    struct Event {
        uint64_t hostTimeNs = 0;
        uint64_t sequence = 0;
        uint8_t size = 0;
        uint8_t bytes[3] = {0, 0, 0};
    };
    enum class Realtime { Asking, Granted, Refused, NotAsked };

    // Sets `held` to the name the sequencer keeps for the port.
    int createPort(const std::string& name, int number, unsigned capabilities, std::string& held);
    void runSender();
    // Sender thread: writes one message, counting a refusal and noticing a sequencer gone.
    void emit(const Event& event);
    // Sender thread: writes one message; 0, or the sequencer's negative errno.
    int write(const Event& event);
    // Sender thread: the sequencer is gone; says so once.
    void lose(const char* why);
    // Sender thread: counts what arrived at the destination, a bounded number at a time; true
    // when more is waiting.
    bool readInput();
    void wake();

    RealtimeAccess* realtime_;
    _snd_seq* seq_ = nullptr;
    snd_midi_event* senderEncoder_ = nullptr;  // sender thread
    int clientNumber_ = -1;
    bool sourceMade_ = false;
    std::string sourceName_;
    std::string destinationName_;
    SeqReadersFile readersFile_;  // none: readers are not kept
    UniqueFd wakeFd_;             // eventfd: messages queued, or stop
    UniqueFd timerFd_;            // timerfd: the earliest message's time
    std::thread sender_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> gone_{false};  // the sequencer went away
    std::atomic<Realtime> realtimeState_{Realtime::NotAsked};

    // Loop thread → sender thread, with room kept to end every sounding note.
    static constexpr size_t kQueued = 8192;
    SpscQueue<Event, kQueued> queue_;
    uint64_t pushed_ = 0;
    NoteEndingReserve reserve_;         // loop thread
    std::atomic<uint64_t> emitted_{0};  // taken off the queue and written, or refused
    std::atomic<int64_t> lost_{0};
    std::atomic<int64_t> receivedPackets_{0};
};

}  // namespace norv
