/*
 * Records the MIDI events that reach one JACK input port, for tests that check what a sender
 * delivered. The constructor opens and activates the client on the named server, and from then on
 * `process` runs on JACK's thread: it copies each event into a lock-free ring with its monotonic
 * time and cycle frame, and counts cycles and skipped stretches in the atomics of `Shared`. The
 * test thread calls `connectFrom` before traffic starts, then `drain` to move the ring into
 * `events_`, and reads the counters whenever it likes. The destructor deactivates the client
 * before freeing the ring and `Shared`, so no callback runs on freed memory.
 */
#include "support/midi_helper/midi_capture.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <thread>

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

namespace norv::test {

// State shared by the process thread (sole writer) and the test thread. A gap's entry is written
// before `gapCount` is stored with release, so `gaps()`, which loads it with acquire, only copies
// entries that are filled in.
struct MidiCapture::Shared {
    static constexpr size_t kGaps = 4096;

    std::atomic<uint64_t> cycles{0};
    std::atomic<uint64_t> overflowed{0};
    std::atomic<uint64_t> xruns{0};
    std::atomic<uint64_t> skipped{0};
    std::array<Gap, kGaps> gaps{};
    std::atomic<size_t> gapCount{0};
    std::atomic<bool> gapsOverflowed{false};
    // The process thread's own.
    jack_nframes_t lastFrame = 0;
    jack_nframes_t lastFrames = 0;
    // The capture's own frame count from its first cycle, so it keeps counting evenly when JACK's
    // 32-bit frame counter wraps.
    uint64_t position = 0;
};

namespace {

// After a cycle that ran without the capture, PipeWire may take this many more to bring the graph
// back in step, and what a client upstream writes in them can be lost although the capture's clock
// runs on evenly (seen after the whole graph stalled, as a virtual machine's pause does).
constexpr uint64_t kSettleCycles = 2;

uint64_t monotonicUs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // For example, 2 s and 500,000,000 ns give 2,500,000 µs.
    return uint64_t(ts.tv_sec) * 1'000'000ull + uint64_t(ts.tv_nsec) / 1000;
}

} // namespace

MidiCapture::MidiCapture(const std::string& server, std::chrono::microseconds lateness)
    : lateness_(lateness), shared_(new Shared)
{
    ring_ = jack_ringbuffer_create(sizeof(Event) * (1u << 18));
    jack_status_t status{};
    // With JackNoStartServer the open fails rather than starting a server, and `client_` stays
    // null so `ok()` is false. The ring is still freed by the destructor.
    client_ = jack_client_open("norv-capture", jack_options_t(JackNoStartServer | JackServerName), &status, server.c_str());
    if (!client_)
        return;
    input_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    // Both callbacks receive `this`, so the object must outlive the active client.
    jack_set_process_callback(client_, &MidiCapture::process, this);
    jack_set_xrun_callback(client_, &MidiCapture::xrun, this);
    if (!input_ || jack_activate(client_) != 0) {
        jack_client_close(client_);
        client_ = nullptr;
    }
}

MidiCapture::~MidiCapture()
{
    if (client_) {
        jack_deactivate(client_);
        jack_port_unregister(client_, input_);
        jack_client_close(client_);
    }
    jack_ringbuffer_free(ring_);
    delete shared_;
}

