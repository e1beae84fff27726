#pragma once

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "midi_helper/midi_port.h"

namespace norv {

enum class MidiBackend { Sequencer, Jack };

// The environment variable that chooses where the endpoints go: "alsa" (the default) or "jack".
inline constexpr const char* kMidiBackendVariable = "NORV_MIDI_BACKEND";

struct MidiBackendChoice {
    MidiBackend backend = MidiBackend::Sequencer;
    // Said in "ready" when the setting names no backend.
    std::string warning;
};

// Reads the setting's value (null or empty: the default).
MidiBackendChoice chooseMidiBackend(const char* setting);

// The endpoints on the chosen backend. The sequencer falls back to JACK when it does not open and
// a JACK server answers; "ready" then says so. When neither opens the client's status is the
// sequencer's, and standard error (`messages`) says what to load, then what JACK wants started
// (with libjack's own complaints). A JACK chosen by the user has no fallback. Everything after
// `openClient` goes to the backend that opened.
class SelectedMidiPort : public MidiPort {
public:
    SelectedMidiPort(MidiBackendChoice choice, MidiPort& sequencer, MidiPort& jack,
                     std::FILE* messages = stderr);

    int openClient(const std::string& clientName) override;
    int createSource(const std::string& name) override { return active_->createSource(name); }
    int createDestination(const std::string& name) override {
        return active_->createDestination(name);
    }
    int setSourceUniqueID(int32_t uniqueID) override {
        return active_->setSourceUniqueID(uniqueID);
    }
    int setDestinationUniqueID(int32_t uniqueID) override {
        return active_->setDestinationUniqueID(uniqueID);
    }
    std::optional<std::string> heldSourceName() const override {
        return active_->heldSourceName();
    }
    std::optional<std::string> heldDestinationName() const override {
        return active_->heldDestinationName();
    }
    std::string cutName(const std::string& name) const override { return active_->cutName(name); }
    int send(std::span<const uint8_t> bytes, uint64_t hostTimeNs) override {
        return active_->send(bytes, hostTimeNs);
    }
    int64_t receivedPackets() const override { return active_->receivedPackets(); }
    int64_t lostMessages() const override { return active_->lostMessages(); }
    void close(std::chrono::milliseconds drainBound) override { active_->close(drainBound); }
    int realtimePriority() const override { return active_->realtimePriority(); }
    std::string serverWarning() const override { return active_->serverWarning(); }
    std::vector<std::string> placementWarnings() const override { return warnings_; }
    // The server `openClient` reached for last.
    std::string serverName() const override;

    // The backend the endpoints are on (the chosen one until `openClient` fell back).
    MidiBackend backend() const {
        return active_ == &jack_ ? MidiBackend::Jack : MidiBackend::Sequencer;
    }

private:
    MidiBackendChoice choice_;
    MidiPort& sequencer_;
    MidiPort& jack_;
    MidiPort* active_;
    std::atomic<const MidiPort*> reached_{nullptr};
    std::FILE* messages_;
    std::vector<std::string> warnings_;
};

}  // namespace norv
