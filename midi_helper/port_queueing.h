#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace norv {

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 sequence: MIDI servers hold names
// of a fixed size.
inline std::string truncateUtf8(std::string text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t cut = limit;
    while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    return text;
}

// The room a port's queue keeps for ending the notes that sound: when its consumer falls behind a
// flood, other messages are refused first and no note is left stuck. Each sounding key needs the
// room once, so it never runs out. Used by the one thread that queues.
class NoteEndingReserve {
public:
    static constexpr size_t kKeys = 16 * 128;  // channel × 128 + note number

    // Whether `bytes` may join `waiting` messages in a queue of `capacity`.
    bool admits(std::span<const uint8_t> bytes, size_t waiting, size_t capacity) const {
        if (waiting >= capacity) return false;
        const Note n = note(bytes);
        const bool ending = n.isNote && !n.on && sounding_.test(n.key);
        return ending || waiting < capacity - kKeys;
    }
    // Notes that `bytes`, now queued, begins or ends.
    void queued(std::span<const uint8_t> bytes) {
        const Note n = note(bytes);
        if (n.isNote) sounding_.set(n.key, n.on);
    }

private:
    struct Note {
        bool isNote = false;
        bool on = false;
        size_t key = 0;
    };
    static Note note(std::span<const uint8_t> bytes) {
        Note n;
        n.isNote = bytes.size() == 3 && (bytes[0] & 0xE0) == 0x80 && bytes[1] < 128;
        n.on = n.isNote && (bytes[0] & 0xF0) == 0x90 && bytes[2] != 0;
        n.key = n.isNote ? size_t(bytes[0] & 0x0F) * 128 + bytes[1] : 0;
        return n;
    }
    std::bitset<kKeys> sounding_;  // keys whose last queued message began a note
};

}  // namespace norv
