// NorvMIDIHelper: virtual MIDI ports on the ALSA sequencer or JACK fed by fast MIDI from UDP, TCP
// and private sockets, driven through its command line and standard input, reporting JSON lines on
// standard output.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "midi_helper/alsa_seq_midi_port.h"
#include "midi_helper/helper_app.h"
#include "midi_helper/helper_config.h"
#include "midi_helper/helper_stop.h"
#include "midi_helper/helper_usage.h"
#include "midi_helper/jack_midi_port.h"
#include "midi_helper/json_output.h"
#include "midi_helper/line_reader.h"
#include "midi_helper/midi_backend.h"
#include "midi_helper/realtime_access.h"
#include "midi_helper/thread_name.h"

namespace {

constexpr std::chrono::milliseconds kFinalFlushBound{2000};

// Writes what is waiting within a bound; a reader that stopped reading cannot hold the exit.
// With work left running on an abandoned loop, nothing may be destroyed under it either. A helper
// stopped by a signal then ends by it.
[[noreturn]] void finish(norv::JsonOutput& output, int status, bool leftWorkRunning, int signal) {
    const bool flushed = output.flush(kFinalFlushBound);
    if (signal != 0) norv::HelperStop::endBy(signal);
    if (!flushed || leftWorkRunning) std::_Exit(status);
    std::exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    // A closed stdout or peer must never kill the helper.
    std::signal(SIGPIPE, SIG_IGN);
    // Before any thread starts, so that each inherits the mask.
    norv::HelperStop::blockSignals();

    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (norv::helpRequested(arguments)) {
        const std::string_view usage = norv::helperUsage();
        std::fwrite(usage.data(), 1, usage.size(), stdout);
        return 0;
    }
    if (norv::versionRequested(arguments)) {
        const std::string_view version = norv::helperVersion();
        std::fwrite(version.data(), 1, version.size(), stdout);
        return 0;
    }

    // Before any other thread exists: the environment is not thread-safe.
    const norv::MidiBackendChoice backend =
        norv::chooseMidiBackend(std::getenv(norv::kMidiBackendVariable));
    norv::JackMidiPort::preferLowLatency();
    static norv::JsonOutput output(1);
    norv::HelperConfig config = norv::HelperConfig::fromArguments(arguments);

    norv::RealtimeAccess realtime;
    norv::AlsaSeqMidiPort sequencer(&realtime);
    norv::JackMidiPort jack;
    norv::SelectedMidiPort port(backend, sequencer, jack);
    // A stop signal during the start takes effect once the start is over.
    norv::HelperStop stop;
    int status = 0;
    bool leftWorkRunning = false;
    {
        norv::HelperApp app(config, port, output);
        app.askForRealtimeLoop(realtime);
        // A start held up past a later stop signal's grace still says which server held it.
        stop.beforeCutOff(app.startHeldUpNotice());
        if (!app.start()) {
            status = 1;
        } else {
            // Standard input is read on a thread of its own, named for ps -L and debuggers; the
            // main thread keeps the program's name, which ps, pgrep and killall go by.
            std::thread input([&app, stop]() mutable {
                norv::nameCurrentThread("norv-input");
                norv::LineReader reader(0);
                while (auto line = reader.next()) {
                    if (!stop.runCommand(
                            [&] { return app.handleLine(line->text, line->overlong); }))
                        break;
                }
                stop.commandsEnded();
            });
            stop.await();
            // Stopped by a signal, the thread may wait for input that never comes: it runs no
            // command any more, and the process ends without it.
            if (stop.commandsOver())
                input.join();
            else
                input.detach();
        }
        app.shutdown();
        leftWorkRunning = app.leftWorkRunning();
    }
    finish(output, status, leftWorkRunning, stop.signal());
}
