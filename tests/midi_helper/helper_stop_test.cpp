#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "midi_helper/helper_stop.h"

namespace norv {
namespace {

// A later stop signal arms a grace; a shutdown still under way when it ends is stuck and ends by
// the first signal, not the later one.
TEST(HelperStopDeathTest, AShutdownStuckPastALaterSignalsGraceEndsByTheFirstSignal)
{
    auto stuckShutdown = [] {
        HelperStop::blockSignals();
        HelperStop stop(std::chrono::milliseconds(50));
        ::kill(::getpid(), SIGINT);
        stop.await();
        ::kill(::getpid(), SIGTERM);
        std::this_thread::sleep_for(std::chrono::seconds(30));
        std::_Exit(0);
    };
    EXPECT_EXIT(stuckShutdown(), testing::KilledBySignal(SIGINT), "");
}

} // namespace
} // namespace norv
