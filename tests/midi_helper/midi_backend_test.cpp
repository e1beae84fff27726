/*
 * Checks that the NORV_MIDI_BACKEND setting picks the MIDI backend, that a JACK backend the user
 * chose passes its own open failure straight back, and that TimedQueue keeps a fixed capacity and
 * serves items by time, then by the order they were pushed.
 */
#include "midi_helper/midi_backend.h"
#include "midi_helper/timed_queue.h"
#include "midi_helper/memory_midi_port.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

TEST(MidiBackend, TheSettingChoosesAndAnUnknownOneIsSaid)
{
    // Unset, empty and "alsa" all land on the ALSA sequencer without a warning being needed.
    EXPECT_EQ(chooseMidiBackend(nullptr).backend, MidiBackend::Sequencer);
    EXPECT_EQ(chooseMidiBackend("").backend, MidiBackend::Sequencer);
    EXPECT_EQ(chooseMidiBackend("alsa").backend, MidiBackend::Sequencer);
    EXPECT_EQ(chooseMidiBackend("jack").backend, MidiBackend::Jack);
    EXPECT_TRUE(chooseMidiBackend("jack").warning.empty());
    // An unknown value falls back to the sequencer, and in the warning the newline and the 0xff
    // byte each show as '?'.
    const MidiBackendChoice odd = chooseMidiBackend("JACK\n\xff");
    EXPECT_EQ(odd.backend, MidiBackend::Sequencer);
    EXPECT_EQ(odd.warning, "NORV_MIDI_BACKEND=JACK?? names no MIDI backend (alsa or jack): the ALSA sequencer is used");
}

TEST(MidiBackend, JackChosenByTheUserHasNoFallback)
{
    MemoryMidiPort sequencer, jack;
    jack.clientStatus = 17;
    // The JACK port's status 17 comes back unchanged and the sequencer is never opened, so its
    // clientName stays empty and nothing is said about placement.
    SelectedMidiPort selected(chooseMidiBackend("jack"), sequencer, jack);
    EXPECT_EQ(selected.openClient("Norv Bridge MIDI"), 17);
    EXPECT_TRUE(sequencer.clientName.empty());
    EXPECT_TRUE(selected.placementWarnings().empty());
}

TEST(TimedQueue, EarliestFirstAndEqualTimesInTheOrderQueued)
{
    struct Item {
        uint64_t hostTimeNs;
        uint64_t sequence;
    };
    TimedQueue<Item> queue(4);
    EXPECT_TRUE(queue.push({300, 0}));
    EXPECT_TRUE(queue.push({100, 1}));
    EXPECT_TRUE(queue.push({300, 2}));
    EXPECT_TRUE(queue.push({100, 3}));
    // With capacity 4 the fifth push is refused even though its time of 50 would be the earliest.
    EXPECT_FALSE(queue.push({50, 4}));
    std::vector<uint64_t> order;
    for (; !queue.empty(); queue.pop())
        order.push_back(queue.front().sequence);
    // The two items at 100 come first in push order (1, then 3), then the two at 300 (0, then 2).
    EXPECT_EQ(order, (std::vector<uint64_t>{1, 3, 0, 2}));
}

} // namespace
} // namespace norv
