#include "midi_helper/jack_midi_port.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include <jack/jack.h>
#include <jack/metadata.h>
#include <jack/midiport.h>
#include <jack/thread.h>

#include "midi_helper/helper_config.h"
#include "midi_helper/midi_message.h"

namespace norv {
namespace {

uint64_t monotonicUs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000ull + uint64_t(ts.tv_nsec) / 1000;
}

constexpr const char* kNoServerHint =
    "NorvMIDIHelper: no JACK server is running, and the helper never starts one. Start JACK first\n"
    "(for example: jackd -d alsa), or run PipeWire with its JACK library (Debian: the "
    "pipewire-jack\n"
    "package; or start the helper through pw-jack). Then start the helper again.\n";

// While set, libjack's messages on this thread are kept there instead (see `openClient`).
thread_local std::string* heldMessages = nullptr;

// Set once the server went, which the helper says itself: libjack's complaints about it (a socket
// that no longer reads, calls to a server not running) say nothing more.
std::atomic<bool> serverLeft{false};

// jackd's libjack says so first when its socket to the server fails other than by a time-out (the
// server ended, or was killed), then drops the client: the helper's own line says it.
bool saysConnectionLost(const char* message) {
    return std::strncmp(message, "Cannot read socket", 18) == 0 ||
           std::strncmp(message, "Cannot write socket", 19) == 0;
}

// libjack's own messages go to standard error: standard output carries only JSON lines.
void toStandardError(const char* message) {
    if (heldMessages) {
        heldMessages->append(message).push_back('\n');
        return;
    }
    if (serverLeft.load(std::memory_order_relaxed)) return;
    if (saysConnectionLost(message)) {
        serverLeft.store(true, std::memory_order_relaxed);
        return;
    }
    std::fprintf(stderr, "%s\n", message);
}

const char* setVariable(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// The server the library connects to: JACK_DEFAULT_SERVER, or each library's default. PipeWire's
// connects to PIPEWIRE_REMOTE whatever name it is given, and takes "default" for its own.
std::string describeServer(bool pipewire) {
    const char* name = setVariable("JACK_DEFAULT_SERVER");
    if (pipewire && setVariable("PIPEWIRE_REMOTE"))
        name = setVariable("PIPEWIRE_REMOTE");
    else if (pipewire && name && std::strcmp(name, "default") == 0)
        name = nullptr;
    const std::string shown = name ? truncateUtf8(name, 64) : pipewire ? "pipewire-0" : "default";
    return (pipewire ? "PipeWire's JACK server \"" : "the JACK server \"") + shown + "\"";
}

}  // namespace

bool JackMidiPort::preferLowLatency() {
    if (std::getenv("PIPEWIRE_LATENCY") || std::getenv("PIPEWIRE_QUANTUM")) return false;
    const std::string wanted = std::to_string(kWantedFrames) + "/" + std::to_string(kWantedRate);
    return ::setenv("PIPEWIRE_LATENCY", wanted.c_str(), 0) == 0;
}

JackMidiPort::JackMidiPort()
    : pipewire_(std::strstr(jack_get_version_string(), "PipeWire") != nullptr),
      server_(describeServer(pipewire_)),
      goneBefore_("NorvMIDIHelper: " + server_ + " went away or dropped the helper"),
      goneAfter_(": MIDI is no longer sent and \"send\" answers with an error. Start the helper "
                 "again once the server is back.\n") {
    jack_set_error_function(&toStandardError);
    jack_set_info_function(&toStandardError);
}

JackMidiPort::~JackMidiPort() { close(std::chrono::milliseconds(0)); }

int JackMidiPort::openClient(const std::string& clientName) {
    jack_status_t status{};
    // jackd's libjack reads JACK_DEFAULT_SERVER itself, PipeWire's only takes a name it is given.
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    // What libjack says about a server it cannot reach goes with the hint, which the caller puts
    // after its own messages (those of the default backend first); said at once when it opens.
    openHint_.clear();
    heldMessages = &openHint_;
    client_ = server && *server
                  ? jack_client_open(clientName.c_str(),
                                     jack_options_t(JackNoStartServer | JackServerName), &status,
                                     server)
                  : jack_client_open(clientName.c_str(), JackNoStartServer, &status);
    heldMessages = nullptr;
    if (!client_) {
        // Standard output carries the error line the parent reads; the person at the terminal
        // gets what to do.
        if (status & JackServerFailed) openHint_ += kNoServerHint;
        return status != 0 ? int(status) : -1;
    }
    std::fputs(openHint_.c_str(), stderr);
    openHint_.clear();
    gate_->port.store(this);
    jack_set_process_callback(client_, &JackMidiPort::processCallback, gate_.get());
    // jackd calls the first alone, with its reason; PipeWire's libjack (0.3) only the second.
    jack_on_info_shutdown(
        client_,
        [](jack_status_t, const char* reason, void* gate) { shutdownCallback(reason, gate); },
        gate_.get());
    jack_on_shutdown(
        client_, [](void* gate) { shutdownCallback(nullptr, gate); }, gate_.get());
    return 0;
}

std::string JackMidiPort::cutName(const std::string& name, size_t room) const {
    std::string s = name;
    std::replace(s.begin(), s.end(), ':', '-');  // a colon separates client and port in full names
    // jackd keeps 256 bytes of a full name ("client:port") and cuts a longer one itself, wherever
    // that falls; libjack refuses one that leaves no room within jack_port_name_size.
    const size_t full = std::min<size_t>(kHeldFullName, size_t(jack_port_name_size()) - 2);
    const size_t clientLength = client_ ? std::strlen(jack_get_client_name(client_)) : 0;
    const size_t limit = full > clientLength + 1 + room ? full - clientLength - 1 - room : 0;
    return truncateUtf8(s, limit);
}

std::string JackMidiPort::shortName(const std::string& name, size_t room) const {
    std::string s = cutName(name, room);
    return trimmed(s).empty() ? "port" : s;
}

int JackMidiPort::createSource(const std::string& name) {
    if (!client_) return -1;
    sourceShortName_ = shortName(name);
    source_ = jack_port_register(client_, sourceShortName_.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                 JackPortIsOutput, 0);
    if (!source_) return -1;
    gate_->source.store(source_);
    setPrettyName(source_, name);
    if (int rc = jack_activate(client_); rc != 0) return rc;
    active_ = true;
    return 0;
}

int JackMidiPort::createDestination(const std::string& name) {
    if (!client_) return -1;
    // Short names are unique within a client. Cut first, so that what tells the two apart is
    // never cut off: " in" after the name cut shorter. Should that be the source's name still (its
    // own cut fell just after an " in"), the shorter cut alone differs from it.
    std::string portName = shortName(name);
    if (portName == sourceShortName_) portName = shortName(name, 3) + " in";
    if (portName == sourceShortName_) portName = shortName(name, 3);
    jack_port_t* port =
        jack_port_register(client_, portName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (!port) return -1;
    setPrettyName(port, name);
    destination_.store(port);
    return 0;
}

void JackMidiPort::setPrettyName(jack_port_t* port, const std::string& name) {
    // What the port is called: its own short name for a name blank once cut ("port").
    const std::string pretty = trimmed(cutName(name)).empty() ? jack_port_short_name(port) : name;
    jack_set_property(client_, jack_port_uuid(port), JACK_METADATA_PRETTY_NAME, pretty.c_str(),
                      "text/plain");
}

int JackMidiPort::setUniqueID(jack_port_t* port, int32_t uniqueID) {
    if (!client_ || !port) return -1;
    std::string value = std::to_string(uniqueID);
    return jack_set_property(client_, jack_port_uuid(port), kUniqueIDKey, value.c_str(),
                             "http://www.w3.org/2001/XMLSchema#int");
}

int JackMidiPort::setSourceUniqueID(int32_t uniqueID) { return setUniqueID(source_, uniqueID); }

int JackMidiPort::setDestinationUniqueID(int32_t uniqueID) {
    return setUniqueID(destination_.load(), uniqueID);
}

int JackMidiPort::send(std::span<const uint8_t> bytes, uint64_t hostTimeNs) {
    if (!active_ || serverGone_.load()) return -1;
    // JACK carries one message per event, and its readers rely on it.
    if (!isWholeMidiMessage(bytes)) return kInvalidMessage;
    Event event;
    event.hostTimeNs = hostTimeNs;
    event.sequence = pushed_;
    event.size = uint8_t(bytes.size());
    std::copy(bytes.begin(), bytes.end(), event.bytes);
    if (!reserve_.admits(bytes, queue_.size(), kQueued)) return -2;
    if (!queue_.push(event)) return -2;  // the process thread is not keeping up
    ++pushed_;
    reserve_.queued(bytes);
    return 0;
}

// The gate is counted as entered before its port is read, and `close` clears the port before it
// waits (bounded) for the count to fall to 0: no callback uses the port once it returns.
int JackMidiPort::processCallback(uint32_t frames, void* gate) {
    Gate& through = *static_cast<Gate*>(gate);
    through.inside.fetch_add(1);
    int status = 0;
    if (JackMidiPort* port = through.port.load())
        status = port->process(frames);
    else if (jack_port_t* source = through.source.load())
        jack_midi_clear_buffer(jack_port_get_buffer(source, frames));
    through.inside.fetch_sub(1);
    return status;
}

void JackMidiPort::shutdownCallback(const char* reason, void* gate) {
    Gate& through = *static_cast<Gate*>(gate);
    through.inside.fetch_add(1);
    if (JackMidiPort* port = through.port.load()) port->sayServerGone(reason);
    through.inside.fetch_sub(1);
}

// Runs on a libjack thread, as a signal handler would: one write of a line laid out here, no
// allocation, no lock, no stdio.
void JackMidiPort::sayServerGone(const char* reason) {
    if (serverGone_.exchange(true)) return;
    serverLeft.store(true, std::memory_order_relaxed);
    char line[1024];
    size_t length = 0;
    const auto put = [&](const char* text, size_t room) {
        for (; *text && length < sizeof line - room; ++text) line[length++] = *text;
    };
    put(goneBefore_.c_str(), goneAfter_.size());
    if (reason && *reason) {
        put(" (", goneAfter_.size());
        put(reason, goneAfter_.size() + 1);
        put(")", goneAfter_.size());
    }
    put(goneAfter_.c_str(), 0);
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line, length);
}

// Runs on JACK's process thread: no allocation, no lock.
int JackMidiPort::process(uint32_t frames) {
    // The thread's scheduling as the kernel has it: PipeWire's libjack does not report real time
    // through jack_is_realtime as jackd does.
    if (cycles_.load(std::memory_order_relaxed) == 0) {
        int policy = 0;
        sched_param param{};
        if (::pthread_getschedparam(::pthread_self(), &policy, &param) == 0) {
            processPriority_.store(param.sched_priority, std::memory_order_relaxed);
            processPolicy_.store(policy & ~SCHED_RESET_ON_FORK, std::memory_order_relaxed);
        }
    }
    cycleFrames_.store(frames, std::memory_order_relaxed);
    cycleRate_.store(jack_get_sample_rate(client_), std::memory_order_relaxed);
    if (jack_port_t* destination = destination_.load(std::memory_order_acquire)) {
        void* in = jack_port_get_buffer(destination, frames);
        receivedPackets_.fetch_add(int64_t(jack_midi_get_event_count(in)),
                                   std::memory_order_relaxed);
    }
    void* out = jack_port_get_buffer(source_, frames);
    jack_midi_clear_buffer(out);

    jack_nframes_t currentFrames = 0;
    jack_time_t currentUs = 0, nextUs = 0;
    float periodUs = 0;
    if (jack_get_cycle_times(client_, &currentFrames, &currentUs, &nextUs, &periodUs) != 0 ||
        nextUs <= currentUs) {
        currentUs = jack_get_time();
        nextUs = currentUs + 1;
    }
    // Host time (CLOCK_MONOTONIC) to JACK's microsecond clock.
    const uint64_t hostNowUs = monotonicUs();
    const int64_t toJack = int64_t(jack_get_time()) - int64_t(hostNowUs);

    Event event;
    while (holdingCount_ < kHolding && queue_.pop(event)) holding_[holdingCount_++] = event;

    // Messages due before the next cycle go on a frame of this one; later ones wait.
    size_t dueCount = 0, kept = 0;
    int64_t earliestUs = INT64_MAX;
    for (size_t i = 0; i < holdingCount_; ++i) {
        const Event e = holding_[i];
        const int64_t jackUs = int64_t(e.hostTimeNs / 1000) + toJack;
        // Later than this cycle and not yet due: wait. A message already due goes out now even
        // when the cycle runs behind the clock (a late or lagging cycle).
        if (jackUs >= int64_t(nextUs) && e.hostTimeNs / 1000 > hostNowUs) {
            holding_[kept++] = e;
            continue;
        }
        earliestUs = std::min(earliestUs, jackUs);
        due_[dueCount] = e;
        dueOffsetsUs_[dueCount] = jackUs;
        dueOrder_[dueCount] = uint16_t(dueCount);
        ++dueCount;
    }
    holdingCount_ = kept;
    for (size_t i = 0; i < dueCount; ++i) dueOffsetsUs_[i] -= earliestUs;

    // Messages keep their spacing among each other: the earliest goes on its own frame when the
    // whole batch fits from there, else as late as lets it fit (frame 0 for one already due), and
    // the others follow at their distance from it (a retrigger's gap survives), never past the end.
    // Spacing is audio time: microseconds become frames at the sample rate.
    if (dueCount > 0) {
        const int64_t rate = int64_t(jack_get_sample_rate(client_));
        const int64_t cycleUs = int64_t(nextUs - currentUs);
        const int64_t lastFrame = std::max<int64_t>(int64_t(frames) - 1, 0);
        int64_t span = 0;
        for (size_t i = 0; i < dueCount; ++i)
            span = std::max(span, dueOffsetsUs_[i] * rate / 1'000'000);
        const int64_t natural = (earliestUs - int64_t(currentUs)) * int64_t(frames) / cycleUs;
        const int64_t start =
            std::clamp<int64_t>(natural, 0, std::max<int64_t>(lastFrame - span, 0));
        for (size_t i = 0; i < dueCount; ++i)
            dueFrames_[i] =
                uint32_t(std::min(start + dueOffsetsUs_[i] * rate / 1'000'000, lastFrame));
    }

    // JACK wants events in frame order; equal frames keep the order they were sent in.
    std::sort(dueOrder_.begin(), dueOrder_.begin() + dueCount, [this](uint16_t a, uint16_t b) {
        return dueFrames_[a] != dueFrames_[b] ? dueFrames_[a] < dueFrames_[b]
                                              : due_[a].sequence < due_[b].sequence;
    });
    // A message the buffer refuses, and every one after it, waits for the next cycle in the same
    // order: nothing is dropped here, so a note-off never goes missing behind a full cycle.
    size_t written = 0;
    while (written < dueCount && written < kPerCycle) {
        const uint16_t index = dueOrder_[written];
        const Event& e = due_[index];
        if (jack_midi_event_write(out, dueFrames_[index], e.bytes, e.size) != 0) break;
        ++written;
    }
    for (size_t i = written; i < dueCount; ++i) holding_[holdingCount_++] = due_[dueOrder_[i]];
    const uint64_t cycle = cycles_.load(std::memory_order_relaxed) + 1;
    if (written > 0) lastWriteCycle_.store(cycle, std::memory_order_relaxed);
    emitted_.fetch_add(written, std::memory_order_release);  // publishes lastWriteCycle_ too
    cycles_.store(cycle, std::memory_order_release);
    return 0;
}

bool JackMidiPort::awaitCycles(uint64_t cycles) const {
    const auto deadline = std::chrono::steady_clock::now() + kFirstCyclesBound;
    while (cycles_.load(std::memory_order_acquire) < cycles) {
        if (!active_ || serverGone_.load() || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int JackMidiPort::realtimePriority() const {
    if (!client_) return -1;
    // Only a server that runs its process threads real-time has a priority to stay below. The
    // process thread's own scheduling tells first: PipeWire's libjack does not report real time
    // through jack_is_realtime. A real-time jackd whose thread here was refused real time still
    // counts, so that the loop asks too and says why it may not.
    if (awaitCycles(1)) {
        const int policy = processPolicy_.load(std::memory_order_relaxed);
        const int priority = processPriority_.load(std::memory_order_relaxed);
        if ((policy == SCHED_FIFO || policy == SCHED_RR) && priority > 0) return priority;
    }
    if (jack_is_realtime(client_) != 1) return -1;
    const int priority = jack_client_real_time_priority(client_);
    return priority > 0 ? priority : -1;
}

std::string JackMidiPort::serverWarning() const {
    // A few cycles first: PipeWire moves the graph to the cycle the node asked for after it joined.
    if (!client_ || !awaitCycles(cycles_.load() + 8)) return {};
    const uint64_t frames = cycleFrames_.load(std::memory_order_relaxed);
    const uint64_t rate = cycleRate_.load(std::memory_order_relaxed);
    if (rate == 0 || frames * kWantedRate <= uint64_t(kWantedFrames) * rate) return {};
    const uint64_t tenthsMs = (frames * 10'000 + rate / 2) / rate;
    return "the MIDI server runs cycles of " + std::to_string(frames) + " frames at " +
           std::to_string(rate) + " Hz (" + std::to_string(tenthsMs / 10) + "." +
           std::to_string(tenthsMs % 10) + " ms): every message waits up to one cycle; " +
           "PIPEWIRE_LATENCY=" + std::to_string(kWantedFrames) + "/" + std::to_string(kWantedRate) +
           " or PIPEWIRE_QUANTUM (PipeWire), or jackd -p " + std::to_string(kWantedFrames) +
           ", chooses a shorter one";
}

std::optional<std::string> JackMidiPort::heldSourceName() const {
    return source_ ? std::optional<std::string>(jack_port_short_name(source_)) : std::nullopt;
}

std::optional<std::string> JackMidiPort::heldDestinationName() const {
    jack_port_t* port = destination_.load();
    return port ? std::optional<std::string>(jack_port_short_name(port)) : std::nullopt;
}

std::string JackMidiPort::sourcePortName() const {
    return source_ ? jack_port_name(source_) : std::string();
}

std::string JackMidiPort::destinationPortName() const {
    jack_port_t* port = destination_.load();
    return port ? jack_port_name(port) : std::string();
}

void JackMidiPort::close(std::chrono::milliseconds drainBound) {
    if (!client_) return;
    // A message written into a cycle reaches the readers only as that cycle goes on through the
    // graph, after this client's callback: deactivated before, the port takes it away unread, and
    // on PipeWire a reader even a fraction of a cycle late then never sees that it missed anything.
    // So the port stays until two more cycles have run after the last one that wrote (PipeWire may
    // call a client twice in one cycle).
    const auto carried = [this] {
        if (emitted_.load(std::memory_order_acquire) < pushed_) return false;
        const uint64_t lastWrite = lastWriteCycle_.load(std::memory_order_relaxed);
        return lastWrite == 0 || cycles_.load(std::memory_order_acquire) >= lastWrite + 2;
    };
    auto deadline = std::chrono::steady_clock::now() + drainBound;
    while (active_ && !serverGone_.load() && !carried() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // PipeWire's libjack is never closed: its jack_deactivate, jack_port_unregister and
    // jack_client_close use the proxies of the client's node, which its own thread frees when the
    // node is removed, and a removal that comes while they run crashes them (a logout or a
    // PipeWire restart ending the helper and its node together, a patchbay removing the node).
    // Nothing outside libjack can tell when that comes. So the client is left open and the
    // process's end closes its connection, as it is once the server went (on jackd too: it is
    // gone). The gate is shut first, so that libjack's callbacks no longer reach this object.
    if (serverGone_.load() || pipewire_) {
        gate_->port.store(nullptr);
        const auto until = std::chrono::steady_clock::now() + kFirstCyclesBound;
        while (gate_->inside.load() != 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        (void)gate_.release();  // the open client's callbacks keep it
        gate_ = std::make_unique<Gate>();
    } else {
        if (active_) jack_deactivate(client_);
        if (jack_port_t* port = destination_.load()) jack_port_unregister(client_, port);
        if (source_) jack_port_unregister(client_, source_);
        jack_client_close(client_);
    }
    active_ = false;
    client_ = nullptr;
    source_ = nullptr;
    destination_.store(nullptr);
}

}  // namespace norv
