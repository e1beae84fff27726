#pragma once

#include <sys/types.h>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "midi_helper/event_loop.h"
#include "midi_helper/unique_fd.h"

namespace norv {

class JsonOutput;
class NativeMidiBridge;
struct MidiPeer;

// The helper's inputs: a datagram socket and a stream listener, either UDP and TCP on one IPv4
// address and port, or the private UNIX sockets "clock.sock" and "midi.sock" in a folder that only
// the user can enter. Accepted streams become peers of the bridge; a watchdog closes peers whose
// heartbeats stop, and TCP keepalive network streams whose link died. Lives on the loop thread.
class HelperSockets {
public:
    static constexpr size_t kMaxPeers = 8;
    static constexpr size_t kMaxPrivatePath = 104;  // bytes, with the terminating zero
    // A network stream that answers nothing, not even the kernel's keepalive probes, for this
    // long is closed and its notes released: a device whose Wi-Fi went or that fell asleep
    // leaves a half-open connection that would keep its slot and its notes for good.
    static constexpr uint64_t kDeadLinkNs = 10'000'000'000;

    HelperSockets(NativeMidiBridge& bridge, EventLoop& loop, JsonOutput& output);
    ~HelperSockets();

    HelperSockets(const HelperSockets&) = delete;
    HelperSockets& operator=(const HelperSockets&) = delete;

    // Opens the datagram socket, then the stream listener and the watchdog. Throws HelperError.
    void start();
    // Closes every peer (releasing its notes), the listeners and the watchdog, and removes the
    // private socket files this process bound.
    void shutdown();

    // The datagram socket, for replies (none is open in private mode or before start).
    int datagramSocket() const { return datagram_.get(); }
    // Sends one datagram to an IPv4 address and port (host byte order) while the socket is open in
    // network mode; drops it otherwise. The bridge's datagram sender.
    void sendDatagram(std::span<const uint8_t> datagram, uint32_t address, uint16_t port);

    // Makes one private socket; exposed for tests of the folder and path checks. Throws
    // HelperError.
    UniqueFd makePrivateSocket(const std::string& directory, const std::string& name, int type);
    // The dead-link bound for streams accepted from now on (whole seconds, 2 s at least).
    void setDeadLinkBound(uint64_t ns) { deadLinkNs_ = ns; }

private:
    struct Connection {
        UniqueFd fd;
        FdWatch watch;
        std::vector<uint8_t> buffer;
        std::shared_ptr<MidiPeer> peer;
        uint32_t address = 0;  // the IPv4 host (host byte order); 0 for the private socket
        uint64_t acceptOrder = 0;
        bool sentFrame = false;
    };
    struct BoundPath {
        std::string path;
        dev_t device;
        ino_t inode;
    };

    void startDatagramListener();
    void startStreamListener();
    void readDatagrams();
    void acceptPeers();
    void watchListener();
    void readPeer(int fd);
    void closeConnection(int fd);
    // Frees a slot for a newcomer; false when none may go and the newcomer is refused.
    bool makeRoomForNewcomer();
    // The connection that gives way next, or -1: only one that never sent a frame may, the host
    // holding the most slots first, then the oldest connection.
    int connectionGivingWay() const;
    void runWatchdog();

    NativeMidiBridge& bridge_;
    EventLoop& loop_;
    JsonOutput& output_;
    bool privateMode_ = false;
    uint32_t bindAddress_ = 0;  // host byte order, validated once for both listeners

    UniqueFd datagram_;
    FdWatch datagramWatch_;
    UniqueFd listener_;
    FdWatch listenerWatch_;
    Timer acceptPause_;
    PeriodicTimer watchdog_;
    std::map<int, std::unique_ptr<Connection>> connections_;
    uint64_t acceptCount_ = 0;
    uint64_t deadLinkNs_ = kDeadLinkNs;
    std::vector<BoundPath> boundPaths_;
};

}  // namespace norv
