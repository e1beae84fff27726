#include "midi_helper/midi_backend.h"
#include "midi_helper/timed_queue.h"
#include "tests/support/midi_helper/bridge_fixture.h"

#include <cstdio>

namespace norv {
namespace {

TEST(MidiBackend, TheSettingChoosesAndAnUnknownOneIsSaid)
{
    EXPECT_EQ(chooseMidiBackend(nullptr).backend, MidiBackend::Sequencer);
    EXPECT_EQ(chooseMidiBackend("").backend, MidiBackend::Sequencer);
    EXPECT_EQ(chooseMidiBackend("alsa").backend, MidiBackend::Sequencer);
    EXPECT_EQ(chooseMidiBackend("jack").backend, MidiBackend::Jack);
    EXPECT_TRUE(chooseMidiBackend("jack").warning.empty());
    const MidiBackendChoice odd = chooseMidiBackend("JACK\n\xff");
    EXPECT_EQ(odd.backend, MidiBackend::Sequencer);
    EXPECT_EQ(odd.warning, "NORV_MIDI_BACKEND=JACK?? names no MIDI backend (alsa or jack): the ALSA sequencer is used");
}

// What standard error gets, through a memory stream.
struct Messages {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* stream = open_memstream(&text, &size);
    std::string read()
    {
        std::fflush(stream);
        return text ? std::string(text, size) : std::string();
    }
    ~Messages()
    {
        std::fclose(stream);
        std::free(text);
    }
};

TEST_F(BridgeTest, WithoutTheSequencerTheEndpointsGoToJackAndReadySaysSo)
{
    MemoryMidiPort sequencer, jack;
    sequencer.clientStatus = -2;
    Messages messages;
    SelectedMidiPort selected({}, sequencer, jack, messages.stream);
    NativeMidiBridge b({}, clock, selected, output);
    b.openEndpoints();
    EXPECT_EQ(selected.backend(), MidiBackend::Jack);
    EXPECT_EQ(jack.sourceName, "Norv");
    EXPECT_TRUE(sequencer.sourceName.empty());
    ASSERT_FALSE(b.warnings().empty());
    EXPECT_EQ(b.warnings().front(), "the ALSA sequencer did not open (No such file or directory): the MIDI endpoints "
                                    "are on JACK, where programs under Wine (Ableton Live) do not see them");
    EXPECT_EQ(b.readyEvent()["warnings"][0], b.warnings().front());
    EXPECT_EQ(messages.read(), "");
}

TEST(MidiBackend, WithNeitherTheStartFailsWithTheSequencersStatusAndSaysWhatToDo)
{
    MemoryMidiPort sequencer, jack;
    sequencer.clientStatus = -13;
    jack.clientStatus = 17;
    Messages messages;
    SelectedMidiPort selected({}, sequencer, jack, messages.stream);
    EXPECT_EQ(selected.openClient("Norv Bridge MIDI"), -13);
    const std::string said = messages.read();
    EXPECT_NE(said.find("(Permission denied)"), std::string::npos) << said;
    EXPECT_NE(said.find("modprobe snd-seq"), std::string::npos) << said;
    EXPECT_NE(said.find("start a JACK server"), std::string::npos) << said;
}

TEST(MidiBackend, JackChosenByTheUserHasNoFallback)
{
    MemoryMidiPort sequencer, jack;
    jack.clientStatus = 17;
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
    EXPECT_FALSE(queue.push({50, 4}));
    std::vector<uint64_t> order;
    for (; !queue.empty(); queue.pop())
        order.push_back(queue.front().sequence);
    EXPECT_EQ(order, (std::vector<uint64_t>{1, 3, 0, 2}));
}

} // namespace
} // namespace norv
