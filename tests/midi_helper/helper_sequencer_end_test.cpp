// What the helper's end leaves on the sequencer: a sender without a stream (datagrams, "send")
// released, each way the helper ends, and the readers record kept when the end cannot write it.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <fstream>

#include "tests/support/midi_helper/sender_without_stream.h"
#include "tests/support/midi_helper/sequencer_fixture.h"

namespace norv::test {
namespace {

using namespace std::chrono_literals;

class HelperOnSequencerHeld : public HelperOnSequencer, public ::testing::WithParamInterface<HeldWithoutStream> {
};

TEST_P(HelperOnSequencerHeld, ASenderWithoutAStreamIsReleasedAtTheEnd)
{
    const int port = freePort();
    auto helper = start({"--udp-host", "127.0.0.1", "--udp-port", std::to_string(port)});
    ASSERT_TRUE(ready);
    auto live = reader("Norv Bridge MIDI - Norv");
    ASSERT_TRUE(live);
    holdWithoutStream(*helper, GetParam(), port);
    const size_t held = kHeldWithoutStream.size(), all = held + kEndedWithoutStream.size();
    ASSERT_TRUE(live->waitFor(held, 5s));
    const int status = endHelper(*helper, GetParam());
    EXPECT_EQ(helper->waitExit(10s), status);
    live->waitFor(all, 5s);
    std::vector<std::vector<uint8_t>> got;
    for (const auto& event : live->events())
        got.push_back(event.bytes);
    std::vector<std::vector<uint8_t>> expected = kHeldWithoutStream;
    expected.insert(expected.end(), kEndedWithoutStream.begin(), kEndedWithoutStream.end());
    EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(ByEnd, HelperOnSequencerHeld, ::testing::ValuesIn(heldWithoutStreamRows()),
                         [](const auto& info) { return heldWithoutStreamName(info.param); });

TEST_F(HelperOnSequencer, ARuntimeFolderTooFullToWriteKeepsTheReadersItHadAndSaysSo)
{
    if (!sequencerSetup().standIn)
        GTEST_SKIP() << "the full folder is a tmpfs mounted in the stand-in's own mount namespace";
    ASSERT_EQ(::mount("norv-full", runtime.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700,size=64k"), 0);
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{runtime};
    auto helper = start();
    ASSERT_TRUE(ready);
    auto live = reader("Norv Bridge MIDI - Norv");
    ASSERT_TRUE(live);
    helper->writeLine("quit");
    ASSERT_EQ(helper->waitExit(), 0);
    {
        std::ofstream fill(runtime + "/fill");
        const std::string block(4096, 'x');
        while (fill.write(block.data(), std::streamsize(block.size())) && fill.flush()) {
        }
    }
    // Each start reaches the reader through the file the first end wrote; each end says it could
    // not write its own. A run's note is followed by its end: the note-off and the channel reset.
    for (size_t run = 0; run < 2; ++run) {
        helper = start({}, HelperProcess::Launch::capturingError());
        ASSERT_TRUE(ready);
        helper->writeLine("send 0x90 " + std::to_string(60 + run) + " 100");
        ASSERT_TRUE(live->waitFor(6 * run + 1, 5s)) << "run " << run;
        EXPECT_EQ(live->events()[6 * run].bytes, (std::vector<uint8_t>{0x90, uint8_t(60 + run), 100}));
        helper->writeLine("quit");
        EXPECT_EQ(helper->waitExit(), 0);
        const std::string error = helper->readError();
        EXPECT_NE(error.find("sequencer-readers.Norv could not be written (No space left on device)"), std::string::npos) << error;
    }
}

} // namespace
} // namespace norv::test
