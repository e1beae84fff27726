#include "midi_helper/alsa_seq_midi_port.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <alsa/asoundlib.h>

#include "midi_helper/midi_message.h"
#include "midi_helper/realtime_access.h"
#include "midi_helper/seq_readers.h"
#include "midi_helper/thread_name.h"
#include "midi_helper/timed_queue.h"

namespace norv {
namespace {

constexpr const char* kSenderThreadName = "norv-seq";
// The sequencer's names hold 63 bytes.
constexpr size_t kNameLimit = 63;
constexpr int kReadsPerWake = 256;
constexpr char kSenderLowered[] =
    "NorvMIDIHelper: the MIDI sender ran past its real-time CPU limit without sleeping and now "
    "runs at ordinary priority.\n";

uint64_t monotonicNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000'000ull + uint64_t(ts.tv_nsec);
}

// One whole message as a sequencer event, with nothing carried over from earlier messages (no
// running status, no half-read message). False when the encoder made no event of all the bytes.
bool encode(snd_midi_event_t* encoder, std::span<const uint8_t> bytes, snd_seq_event_t& event) {
    snd_midi_event_reset_encode(encoder);
    snd_seq_ev_clear(&event);
    const long used = snd_midi_event_encode(encoder, bytes.data(), long(bytes.size()), &event);
    return used == long(bytes.size()) && event.type != SND_SEQ_EVENT_NONE;
}

void quiet(const char*, int, const char*, int, const char*, ...) {}

// What reaches the destination from a MIDI byte stream, not the sequencer's own notices.
bool isMidiEvent(const snd_seq_event_t& event) {
    return (event.type >= SND_SEQ_EVENT_NOTE && event.type <= SND_SEQ_EVENT_SENSING) ||
           event.type == SND_SEQ_EVENT_SYSEX;
}

}  // namespace

AlsaSeqMidiPort::AlsaSeqMidiPort(RealtimeAccess* realtime) : realtime_(realtime) {}

AlsaSeqMidiPort::~AlsaSeqMidiPort() { close(std::chrono::milliseconds(0)); }

int AlsaSeqMidiPort::openClient(const std::string& clientName) {
    if (seq_) return -EBUSY;
    snd_seq_t* seq = nullptr;
    if (int rc = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK); rc < 0)
        return rc;
    seq_ = seq;
    int rc = snd_seq_set_client_name(seq_, truncateUtf8(clientName, kNameLimit).c_str());
    if (rc >= 0) rc = snd_midi_event_new(4, &senderEncoder_);
    if (rc >= 0) {
        wakeFd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        timerFd_.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
        if (!wakeFd_ || !timerFd_) rc = -errno;
    }
    if (rc < 0) {
        close(std::chrono::milliseconds(0));
        return rc;
    }
    clientNumber_ = snd_seq_client_id(seq_);
    return 0;
}

std::string AlsaSeqMidiPort::cutName(const std::string& name) const {
    return truncateUtf8(name, kNameLimit);
}

