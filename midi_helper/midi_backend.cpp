/*
 * Picks the MIDI backend from an environment setting and sends endpoint calls to it.
 * chooseMidiBackend turns the setting into a choice plus an optional warning. SelectedMidiPort
 * opens the chosen server in openClient, falling back from the sequencer to JACK, and forwards
 * every later call through active_ to the one that opened. reached_ is atomic so that serverName
 * can be read from another thread while openClient is still trying a server.
 */
#include "midi_helper/midi_backend.h"

#include <algorithm>
#include <cstring>

namespace norv {
namespace {

std::string describe(int status) {
    // Negative statuses are read as negated errno values: -13 is described by strerror(13), while
    // 5 becomes "status 5".
    return status < 0 ? std::strerror(-status) : "status " + std::to_string(status);
}

}  // namespace

MidiBackendChoice chooseMidiBackend(const char* setting) {
    MidiBackendChoice choice;
    // Null, empty and "alsa" all keep the default sequencer with no warning.
    if (!setting || !*setting || std::strcmp(setting, "alsa") == 0) return choice;
    if (std::strcmp(setting, "jack") == 0) {
        choice.backend = MidiBackend::Jack;
        return choice;
    }
    // Shown in "ready": the value cut short, anything but printable ASCII as '?'.
    std::string shown(setting, std::min<size_t>(std::strlen(setting), 32));
    for (char& c : shown)
        if (c < 0x20 || c > 0x7E) c = '?';
    choice.warning = std::string(kMidiBackendVariable) + "=" + shown +
                     " names no MIDI backend (alsa or jack): the ALSA sequencer is used";
    return choice;
}

SelectedMidiPort::SelectedMidiPort(MidiBackendChoice choice, MidiPort& sequencer, MidiPort& jack,
                                   std::FILE* messages)
    : choice_(std::move(choice)),
      sequencer_(sequencer),
      jack_(jack),
      active_(choice_.backend == MidiBackend::Jack ? &jack : &sequencer),
      messages_(messages) {}

int SelectedMidiPort::openClient(const std::string& clientName) {
    // Warnings are rebuilt on each call, so a repeated openClient does not pile them up.
    warnings_.clear();
    if (!choice_.warning.empty()) warnings_.push_back(choice_.warning);
    if (choice_.backend == MidiBackend::Jack) {
        reached_.store(&jack_);
        const int status = jack_.openClient(clientName);
        if (status != 0) std::fputs(jack_.openFailureHint().c_str(), messages_);
        return status;
    }
    // reached_ is set before each attempt, so a notice about a start that is held up names the
    // server being tried at that moment.
    reached_.store(&sequencer_);
    const int status = sequencer_.openClient(clientName);
    if (status == 0) return 0;
    reached_.store(&jack_);
    // The sequencer's status is kept, and it is what is returned when JACK does not answer either.
    if (jack_.openClient(clientName) == 0) {
        active_ = &jack_;
        warnings_.push_back("the ALSA sequencer did not open (" + describe(status) +
                            "): the MIDI endpoints are on JACK, where programs under Wine "
                            "(Ableton Live) do not see them");
        return 0;
    }
    std::fprintf(messages_,
                 "NorvMIDIHelper: the ALSA sequencer did not open (%s). Load it (sudo modprobe "
                 "snd-seq) so that /dev/snd/seq exists and the user may read and write it, or "
                 "start a JACK server for the helper to use instead.\n",
                 describe(status).c_str());
    std::fputs(jack_.openFailureHint().c_str(), messages_);
    return status;
}

std::string SelectedMidiPort::serverName() const {
    const MidiPort* reached = reached_.load();
    return reached ? reached->serverName() : std::string();
}

}  // namespace norv
