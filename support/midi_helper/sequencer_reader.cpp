/*
 * Turns ALSA sequencer events into MIDI bytes and collects the events of one connected source on a
 * thread of its own. The constructor opens a duplex client. listInputs enumerates the readable
 * ports. open creates the client's own port, connects it from the chosen input and, unless told
 * never to read, starts a thread in run. run polls the sequencer together with a cancel pipe and
 * hands each event to take, which converts it and filters it by source under mutex_; the accessors
 * read through the same mutex. The destructor wakes and joins the thread before closing the pipe
 * and the sequencer.
 */
#include "support/midi_helper/sequencer_reader.h"

#include <alsa/asoundlib.h>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

namespace norv::test {

namespace {

// Names longer than this are cut to this many characters.
constexpr size_t kWindowsNameLength = 31;  // MAXPNAMELEN less its terminator

uint64_t monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds and nanoseconds are folded into one count: 2 s and 500 ns give 2000000500.
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

std::vector<uint8_t> channelMessage(uint8_t status, int channel, int a, int b, bool twoBytes)
{
    // The channel is masked to its low 4 bits and the data to 7 bits: status 0x90 on channel 3
    // gives 0x93.
    std::vector<uint8_t> bytes{static_cast<uint8_t>(status | (channel & 0x0f)), static_cast<uint8_t>(a & 0x7f)};
    // Program change and channel pressure carry one data byte only.
    if (twoBytes)
        bytes.push_back(static_cast<uint8_t>(b & 0x7f));
    return bytes;
}

} // namespace

std::vector<uint8_t> midiBytesOf(const void* raw)
{
    const auto* ev = static_cast<const snd_seq_event_t*>(raw);
    const auto& note = ev->data.note;
    const auto& control = ev->data.control;
    switch (ev->type) {
    case SND_SEQ_EVENT_NOTEOFF:
        return channelMessage(0x80, note.channel, note.note, note.velocity, true);
    case SND_SEQ_EVENT_NOTEON:
        return channelMessage(0x90, note.channel, note.note, note.velocity, true);
    case SND_SEQ_EVENT_KEYPRESS:
        return channelMessage(0xa0, note.channel, note.note, note.velocity, true);
    case SND_SEQ_EVENT_CONTROLLER:
        return channelMessage(0xb0, control.channel, static_cast<int>(control.param), control.value, true);
    case SND_SEQ_EVENT_PGMCHANGE:
        return channelMessage(0xc0, control.channel, control.value, 0, false);
    case SND_SEQ_EVENT_CHANPRESS:
        return channelMessage(0xd0, control.channel, control.value, 0, false);
    case SND_SEQ_EVENT_PITCHBEND: {
        // ALSA's bend is signed around 0, and MIDI's 14-bit value is centred at 0x2000. A bend of
        // 0 gives 0x2000, sent as LSB 0x00 and MSB 0x40; a bend of -8192 gives 0, sent as 0x00 and
        // 0x00.
        const int value = control.value + 0x2000;
        return channelMessage(0xe0, control.channel, value & 0x7f, value >> 7, true);
    }
    case SND_SEQ_EVENT_SONGPOS:
        // The 14-bit position is sent low 7 bits first.
        return {0xf2, static_cast<uint8_t>(control.value & 0x7f), static_cast<uint8_t>((control.value >> 7) & 0x7f)};
    case SND_SEQ_EVENT_SONGSEL:
        return {0xf3, static_cast<uint8_t>(control.value & 0x7f)};
    case SND_SEQ_EVENT_QFRAME:
        return {0xf1, static_cast<uint8_t>(control.value & 0x7f)};
    case SND_SEQ_EVENT_CLOCK:
        return {0xf8};
    case SND_SEQ_EVENT_START:
        return {0xfa};
    case SND_SEQ_EVENT_CONTINUE:
        return {0xfb};
    case SND_SEQ_EVENT_STOP:
        return {0xfc};
    case SND_SEQ_EVENT_RESET:
        return {0xff};
    case SND_SEQ_EVENT_SYSEX: {
        // A SysEx event is copied byte for byte from its external buffer, using the length ALSA
        // reports.
        const auto* data = static_cast<const uint8_t*>(ev->data.ext.ptr);
        return std::vector<uint8_t>(data, data + ev->data.ext.len);
    }
    default:
        // Any other type yields no bytes, and take discards such events.
        return {};
    }
}

SequencerReader::SequencerReader()
{
    int err = snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, 0);
    if (err < 0) {
        error_ = std::string("snd_seq_open: ") + snd_strerror(err);
        // A null seq_ marks the failure; ok() reports it, and the other methods check it before
        // using the client.
        seq_ = nullptr;
        return;
    }
    snd_seq_set_client_name(seq_, "WINE midi driver");
    client_ = snd_seq_client_id(seq_);
}