int AlsaSeqMidiPort::createPort(const std::string& name, int number, unsigned capabilities,
                                std::string& held) {
    snd_seq_port_info_t* info = nullptr;
    snd_seq_port_info_alloca(&info);
    snd_seq_port_info_set_name(info, cutName(name).c_str());
    snd_seq_port_info_set_capability(info, capabilities);
    snd_seq_port_info_set_type(info,
                               SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    snd_seq_port_info_set_midi_channels(info, 16);
    snd_seq_port_info_set_port(info, number);
    snd_seq_port_info_set_port_specified(info, 1);
    if (int rc = snd_seq_create_port(seq_, info); rc < 0) return rc;
    // The name as the sequencer keeps it: its own ("port-0") for an empty one.
    held = cutName(name);
    if (snd_seq_get_port_info(seq_, number, info) >= 0) held = snd_seq_port_info_get_name(info);
    return 0;
}

int AlsaSeqMidiPort::createSource(const std::string& name) {
    if (!seq_ || sourceMade_) return -EINVAL;
    if (int rc = createPort(name, kSourcePort, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                            sourceName_);
        rc != 0)
        return rc;
    sourceMade_ = true;
    readersFile_ = SeqReadersFile::of(sourceName_);
    for (const SeqReaders& kept : readersFile_.read())
        if (kept.sourceClient == clientNumber_ && kept.sourceName == sourceName_)
            reconnectReaders(seq_, kSourcePort, kept.readers);
    realtimeState_.store(realtime_ ? Realtime::Asking : Realtime::NotAsked);
    sender_ = std::thread([this] { runSender(); });
    return 0;
}

int AlsaSeqMidiPort::createDestination(const std::string& name) {
    if (!seq_) return -EINVAL;
    return createPort(name, kDestinationPort, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                      destinationName_);
}

int AlsaSeqMidiPort::setSourceUniqueID(int32_t) { return kUnknownProperty; }

int AlsaSeqMidiPort::setDestinationUniqueID(int32_t) { return kUnknownProperty; }

int AlsaSeqMidiPort::send(std::span<const uint8_t> bytes, uint64_t hostTimeNs) {
    if (!sourceMade_ || gone_.load(std::memory_order_acquire)) return -1;
    if (!isWholeMidiMessage(bytes)) return kInvalidMessage;
    Event event;
    event.hostTimeNs = hostTimeNs;
    event.sequence = pushed_;
    event.size = uint8_t(bytes.size());
    std::copy(bytes.begin(), bytes.end(), event.bytes);
    if (!reserve_.admits(bytes, pushed_ - emitted_.load(std::memory_order_acquire), kQueued))
        return -2;
    if (!queue_.push(event)) return -2;
    ++pushed_;
    reserve_.queued(bytes);
    wake();
    return 0;
}

void AlsaSeqMidiPort::wake() {
    const uint64_t one = 1;
    [[maybe_unused]] auto ignored = ::write(wakeFd_.get(), &one, sizeof one);
}

int AlsaSeqMidiPort::realtimePriority() const {
    const auto deadline = std::chrono::steady_clock::now() + kRealtimeAnswerBound;
    while (realtimeState_.load() == Realtime::Asking && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return realtimeState_.load() == Realtime::Granted ? kSenderPriority : -1;
}

void AlsaSeqMidiPort::runSender() {
    nameCurrentThread(kSenderThreadName);
    RealtimeWatch watch(kSenderLowered);
    if (realtime_) {
        const RealtimeOutcome outcome = watch.raise(kSenderPriority, *realtime_);
        if (!outcome.granted)
            std::fprintf(stderr,
                         "NorvMIDIHelper: the MIDI sender runs without real-time priority (%s), "
                         "so its timing may slip on a busy machine. Add the user to the audio "
                         "group or run RealtimeKit.\n",
                         outcome.refusal.c_str());
        realtimeState_.store(outcome.granted ? Realtime::Granted : Realtime::Refused);
    }
    TimedQueue<Event> waiting(kQueued);
    pollfd fds[3] = {{wakeFd_.get(), POLLIN, 0}, {timerFd_.get(), POLLIN, 0}, {-1, POLLIN, 0}};
    snd_seq_poll_descriptors(seq_, &fds[2], 1, POLLIN);
    uint64_t armedNs = 0;
    bool inputLeft = false;
    while (true) {
        uint64_t ignored = 0;
        // Cleared before the queue is read: a message queued after this wakes the next poll.
        [[maybe_unused]] auto cleared = ::read(wakeFd_.get(), &ignored, sizeof ignored);
        [[maybe_unused]] auto expired = ::read(timerFd_.get(), &ignored, sizeof ignored);
        const bool stopping = stopping_.load(std::memory_order_acquire);
        Event event;
        while (waiting.size() < kQueued && queue_.pop(event)) waiting.push(event);
        // Stopping lets what was queued go out at once: the note-offs of a closing helper. Once
        // the sequencer is gone, what was queued goes nowhere.
        const uint64_t now = monotonicNs();
        while (!waiting.empty() && (stopping || gone_.load(std::memory_order_relaxed) ||
                                    waiting.front().hostTimeNs <= now)) {
            if (!gone_.load(std::memory_order_relaxed)) emit(waiting.front());
            waiting.pop();
            emitted_.fetch_add(1, std::memory_order_release);
        }
        if (stopping) break;
        const uint64_t next = waiting.empty() ? 0 : waiting.front().hostTimeNs;
        if (next != armedNs) {
            itimerspec when{};
            when.it_value.tv_sec = time_t(next / 1'000'000'000ull);
            when.it_value.tv_nsec = long(next % 1'000'000'000ull);
            ::timerfd_settime(timerFd_.get(), TFD_TIMER_ABSTIME, &when, nullptr);
            armedNs = next;
        }
        // A descriptor in error would answer every poll at once: it is left out from then on.
        if (gone_.load(std::memory_order_relaxed)) {
            fds[2].fd = -1;
            inputLeft = false;
        }
        if (::poll(fds, 3, inputLeft ? 0 : -1) < 0 && errno != EINTR) break;
        if (fds[2].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            lose(fds[2].revents & POLLHUP ? "it hung up" : "its descriptor is in error");
            continue;
        }
        if ((fds[2].revents & POLLIN) || inputLeft) inputLeft = readInput();
        // A message now due fires the timer again, so it is armed afresh next time round.
        if (fds[1].revents & POLLIN) armedNs = 0;
    }
}

void AlsaSeqMidiPort::emit(const Event& event) {
    const int rc = write(event);
    // A reader's full input refused it. A reader's event filter, or a client that takes no input,
    // only declines it: not a loss. The sequencer answers the first error among the readers, so a
    // refusal after a reader that declined goes uncounted.
    if (rc == -EAGAIN || rc == -ENOMEM)
        lost_.fetch_add(1, std::memory_order_relaxed);
    else if (rc == -ENODEV || rc == -EBADFD || rc == -EBADF || rc == -ENOTCONN || rc == -ENXIO ||
             rc == -EIO || rc == -EPIPE || rc == -ESHUTDOWN)
        lose(std::strerror(-rc));
}

void AlsaSeqMidiPort::lose(const char* why) {
    if (gone_.exchange(true, std::memory_order_acq_rel)) return;
    std::fprintf(stderr,
                 "NorvMIDIHelper: the ALSA sequencer went away (%s): MIDI is no longer sent and "
                 "\"send\" answers with an error. Start the helper again once the sequencer is "
                 "back.\n",
                 why);
}

int AlsaSeqMidiPort::write(const Event& queued) {
    snd_seq_event_t event;
    if (!encode(senderEncoder_, std::span<const uint8_t>(queued.bytes, queued.size), event))
        return -EINVAL;
    snd_seq_ev_set_source(&event, kSourcePort);
    snd_seq_ev_set_subs(&event);
    snd_seq_ev_set_direct(&event);
    // Never the buffered output: it keeps a refused event and resends it to every reader.
    return std::min(snd_seq_event_output_direct(seq_, &event), 0);
}

bool AlsaSeqMidiPort::readInput() {
    // A bounded share: a writer that floods the destination never holds up what is due to go out.
    for (int i = 0; i < kReadsPerWake; ++i) {
        snd_seq_event_t* event = nullptr;
        const int rc = snd_seq_event_input(seq_, &event);
        if (rc == -ENOSPC) continue;  // our input overflowed and was cleared: read on
        if (rc < 0 || !event) return false;
        if (event->dest.port == kDestinationPort && isMidiEvent(*event))
            receivedPackets_.fetch_add(1, std::memory_order_relaxed);
    }
    // What alsa-lib has read ahead into its buffer wakes no poll.
    return snd_seq_event_input_pending(seq_, 0) > 0;
}

void AlsaSeqMidiPort::close(std::chrono::milliseconds drainBound) {
    if (sender_.joinable()) {
        const auto deadline = std::chrono::steady_clock::now() + drainBound;
        // Messages due within the bound go out at their time; the rest go out now, in order.
        while (emitted_.load() < pushed_ && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stopping_.store(true, std::memory_order_release);
        wake();
        sender_.join();
    }
    // Only this address's readers change: another helper of the same name keeps its own.
    if (sourceMade_ && readersFile_)
        readersFile_.update({clientNumber_, sourceName_, currentReaders(seq_, kSourcePort)});
    readersFile_ = SeqReadersFile();
    sourceMade_ = false;
    if (senderEncoder_) snd_midi_event_free(senderEncoder_);
    senderEncoder_ = nullptr;
    if (seq_) {
        // A sequencer that went away fails the close too; that it went was said already.
        if (gone_.load()) snd_lib_error_set_handler(&quiet);
        snd_seq_close(seq_);
        snd_lib_error_set_handler(nullptr);
    }
    seq_ = nullptr;
    gone_.store(false);
    clientNumber_ = -1;
    wakeFd_.reset();
    timerFd_.reset();
}

}  // namespace norv
