#include "midi_helper/midi_message.h"

namespace norv {
namespace {

// The data bytes a status takes, or -1 for a byte that begins no message of a known length.
int dataBytesOf(uint8_t status) {
    if (status < 0x80) return -1;
    if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 1 : 2;  // program change, pressure: 1
    switch (status) {
        case 0xF1:  // time code quarter frame
        case 0xF3:  // song select
            return 1;
        case 0xF2:  // song position
            return 2;
        case 0xF6:  // tune request, then the real-time messages
        case 0xF8:
        case 0xFA:
        case 0xFB:
        case 0xFC:
        case 0xFE:
        case 0xFF:
            return 0;
        default:
            return -1;
    }
}

}  // namespace

bool isWholeMidiMessage(std::span<const uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > 3) return false;
    size_t dataEnd = bytes.size();
    if (bytes[0] == 0xF0) {
        if (bytes.size() < 2 || bytes.back() != 0xF7) return false;
        --dataEnd;
    } else if (dataBytesOf(bytes[0]) != int(bytes.size()) - 1) {
        return false;
    }
    for (size_t i = 1; i < dataEnd; ++i)
        if (bytes[i] & 0x80) return false;
    return true;
}

}  // namespace norv
