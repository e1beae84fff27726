#pragma once

#include <cstdint>
#include <span>

namespace norv {

// Whether `bytes` are exactly one whole MIDI message: a status byte first (no running status),
// then as many data bytes as it takes and no status byte among them; a System Exclusive of at
// most three bytes ends with its F7. Undefined statuses (F4, F5, F9, FD) and a lone F7 are not
// messages. The ports refuse anything else: a reader of the source may rely on getting one whole
// message per event, and a status byte among data bytes would leave as a message of its own.
bool isWholeMidiMessage(std::span<const uint8_t> bytes);

}  // namespace norv
