#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/ioctl.h>
#include <sound/asound.h>
#include <sound/asequencer.h>

namespace norv::test {

// The rules of the kernel's ALSA sequencer that programs meet through /dev/snd/seq, kept in one
// process for the stand-in served through FUSE: the system client 0 with its Timer and Announce
// ports, user clients numbered from 128 (one per open file), ports and their capabilities,
// subscriptions and who may make them, direct delivery to subscribers or to one address with the
// source client written by the sequencer, and each reader's bounded input FIFO. There are no
// queues: an event for a queue is refused as the kernel refuses one for a queue that does not
// exist. Single-threaded: the FUSE loop owns it.
class SeqCore {
public:
    // Called when a client's FIFO gains an event (to wake blocked reads and pollers).
    using ReadableHook = std::function<void(int client)>;

    SeqCore();
    void setReadableHook(ReadableHook hook) { readable_ = std::move(hook); }

    // A new user client for a file opened with `accessMode` (O_RDONLY, O_WRONLY or O_RDWR) by
    // `pid`; its number, or -errno.
    int openClient(int accessMode, int pid);
    void closeClient(int client);

    // write(2) and read(2) on the client's file: bytes or -errno. `read` never blocks: it answers
    // -EAGAIN when the FIFO is empty, for the caller to hold a blocking read.
    long write(int client, const uint8_t* data, size_t size);
    long read(int client, uint8_t* data, size_t size);
    bool hasInput(int client) const;
    bool canRead(int client) const;
    bool canWrite(int client) const;

    // An ioctl with its argument of _IOC_SIZE(cmd) bytes, changed in place: 0 or -errno.
    int ioctl(int client, unsigned int cmd, void* arg);

private:
    struct Subscription {
        snd_seq_port_subscribe info{};
    };
    struct Port {
        snd_seq_port_info info{};
        // In subscription order, as the kernel delivers.
        std::vector<std::shared_ptr<Subscription>> readers;  // this port is the sender
        std::vector<std::shared_ptr<Subscription>> writers;  // this port is the destination
        bool readersExclusive = false;
        bool writersExclusive = false;
    };
    struct Cell {
        snd_seq_event event{};
        std::vector<uint8_t> data;  // variable-length payload
        int cells = 1;
    };
    struct Client {
        int number = 0;
        int type = USER_CLIENT;
        std::string name;
        int pid = -1;
        bool input = false;   // opened for reading: has a FIFO
        bool output = false;  // opened for writing
        unsigned int filter = 0;
        unsigned char eventFilter[32]{};
        int eventLost = 0;
        std::map<int, Port> ports;
        std::deque<Cell> fifo;
        int fifoCells = 0;
        int fifoSize = 0;
        bool overflow = false;
        int outputPool = 0;
        int outputRoom = 0;
        int userVersion = 0;
    };

    Client* find(int client);
    const Client* find(int client) const;
    Port* findPort(int client, int port);
    int createPort(Client& owner, snd_seq_port_info& info);
    void deletePort(Client& owner, int port);
    void dropSubscription(const snd_seq_port_subscribe& info, int connector);
    static bool mayConnect(int caller, const snd_seq_port_subscribe& subs, const Port& sender, const Port& dest);
    int subscribe(Client& caller, snd_seq_port_subscribe& subs);
    int unsubscribe(Client& caller, const snd_seq_port_subscribe& subs);

    int deliver(Client& sender, snd_seq_event& event, const std::vector<uint8_t>& data);
    int deliverToSubscribers(int client, int port, snd_seq_event& event,
                             const std::vector<uint8_t>& data);
    int deliverOne(const snd_seq_event& event, const std::vector<uint8_t>& data);
    void announce(int type, int client, int port);
    void notifySubscription(int client, int port, const snd_seq_port_subscribe& subs, int type);

    int ioctlClient(Client& caller, unsigned int cmd, void* arg);
    int ioctlPort(Client& caller, unsigned int cmd, void* arg);
    int ioctlSubscription(Client& caller, unsigned int cmd, void* arg);
    void fillClientInfo(const Client& c, snd_seq_client_info& info) const;
    void fillPortInfo(const Port& p, snd_seq_port_info& info) const;

    std::map<int, Client> clients_;
    ReadableHook readable_;
};

} // namespace norv::test
