#pragma once

#include <string>

namespace norv::test {

// Serves the sequencer stand-in (SeqCore) as the file "seq" of a FUSE directory mounted at
// `mountDir`, on the calling thread until the session ends: each open file is one sequencer
// client; read, write, poll and the sequencer's ioctls behave as on the kernel's /dev/snd/seq.
// Once mounted it writes one byte to `readyFd` and closes it. Returns 0 when the session ended
// normally, else a message-worthy errno.
int serveSequencer(const std::string& mountDir, int readyFd);

} // namespace norv::test