SequencerReader::~SequencerReader()
{
    if (thread_.joinable()) {
        const char stop = 'x';
        // The byte makes poll in run return on the pipe's read end. Without it, join would block
        // forever.
        [[maybe_unused]] auto n = ::write(cancel_[1], &stop, 1);  // an empty pipe takes it
        thread_.join();
    }
    // The pipe is closed only after the join, so the thread never polls a closed descriptor.
    for (int fd : cancel_)
        if (fd >= 0)
            ::close(fd);
    if (seq_) {
        if (port_ >= 0)
            snd_seq_disconnect_from(seq_, port_, source_.client, source_.port);
        snd_seq_close(seq_);
    }
}

bool SequencerReader::disconnect()
{
    // Returns true only when a port exists and the sequencer accepted the unsubscription.
    return seq_ && port_ >= 0 && snd_seq_disconnect_from(seq_, port_, source_.client, source_.port) == 0;
}

// Wine's listing: every client's ports, the ones that are not hardware ("PORT") first; an input
// is a readable port with any type.
std::vector<SequencerReader::Input> SequencerReader::listInputs()
{
    std::vector<Input> inputs;
    if (!seq_)
        return inputs;
    snd_seq_client_info_t* cinfo = nullptr;
    snd_seq_port_info_t* pinfo = nullptr;
    snd_seq_client_info_malloc(&cinfo);
    snd_seq_port_info_malloc(&pinfo);
    // There are two passes: non-hardware ports are listed first, then hardware ports.
    for (const bool hardware : {false, true}) {
        // Setting the client to -1 restarts the query from the first client.
        snd_seq_client_info_set_client(cinfo, -1);
        while (snd_seq_query_next_client(seq_, cinfo) >= 0) {
            snd_seq_port_info_set_client(pinfo, snd_seq_client_info_get_client(cinfo));
            snd_seq_port_info_set_port(pinfo, -1);
            while (snd_seq_query_next_port(seq_, pinfo) >= 0) {
                const unsigned caps = snd_seq_port_info_get_capability(pinfo);
                const unsigned type = snd_seq_port_info_get_type(pinfo);
                // A port is skipped when its hardware flag does not match the current pass, when
                // it is not readable, or when its type is zero.
                if (((type & SND_SEQ_PORT_TYPE_PORT) != 0) != hardware || !(caps & SND_SEQ_PORT_CAP_READ) || !type)
                    continue;
                const std::string client = snd_seq_client_info_get_name(cinfo);
                const std::string port = snd_seq_port_info_get_name(pinfo);
                Input input;
                input.client = snd_seq_port_info_get_client(pinfo);
                input.port = snd_seq_port_info_get_port(pinfo);
                // A client "Bridge" with a port "Keys" gives 6+4+3=13, which fits, so the name is
                // "Bridge - Keys". A total over 31 gives the port name alone, cut to 31
                // characters.
                input.name = client.size() + port.size() + 3 <= kWindowsNameLength ? client + " - " + port
                                                                                   : port.substr(0, kWindowsNameLength);
                inputs.push_back(input);
            }
        }
    }
    snd_seq_port_info_free(pinfo);
    snd_seq_client_info_free(cinfo);
    return inputs;
}