int MidiCapture::process(uint32_t frames, void* arg)
{
    auto* self = static_cast<MidiCapture*>(arg);
    if (self->lateness_.count() > 0)
        std::this_thread::sleep_for(self->lateness_);
    void* buffer = jack_port_get_buffer(self->input_, frames);
    jack_nframes_t startFrame = 0;
    jack_time_t startUs = 0, nextUs = 0;
    float periodUs = 0;
    // The offset between the two clocks, taken now, turns JACK times into CLOCK_MONOTONIC µs.
    const int64_t toMonotonic = int64_t(monotonicUs()) - int64_t(jack_get_time());
    // Without usable cycle times, every event of this cycle is stamped with the current time.
    if (jack_get_cycle_times(self->client_, &startFrame, &startUs, &nextUs, &periodUs) != 0 || nextUs <= startUs) {
        startUs = jack_get_time();
        nextUs = startUs;
        startFrame = jack_last_frame_time(self->client_);
    }
    // A cycle that began more than one cycle after the last one this client ran: what others wrote
    // in the cycles between never reached it, if the server ran them without it. PipeWire may also
    // call a client twice on one frame: that counts nothing.
    Shared& shared = *self->shared_;
    // The first cycle is frame 0. Unsigned subtraction stays right across a wrap of the frame
    // counter.
    const uint64_t cycleFrame = shared.lastFrames > 0 ? shared.position + (startFrame - shared.lastFrame) : 0;
    // For example, with 256-frame cycles, lastFrame 1000 and startFrame 1768, the difference is
    // 768, so (767)/256 = 2 skipped cycles are added. The gap runs from the old position to
    // cycleFrame + 512. A second call on frame 1000 gives a difference of 0 and counts nothing.
    if (shared.lastFrames > 0 && startFrame - shared.lastFrame > shared.lastFrames) {
        shared.skipped.fetch_add((startFrame - shared.lastFrame - 1) / shared.lastFrames, std::memory_order_relaxed);
        const size_t count = shared.gapCount.load(std::memory_order_relaxed);
        if (count < Shared::kGaps) {
            shared.gaps[count] = {shared.position, cycleFrame + kSettleCycles * frames};
            shared.gapCount.store(count + 1, std::memory_order_release);
        } else {
            shared.gapsOverflowed.store(true, std::memory_order_relaxed);
        }
    }
    shared.position = cycleFrame;
    shared.lastFrame = startFrame;
    shared.lastFrames = frames;
    for (uint32_t i = 0, n = jack_midi_get_event_count(buffer); i < n; ++i) {
        jack_midi_event_t event;
        // Empty events and events longer than 3 bytes, such as SysEx, are dropped without being
        // counted.
        if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0 || event.size > 3)
            continue;
        Event record;
        record.size = uint8_t(event.size);
        for (size_t b = 0; b < event.size; ++b)
            record.bytes[b] = event.buffer[b];
        // For example, startUs 1,000,000, nextUs 1,005,333 and event.time 128 of 256 frames add
        // 5333·128/256 = 2666 µs. A zero frame count is treated as 1 to avoid dividing by zero.
        record.frameUs = uint64_t(int64_t(startUs) + toMonotonic) + (nextUs - startUs) * event.time / (frames ? frames : 1);
        record.cycleFrame = cycleFrame;
        // Only whole records are written. A record that does not fit is counted in `overflowed`
        // instead.
        if (jack_ringbuffer_write_space(self->ring_) >= sizeof record)
            jack_ringbuffer_write(self->ring_, reinterpret_cast<const char*>(&record), sizeof record);
        else
            self->shared_->overflowed.fetch_add(1, std::memory_order_relaxed);
    }
    self->shared_->cycles.fetch_add(1, std::memory_order_release);
    return 0;
}

int MidiCapture::xrun(void* arg)
{
    static_cast<MidiCapture*>(arg)->shared_->xruns.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

uint64_t MidiCapture::xruns() const
{
    return shared_->xruns.load();
}

uint64_t MidiCapture::skippedCycles() const
{
    return shared_->skipped.load(std::memory_order_relaxed);
}

std::vector<MidiCapture::Gap> MidiCapture::gaps() const
{
    const bool overflowed = shared_->gapsOverflowed.load(std::memory_order_relaxed);
    const size_t count = shared_->gapCount.load(std::memory_order_acquire);
    std::vector<Gap> gaps(shared_->gaps.begin(), shared_->gaps.begin() + count);
    // An overflow happens only once `count` equals kGaps, so the vector is not empty here.
    if (overflowed)
        gaps.back().before = UINT64_MAX;
    return gaps;
}

uint64_t MidiCapture::cycles() const
{
    return shared_->cycles.load(std::memory_order_acquire);
}

bool MidiCapture::connectFrom(const std::string& sourcePort)
{
    if (!client_ || jack_connect(client_, sourcePort.c_str(), jack_port_name(input_)) != 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (jack_port_connected(input_) == 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The connection shows once the graph has switched; a cycle that began after that uses it.
    const uint64_t seen = shared_->cycles.load();
    // The first cycle seen may have begun before the graph switched, so two are awaited. The same
    // 10 s deadline bounds both waits.
    while (shared_->cycles.load() < seen + 2) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void MidiCapture::drain()
{
    Event record;
    while (jack_ringbuffer_read_space(ring_) >= sizeof record) {
        jack_ringbuffer_read(ring_, reinterpret_cast<char*>(&record), sizeof record);
        events_.push_back(record);
    }
}

uint64_t MidiCapture::overflowed() const
{
    return shared_->overflowed.load();
}

uint32_t MidiCapture::bufferFrames() const
{
    return client_ ? jack_get_buffer_size(client_) : 0;
}

uint32_t MidiCapture::sampleRate() const
{
    return client_ ? jack_get_sample_rate(client_) : 0;
}

} // namespace norv::test
