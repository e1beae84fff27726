// What a sender without a stream (datagrams, "send") leaves held, each way the helper ends, on a
// JACK server: its pedal lifted and its channel reset after its note-off.
#include <gtest/gtest.h>

#include "support/midi_helper/jack_test_server.h"
#include "tests/support/midi_helper/jack_midi_recorder.h"
#include "tests/support/midi_helper/sender_without_stream.h"

namespace norv::test {
namespace {

using namespace std::chrono_literals;

// Starts the helper on a free UDP port on a private JACK server, records its output port, has a
// sender without a stream hold notes in the row's way, and checks the recorded messages against
// kHeldWithoutStream. It then ends the helper the row's way and checks the releases against
// kEndedWithoutStream and the exit status against what endHelper returned.
const std::string kSourcePort = "Norv Bridge MIDI:Norv";

class HelperEndToEndHeld : public ::testing::TestWithParam<HeldWithoutStream> {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running.
        if (!jack.running())
            FAIL() << "JACK server did not start: " << jack.failure();
    }

    JackTestServer jack;
};

TEST_P(HelperEndToEndHeld, ASenderWithoutAStreamIsReleasedAtTheEnd)
{
    const int port = freePort();
    HelperProcess helper({"--udp-host", "127.0.0.1", "--udp-port", std::to_string(port)}, jack.name());
    ASSERT_TRUE(helper.waitFor("ready"));
    JackMidiRecorder recorder(jack.name());
    ASSERT_TRUE(recorder.connectFrom(kSourcePort));
    holdWithoutStream(helper, GetParam(), port);
    std::vector<Bytes> got;
    const auto take = [&](size_t count) {
        // An event next() does not return is skipped, so a short `got` fails the comparison.
        for (size_t i = 0; i < count; ++i)
            if (auto event = recorder.next())
                got.push_back(event->bytes);
    };
    take(kHeldWithoutStream.size());
    ASSERT_EQ(got, kHeldWithoutStream);
    const int status = endHelper(helper, GetParam());
    // Cleared so the second comparison sees only what followed the end.
    got.clear();
    take(kEndedWithoutStream.size());
    EXPECT_EQ(got, kEndedWithoutStream);
    EXPECT_EQ(helper.waitExit(10s), status);
}

INSTANTIATE_TEST_SUITE_P(ByEnd, HelperEndToEndHeld, ::testing::ValuesIn(heldWithoutStreamRows()),
                         [](const auto& info) { return heldWithoutStreamName(info.param); });

} // namespace
} // namespace norv::test