bool SequencerReader::open(const Input& input, bool neverRead)
{
    // A reader opens at most once; a second call returns false and leaves error() unchanged.
    if (!seq_ || port_ >= 0)
        return false;
    port_ = snd_seq_create_simple_port(seq_, "WINE ALSA Input",
                                       SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port_ < 0) {
        error_ = std::string("snd_seq_create_simple_port: ") + snd_strerror(port_);
        return false;
    }
    // When the connection fails, port_ stays set, so a later open also returns false.
    int err = snd_seq_connect_from(seq_, port_, input.client, input.port);
    if (err < 0) {
        error_ = std::string("snd_seq_connect_from: ") + snd_strerror(err);
        return false;
    }
    source_ = input;
    // With neverRead there is no pipe and no thread; the thread is not joinable, so the destructor
    // skips the wake-up.
    if (neverRead)
        return true;
    if (pipe2(cancel_, O_CLOEXEC) != 0) {
        error_ = "pipe2 failed";
        return false;
    }
    // The thread starts last, after source_ is set, because take compares each event against
    // source_.
    thread_ = std::thread([this] { run(); });
    return true;
}

bool SequencerReader::acceptOnly(std::initializer_list<int> eventTypes)
{
    // The loop stops at the first failure, and types added before it stay in the filter. An empty
    // list returns true.
    for (int type : eventTypes)
        if (!seq_ || snd_seq_set_client_event_filter(seq_, type) < 0)
            return false;
    return true;
}

void SequencerReader::take(const void* raw)
{
    // The arrival time is taken before the lock, so waiting for the lock does not shift it.
    const uint64_t now = monotonicNs();
    const auto* ev = static_cast<const snd_seq_event_t*>(raw);
    Event event;
    event.bytes = midiBytesOf(ev);
    if (event.bytes.empty())
        return;  // the system's notices, which Wine passes on to no one
    std::lock_guard lock(mutex_);
    // An event from any other source is only counted.
    if (ev->source.client != source_.client || ev->source.port != source_.port) {
        ++dropped_;
        return;
    }
    event.sourceClient = ev->source.client;
    event.sourcePort = ev->source.port;
    event.arrivalNs = now;
    events_.push_back(std::move(event));
}

// Wine's receiving thread: poll the sequencer and a cancel pipe, then read while input is pending.
void SequencerReader::run()
{
    // Real-time where allowed, as an audio program's MIDI input runs, so that a busy machine does
    // not starve it past its FIFO; below the helper's sender and the stand-in.
    sched_param param{};
    param.sched_priority = 5;
    // The result is ignored: without permission the thread runs at its normal priority.
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    const int count = snd_seq_poll_descriptors_count(seq_, POLLIN);
    // Slot 0 holds the cancel pipe; the remaining slots hold the sequencer's descriptors.
    std::vector<pollfd> fds(static_cast<size_t>(count) + 1);
    while (true) {
        // The descriptors are refilled on each round because poll overwrites revents.
        fds[0] = {cancel_[0], POLLIN, 0};
        snd_seq_poll_descriptors(seq_, fds.data() + 1, static_cast<unsigned>(count), POLLIN);
        // A failed or interrupted poll is simply retried.
        if (poll(fds.data(), fds.size(), -1) <= 0)
            continue;
        // Cancellation is checked before reading, so a stop request wins over pending input.
        if (fds[0].revents & POLLIN)
            return;
        int pending = 0;
        do {
            snd_seq_event_t* ev = nullptr;
            int err = snd_seq_event_input(seq_, &ev);
            // ENOSPC is counted as an overflow; any other read error is skipped.
            if (err == -ENOSPC) {
                std::lock_guard lock(mutex_);
                ++overflows_;
            } else if (err >= 0 && ev) {
                take(ev);
            }
            // Passing 0 counts only the events already buffered, so the loop drains them without
            // polling again.
            pending = snd_seq_event_input_pending(seq_, 0);
        } while (pending > 0);
    }
}

std::vector<SequencerReader::Event> SequencerReader::events() const
{
    std::lock_guard lock(mutex_);
    return events_;
}

size_t SequencerReader::count() const
{
    std::lock_guard lock(mutex_);
    return events_.size();
}

bool SequencerReader::waitFor(size_t n, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // count() is checked every 2 ms. With a zero timeout, the call returns true only if n events
    // had already arrived.
    while (count() < n) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

uint64_t SequencerReader::overflows() const
{
    std::lock_guard lock(mutex_);
    return overflows_;
}

uint64_t SequencerReader::dropped() const
{
    std::lock_guard lock(mutex_);
    return dropped_;
}

} // namespace norv::test
