// What the helper's end leaves on the sequencer: a sender without a stream (datagrams, "send")
// released, each way the helper ends, and what an end that cannot change the readers record says.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <fstream>

#include "tests/support/midi_helper/sender_without_stream.h"
#include "tests/support/midi_helper/sequencer_fixture.h"

namespace norv::test {
namespace {

using namespace std::chrono_literals;

// The parameter picks both how the sender is held and how the helper is ended, since it goes to
// holdWithoutStream and to endHelper alike.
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
    // Waiting for every held message first keeps the end's messages from mixing with the held
    // ones, so their order can be checked exactly.
    ASSERT_TRUE(live->waitFor(held, 5s));
    // endHelper returns the exit status that this way of ending must give, which waitExit then has
    // to match.
    const int status = endHelper(*helper, GetParam());
    EXPECT_EQ(helper->waitExit(10s), status);
    // The result is left unchecked: if messages are missing, the comparison below shows the whole
    // list received.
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

TEST_F(HelperOnSequencer, AnEndThatCannotChangeTheReadersSaysWhatTheNextStartConnects)
{
    if (!sequencerSetup().standIn)
        GTEST_SKIP() << "the runtime folders are tmpfs mounted in the stand-in's own mount namespace";
    // The detach runs in the destructor, so the tmpfs also goes when an ASSERT leaves the loop
    // early; MNT_DETACH unmounts even while the mount is busy.
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    };
    // A full folder and a read-only one, once an end kept a reader there. The user disconnects it
    // (and in the full folder another program reads the port): the end cannot change the record,
    // says what the next start connects, and that start does so.
    struct Unwritable {
        std::string how, said;
        bool full;
    };
    for (const auto& [how, said, full] : {Unwritable{"full", "could not be written (No space left on device)", true},
                                          Unwritable{"read-only", "could not be removed (Read-only file system)", false}}) {
        SCOPED_TRACE(how);
        // Each case gets a fresh 64 KiB tmpfs, so filling it takes only about sixteen 4096-byte
        // blocks.
        ASSERT_EQ(::mount("norv-runtime", runtime.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700,size=64k"), 0);
        Unmount unmount{runtime};
        auto helper = start();
        ASSERT_TRUE(ready);
        auto live = reader("Norv Bridge MIDI - Norv");
        ASSERT_TRUE(live);
        // This first, normal quit writes the record that names the live reader, for a later start
        // to reconnect.
        helper->writeLine("quit");
        ASSERT_EQ(helper->waitExit(), 0);
        if (full) {
            std::ofstream fill(runtime + "/fill");
            const std::string block(4096, 'x');
            // Blocks are written until a write or flush fails, which leaves the folder unable to
            // take the end's record.
            while (fill.write(block.data(), std::streamsize(block.size())) && fill.flush()) {
            }
        } else {
            // Remounting read-only keeps the record from the first quit but makes it impossible to
            // remove.
            ASSERT_EQ(::mount(nullptr, runtime.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr), 0);
        }

        helper = start({}, HelperProcess::Launch::capturingError());
        ASSERT_TRUE(ready);
        helper->writeLine("send 0x90 60 100");
        ASSERT_TRUE(live->waitFor(1, 5s));
        // After this the reader no longer reads the port, yet the record still names it, which the
        // expected message reports.
        ASSERT_TRUE(live->disconnect());
        // Only the full case opens a fresh reader, so only its message adds a reader that is
        // reading now but not connected again.
        auto now = full ? reader("Norv Bridge MIDI - Norv") : nullptr;
        helper->writeLine("quit");
        EXPECT_EQ(helper->waitExit(), 0);
        const auto named = [](const SequencerReader& r) {
            return std::to_string(r.client()) + ":" + std::to_string(r.port()) + " (WINE midi driver:WINE ALSA Input)";
        };
        // The client comes from the first event's source, which is the helper's address that a new
        // start reuses.
        std::string expected = "sequencer-readers.Norv " + said + ": it still names what an earlier end kept, which a helper started again at client " +
                               std::to_string(live->events().front().sourceClient) + " connects again: " + named(*live) +
                               "; of those, no longer reading the output port now but connected again all the same: " + named(*live);
        if (now)
            expected += "; reading it now but not connected again: " + named(*now);
        const std::string error = helper->readError();
        EXPECT_NE(error.find(expected + ".\n"), std::string::npos) << error;

        // The record could not be changed, so this start still connects live: its note arrives as
        // live's second event.
        helper = start();
        ASSERT_TRUE(ready);
        helper->writeLine("send 0x90 61 100");
        ASSERT_TRUE(live->waitFor(2, 5s));
        EXPECT_EQ(live->events()[1].bytes, (std::vector<uint8_t>{0x90, 61, 100}));
        helper->writeLine("quit");
        EXPECT_EQ(helper->waitExit(), 0);
    }

    // A read-only runtime folder without the helper's own folder keeps nothing, and says so once.
    ASSERT_EQ(::mount("norv-runtime", runtime.c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, "mode=0700"), 0);
    Unmount unmount{runtime};
    auto helper = start({}, HelperProcess::Launch::capturingError());
    ASSERT_TRUE(ready);
    helper->writeLine("quit");
    EXPECT_EQ(helper->waitExit(), 0);
    // The first and last match being at the same position means the message appears exactly once.
    const std::string error = helper->readError(), unkept = "are not kept for the next start: " + runtime + "/norv-bridge could not be made (Read-only file system).\n";
    EXPECT_NE(error.find(unkept), std::string::npos) << error;
    EXPECT_EQ(error.find(unkept), error.rfind(unkept)) << error; // once
}

} // namespace
} // namespace norv::test
