/*
 * Records endpoint calls in memory for tests. Each setter stores the name or ID it was given and
 * returns the status the test set beforehand, so any step can be made to fail.
 */
#include "midi_helper/memory_midi_port.h"

#include "midi_helper/midi_message.h"

namespace norv {

int MemoryMidiPort::openClient(const std::string& name) {
    clientName = name;
    return clientStatus;
}

int MemoryMidiPort::createSource(const std::string& name) {
    sourceName = name;
    return sourceStatus;
}

int MemoryMidiPort::createDestination(const std::string& name) {
    destinationName = name;
    // The destination counts as made only when its status is 0, so a failed create leaves none.
    hasDestination = destinationStatus == 0;
    return destinationStatus;
}

int MemoryMidiPort::setSourceUniqueID(int32_t uniqueID) {
    // A failing status leaves the stored ID as it was.
    if (uniqueIDStatus == 0) sourceUniqueID = uniqueID;
    return uniqueIDStatus;
}

int MemoryMidiPort::setDestinationUniqueID(int32_t uniqueID) {
    if (uniqueIDStatus == 0) destinationUniqueID = uniqueID;
    return uniqueIDStatus;
}

int MemoryMidiPort::send(std::span<const uint8_t> bytes, uint64_t hostTimeNs) {
    // The set status is checked before the bytes, so a failing port refuses even a whole message.
    // Only messages that pass both checks are recorded, with their time.
    if (sendStatus != 0) return sendStatus;
    if (!isWholeMidiMessage(bytes)) return kInvalidMessage;  // as every real port does
    sent.push_back({std::vector<uint8_t>(bytes.begin(), bytes.end()), hostTimeNs});
    return 0;
}

void MemoryMidiPort::close(std::chrono::milliseconds) { closed = true; }

}  // namespace norv
