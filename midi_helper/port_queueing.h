#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace norv {

// The length of the whole, well-formed UTF-8 character at `at` in `text`; 0 when none starts
// there (a continuation byte, an overlong form, a surrogate, a sequence cut short).
inline size_t utf8CharacterAt(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[at + i]); };
    const uint8_t lead = byte(0);
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    if (length == 0 || at + length > text.size()) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if ((byte(i) & 0xC0) != 0x80) return 0;
    return length;
}

// Cuts `text` to at most `limit` bytes, MIDI servers holding names of a fixed size: before a
// UTF-8 character the cut would split, else at `limit`. Bytes that are not UTF-8 are cut as bytes,
// so a name of them never becomes empty.
inline std::string truncateUtf8(std::string text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t cut = limit;
    // A character is at most 4 bytes: its start is at most 3 back.
    for (size_t back = 1; back <= 3 && back <= limit; ++back) {
        const auto byte = static_cast<uint8_t>(text[limit - back]);
        if ((byte & 0xC0) == 0x80) continue;
        if (utf8CharacterAt(text, limit - back) > back) cut = limit - back;
        break;
    }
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
