#pragma once

#include <string>

namespace norv::test {

// Where the tests' ALSA sequencer comes from. On a machine with the kernel's sequencer
// (/dev/snd/seq) the tests use it. Without one, a test binary run as root with /dev/fuse enters
// a mount namespace of its own, puts a private /dev there (the host's entries bound back,
// /dev/ptmx a link to pts/ptmx so pseudo-terminals open, the host's /dev untouched) and serves the
// stand-in sequencer at /dev/snd/seq from a child process that ends with it. The helper and every
// other child the binary starts see the same file.
struct SequencerSetup {
    bool available = false;
    bool standIn = false;
    std::string reason;  // why there is no sequencer, for GTEST_SKIP
};

// Call once at the start of main, before any thread exists: a mount namespace is per thread
// until the threads share it. Later calls return the first answer.
const SequencerSetup& prepareSequencer();

// The answer of prepareSequencer (unavailable, with the reason, if it was never called).
const SequencerSetup& sequencerSetup();

// A second stand-in mounted over the first at /dev/snd, for a sequencer that goes away under its
// clients: those that open /dev/snd/seq while it runs are its own. `stop` ends its server as a
// crash would (every descriptor opened on it then polls POLLERR and fails with ENOTCONN) and
// uncovers the first stand-in again. Only within the stand-in's namespace (SequencerSetup::standIn).
class VanishingSequencer {
public:
    VanishingSequencer();
    ~VanishingSequencer();
    VanishingSequencer(const VanishingSequencer&) = delete;
    VanishingSequencer& operator=(const VanishingSequencer&) = delete;

    // Empty while it serves; else why it does not.
    const std::string& error() const { return error_; }
    void stop();

private:
    int server_ = -1;
    std::string error_;
};

} // namespace norv::test
