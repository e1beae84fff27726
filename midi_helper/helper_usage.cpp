/*
 * Answers the two requests a command line can make before the helper starts: whether help or the
 * version was asked for, and the text to print for each. Both scans look only at the positions
 * where option names stand. Both texts are string literals returned as views, so callers print
 * them without owning or freeing anything.
 */
#include "midi_helper/helper_usage.h"

namespace norv {

// True when "-h" or "--help" stands where an option name goes; an empty list gives false.
bool helpRequested(const std::vector<std::string>& arguments) {
    // Steps by two because every option takes a value, so only even indices hold names and a value
    // that reads "-h" is never taken for the flag. For {"--source-name", "-h"} only index 0 is
    // checked and the result is false; for {"--udp-port", "0", "--help"} index 2 matches.
    for (size_t i = 0; i < arguments.size(); i += 2) {
        if (arguments[i] == "--help" || arguments[i] == "-h") return true;
    }
    return false;
}

// Uses the same pairwise scan as helpRequested, so a value spelled "--version" after an option is
// not taken for the request.
bool versionRequested(const std::vector<std::string>& arguments) {
    for (size_t i = 0; i < arguments.size(); i += 2) {
        // Only the long form counts here: "-h" belongs to help, and the version has no short
        // spelling.
        if (arguments[i] == "--version") return true;
    }
    return false;
}

// The adjacent literals join at compile time, so NORV_HELPER_VERSION must expand to a string
// literal. The view points at static storage and stays valid for the whole run, and the trailing
// newline lets callers write it as it is.
std::string_view helperVersion() { return "NorvMIDIHelper " NORV_HELPER_VERSION "\n"; }

std::string_view helperUsage() {
    // In this raw literal, quotes and backslashes (as in Ctrl-\) stay as written. The text ends
    // with the newline just before the closing delimiter, so printing it needs no newline of its
    // own.
    return R"(Usage: NorvMIDIHelper [--option value]...

Plays MIDI that arrives as fast MIDI packets (UDP datagrams and TCP streams on one port, or two
private local sockets) on a virtual MIDI port of the ALSA sequencer (or of JACK). A parent process
drives it with commands on standard input and reads one JSON object per line on standard output.

Options (each takes a value; numbers in decimal or as 0x-prefixed hexadecimal):
  --source-name NAME         the output port where the helper's MIDI appears (default "Norv")
  --source-uid N             unique id of that port (default: the four characters "NINS")
  --destination-name NAME    an input port that only counts what it receives; a name that is
                             blank once cut to the port's length makes none (default "Norv")
  --destination-uid N        unique id of that port (default: the four characters "NINO")
  --udp-host ADDRESS         IPv4 address the UDP and TCP listeners bind (default 0.0.0.0)
  --udp-port N               their port, 0 for no network listeners (default 0)
  --private-socket-dir DIR   listen on DIR/clock.sock and DIR/midi.sock instead; DIR must be
                             the user's own folder, closed to everyone else (mode 0700)
  --midi-channel N           channel 1-16 of notes whose packet names none (default 3)
  --native-repeat-port N     local UDP port of the native Repeat lab, 0 for off (plain decimal;
                             default 0)
  -h, --help                 print this text and exit
  --version                  print the version and exit

Commands on standard input, one a line:
  ping                       answer with a "pong" line of counters
  monitor 1 / monitor 0      report every message sent, as "midi" lines, or stop
  send B1 B2 [B3]            send two or three MIDI bytes (decimal or 0x hexadecimal)
                             that are one whole message; anything else: error -50
  quit                       shut down; so does the end of input

Output lines: "ready" once started, then "pong", "monitor", "midi" and "error". An "error" line
and exit status 1 mean the start failed; standard error says why, and names a MIDI server that
did not answer within 5 s. A server that goes away later (or drops the helper) is named on
standard error at once: nothing is sent from then on, "send" fails, and "quit" still ends it.
After "quit" or the end of input the exit status is 0, unless a stop signal comes during that
shutdown: it then ends by that signal.

SIGTERM, SIGINT (Ctrl-C), SIGQUIT (Ctrl-\) and SIGHUP shut it down as "quit" does, every
sounding note ended; it then ends by the first such signal, exit status 143, 130, 131 or 129 as a
shell shows it (no core dump). A later signal does not cut the shutdown short: only one still
under way 3 s after it (a MIDI server that does not answer) is ended then. Signals that arrive
together, before it took the first (a logout's SIGTERM and SIGHUP), come without their order:
SIGHUP then counts last.

The "pong" line's "midi_lost_count" counts messages that some reader of the output port did not
get because its input was full (a program that reads late or not at all); the others got them.

Where MIDI appears: the ALSA sequencer client "Norv Bridge MIDI", with the output port (port 0)
named after --source-name and the input port (port 1) named after --destination-name. Every ALSA
MIDI program lists them (aconnect -l), Live under Wine as "Norv Bridge MIDI - <name>" or, for
names of 13 bytes and more, as the name alone; PipeWire's graph shows them through its MIDI
bridge, and jackd's clients reach them through a2jmidid. Connect them, for example:
  aconnect "Norv Bridge MIDI:0" "<synth>:0"
With NORV_MIDI_BACKEND=jack in the environment the ports are on JACK instead: the client "Norv
Bridge MIDI" with the ports "Norv Bridge MIDI:Norv" and "Norv Bridge MIDI:Norv in" by default (" in"
is added to the input's name when both hold the same name); connect them with any JACK patchbay. The
helper never starts a JACK server. When the sequencer does not open (no /dev/snd/seq: load
snd-seq) and a JACK server answers, the ports go there and "ready" says so in "warnings".
Real time: the helper's sending thread asks for SCHED_FIFO (the audio group, or RealtimeKit).
"man NorvMIDIHelper" tells more.
)";
}

}  // namespace norv
