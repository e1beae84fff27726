#pragma once
// A sender without a stream (UDP datagrams, or "send" on standard input) that leaves a pedal down,
// a bend and a note sounding, and the ways the helper ends: rows for the tests on every backend.
#include <csignal>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "support/midi_helper/helper_wire.h"
#include "tests/support/midi_helper/helper_process.h"

namespace norv::test {

struct HeldWithoutStream {
    bool datagrams = false; // else "send" commands
    int end = 0;            // 0 "quit", 1 the end of input, else the stop signal
};

inline std::vector<HeldWithoutStream> heldWithoutStreamRows()
{
    std::vector<HeldWithoutStream> rows;
    for (bool datagrams : {true, false})
        for (int end : {0, 1, SIGTERM})
            rows.push_back({datagrams, end});
    return rows;
}

inline std::string heldWithoutStreamName(const HeldWithoutStream& row)
{
    const char* ends[] = {"Quit", "EndOfInput"};
    return std::string(row.datagrams ? "Datagrams" : "Send") + "_" + (row.end < 2 ? ends[row.end] : sigabbrev_np(row.end));
}
inline void PrintTo(const HeldWithoutStream& row, std::ostream* out) { *out << heldWithoutStreamName(row); }

// What the sender leaves on channel 3 (pedal down, bent, a note), and what the helper's end sends
// for it, in order: the note-off, the pedal lifted, the channel reset.
inline const std::vector<Bytes> kHeldWithoutStream = {{0xB2, 64, 127}, {0xE2, 0, 112}, {0x92, 60, 100}};
inline const std::vector<Bytes> kEndedWithoutStream = {{0x92, 60, 0}, {0xB2, 64, 0}, {0xE2, 0, 64}, {0xD2, 0}, {0xB2, 74, 64}, {0xB2, 1, 0}};

// Plays kHeldWithoutStream as the row's sender to a helper listening on `udpPort`.
inline void holdWithoutStream(HelperProcess& helper, const HeldWithoutStream& row, int udpPort)
{
    for (const Bytes& message : kHeldWithoutStream) {
        if (!row.datagrams) {
            helper.writeLine("send " + std::to_string(message[0]) + " " + std::to_string(message[1]) + " " + std::to_string(message[2]));
            continue;
        }
        const Bytes datagram = message[0] == 0x92 ? packet("NPM2", {1, message[1], message[2], 3}) : packet("NPM3", {3, message[0], message[1], message[2]});
        UniqueFd fd(::socket(AF_INET, SOCK_DGRAM, 0));
        const sockaddr_in address = ipv4("127.0.0.1", udpPort);
        ::sendto(fd.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
}

// Ends the helper as the row says; the exit status it must end with, or -1 when the signal was
// not taken.
inline int endHelper(HelperProcess& helper, const HeldWithoutStream& row)
{
    if (row.end == 0)
        helper.writeLine("quit");
    else if (row.end == 1)
        helper.closeInput();
    else
        return helper.signal({{row.end}}) ? 128 + row.end : -1;
    return 0;
}

} // namespace norv::test
