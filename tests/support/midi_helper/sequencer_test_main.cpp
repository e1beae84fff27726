// The entry of test binaries that meet the ALSA sequencer: the stand-in's mount namespace is
// entered before GoogleTest (or anything else) starts a thread. Listing the tests needs none.
#include "support/midi_helper/seq_namespace.h"

#include <cstring>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    if (!listing)
        norv::test::prepareSequencer();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
