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

// A SIGHUP taken before another stop signal comes counts first, however soon the other follows:
// only those pending together count SIGHUP last.
TEST(HelperStopDeathTest, ASignalThatComesOnceASighupWasTakenCountsAfterIt)
{
    auto hangUpThenStop = [] {
        std::signal(SIGHUP, SIG_DFL); // taken, as by a fresh child, whatever this process inherited (nohup)
        HelperStop::blockSignals();
        HelperStop stop;
        ::kill(::getpid(), SIGHUP);
        sigset_t pending;
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
             ::sigpending(&pending) == 0 && sigismember(&pending, SIGHUP);)
            if (std::chrono::steady_clock::now() > until)
                std::_Exit(2); // never taken
        ::kill(::getpid(), SIGTERM);
        stop.await();
        HelperStop::endBy(stop.signal());
    };
    for (int run = 0; run < 100; ++run)
        EXPECT_EXIT(hangUpThenStop(), testing::KilledBySignal(SIGHUP), "") << "run " << run;
}

} // namespace
} // namespace norv
