// The built helper started by hand, with no JACK server under the name it looks for.
#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/support/midi_helper/helper_process.h"

namespace norv::test {
namespace {

// The name carries this test process's id, so no server of that name exists and parallel test runs
// look for different names.
const std::string kNoServer = "norv-test-absent-" + std::to_string(::getpid());

TEST(HelperCommandLine, HelpPrintsUsageAndExitsWithoutTouchingJack)
{
    // Help is tried alone and after another option, short form included, so it wins wherever it
    // stands; the last argument labels a failure.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--help"}, {"--udp-port", "9000", "-h"}}) {
        HelperProcess helper(arguments, kNoServer, HelperProcess::Launch::capturingError());
        const std::string usage = helper.readOutput();
        EXPECT_EQ(helper.waitExit(), 0) << arguments.back();
        // rfind at position 0 only matches at the start, so this checks that the output begins
        // with the usage line.
        EXPECT_EQ(usage.rfind("Usage: NorvMIDIHelper", 0), 0u) << usage;
        for (const char* part : {"--private-socket-dir", "--native-repeat-port", "monitor 1", "send B1 B2 [B3]", "quit",
                                 "\"Norv Bridge MIDI:Norv\"", "\"ready\"", "NORV_MIDI_BACKEND=jack", "\"midi_lost_count\""})
            EXPECT_NE(usage.find(part), std::string::npos) << part;
        // libjack complains on standard error about a server it cannot reach: nothing was tried.
        EXPECT_EQ(helper.readError(), "");
    }
}

TEST(HelperCommandLine, VersionPrintsTheProjectVersionAndExitsWithoutTouchingJack)
{
    HelperProcess helper({"--udp-port", "9000", "--version"}, kNoServer, HelperProcess::Launch::capturingError());
    EXPECT_EQ(helper.readOutput(), "NorvMIDIHelper " NORV_PROJECT_VERSION "\n");
    EXPECT_EQ(helper.waitExit(), 0);
    EXPECT_EQ(helper.readError(), "");
}

TEST(HelperCommandLine, WithoutJackTheErrorLineStaysAndStandardErrorSaysWhatToDo)
{
    HelperProcess helper({}, kNoServer, HelperProcess::Launch::capturingError());
    auto error = helper.nextEvent();
    ASSERT_TRUE(error);
    // Exactly two fields: the type and the message, nothing more.
    EXPECT_EQ(error->size(), 2u);
    EXPECT_EQ((*error)["type"], "error");
    const std::string message = (*error)["message"];
    EXPECT_EQ(message.rfind("MIDIClientCreate failed with OSStatus ", 0), 0u) << message;
    // Exit status 1 follows the error line; help and version exit with 0.
    EXPECT_EQ(helper.waitExit(), 1);
    const std::string hint = helper.readError();
    EXPECT_NE(hint.find("no JACK server is running"), std::string::npos) << hint;
    EXPECT_NE(hint.find("PipeWire with its JACK library"), std::string::npos) << hint;
}

TEST(HelperCommandLine, WithNeitherSequencerNorJackOneErrorLineAndStandardErrorSaysWhatToDo)
{
    // With a sequencer device present the ALSA backend would open, and there would be no failure
    // to observe.
    if (::access("/dev/snd/seq", F_OK) == 0)
        GTEST_SKIP() << "this machine has an ALSA sequencer";
    HelperProcess::Launch launch = HelperProcess::Launch::capturingError();
    // The backend variable makes the helper try the sequencer first, with JACK as the fallback.
    launch.environment = {"NORV_MIDI_BACKEND=alsa"};
    HelperProcess helper({}, kNoServer, launch);
    auto error = helper.nextEvent();
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)["type"], "error");
    // The whole message is pinned here, where the JACK-only test above checks just its prefix.
    EXPECT_EQ((*error)["message"], "MIDIClientCreate failed with OSStatus -2");
    // A 200 ms window with nothing further shows that both failed backends together produced a
    // single error line.
    EXPECT_FALSE(helper.nextEvent(std::chrono::milliseconds(200)));
    EXPECT_EQ(helper.waitExit(), 1);
    const std::string hint = helper.readError();
    // The default first: load the sequencer; then JACK, the other way.
    EXPECT_NE(hint.find("modprobe snd-seq"), std::string::npos) << hint;
    EXPECT_NE(hint.find("no JACK server is running"), std::string::npos) << hint;
    EXPECT_LT(hint.find("modprobe snd-seq"), hint.find("no JACK server is running")) << hint;
}

} // namespace
} // namespace norv::test
