/*
 * Carries events from one client to others. write parses whole snd_seq_event records from the
 * caller's buffer, stamps each one's source client and hands it to deliver, which sends it either
 * to a port's subscribers or to one address. deliverOne checks the destination's filter, port and
 * capability, then queues a Cell in that client's FIFO and calls the readable hook. read drains
 * that FIFO into the caller's buffer, padding variable data to whole events. The constructor
 * registers system client 0, and client and port changes are broadcast through its Announce port,
 * so they reach only clients subscribed to it.
 */
#include "support/midi_helper/seq_core.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace norv::test {

namespace {

// The kernel's limits and defaults (sound/core/seq and include/sound/seq_kernel.h).
constexpr int kMaxClients = 192;
// User client numbers run from 128 to 191; openClient takes the lowest free one in that range.
constexpr int kFirstUserClient = 128;
// A new client's output pool and, if it reads, its FIFO size in cells; SET_CLIENT_POOL can change
// both later.
constexpr int kDefaultOutputPool = 500;  // SNDRV_SEQ_DEFAULT_EVENTS
constexpr int kDefaultFifoCells = 200;   // SNDRV_SEQ_DEFAULT_CLIENT_EVENTS
// The top two bits of ext.len are masked off wherever the payload length is taken, so only the low
// 30 bits count as length.
constexpr unsigned kExtMask = 0xc0000000u;
// A variable event whose masked length reaches this value is refused by checkTypeAndLength.
constexpr unsigned kMaxEventLength = 0x3fffffffu;
// One cell: the size of an event in the byte stream, and the unit in which variable data is
// counted and padded.
constexpr size_t kEventSize = sizeof(snd_seq_event);

// checkTypeAndLength ties types 130 to 139 to variable-length data; isReserved marks the types
// from 150 up, which write refuses.
bool isVariableType(const snd_seq_event& e) { return e.type >= 130 && e.type < 140; }
bool isReserved(const snd_seq_event& e) { return e.type >= 150; }
bool isDirect(const snd_seq_event& e) { return e.queue == SNDRV_SEQ_QUEUE_DIRECT; }
unsigned lengthType(const snd_seq_event& e) { return e.flags & SNDRV_SEQ_EVENT_LENGTH_MASK; }
bool isVariable(const snd_seq_event& e) { return lengthType(e) == SNDRV_SEQ_EVENT_LENGTH_VARIABLE; }
// Rounds up to whole cells: with 28-byte cells, 29 bytes take 2 cells, 28 take 1 and 0 take 0.
size_t cellsFor(size_t bytes) { return (bytes + kEventSize - 1) / kEventSize; }

// A fixed event may not have a variable type; a variable one must have a variable type and a
// masked length below kMaxEventLength; a VARUSR one passes only when direct. Any other flag value
// passes here.
int checkTypeAndLength(const snd_seq_event& e)
{
    switch (lengthType(e)) {
    case SNDRV_SEQ_EVENT_LENGTH_FIXED:
        return isVariableType(e) ? -EINVAL : 0;
    case SNDRV_SEQ_EVENT_LENGTH_VARIABLE:
        return (!isVariableType(e) || (e.data.ext.len & ~kExtMask) >= kMaxEventLength) ? -EINVAL : 0;
    case SNDRV_SEQ_EVENT_LENGTH_VARUSR:
        return isDirect(e) ? 0 : -EINVAL;
    default:
        return 0;
    }
}

// Copies at most 63 bytes and zero-fills the rest, so the name is always terminated.
void copyName(char (&to)[64], const std::string& from)
{
    std::memset(to, 0, sizeof to);
    std::memcpy(to, from.data(), std::min(from.size(), sizeof to - 1));
}

} // namespace

// At first only the system client exists. Its Timer port accepts writes, while Announce can only
// be read or subscribed from, so announcements reach a client only through a subscription to it.
SeqCore::SeqCore()
{
    Client system;
    system.number = SNDRV_SEQ_CLIENT_SYSTEM;
    system.type = KERNEL_CLIENT;
    system.name = "System";
    system.input = system.output = true;
    auto addPort = [&system](int number, const char* name, unsigned caps) {
        Port port;
        port.info.addr = {static_cast<unsigned char>(system.number), static_cast<unsigned char>(number)};
        copyName(port.info.name, name);
        port.info.capability = caps;
        system.ports[number] = port;
    };
    addPort(SNDRV_SEQ_PORT_SYSTEM_TIMER, "Timer",
            SNDRV_SEQ_PORT_CAP_WRITE | SNDRV_SEQ_PORT_CAP_READ | SNDRV_SEQ_PORT_CAP_SUBS_READ);
    addPort(SNDRV_SEQ_PORT_SYSTEM_ANNOUNCE, "Announce", SNDRV_SEQ_PORT_CAP_READ | SNDRV_SEQ_PORT_CAP_SUBS_READ);
    clients_[system.number] = std::move(system);
}

SeqCore::Client* SeqCore::find(int client)
{
    auto it = clients_.find(client);
    return it == clients_.end() ? nullptr : &it->second;
}

const SeqCore::Client* SeqCore::find(int client) const
{
    auto it = clients_.find(client);
    return it == clients_.end() ? nullptr : &it->second;
}

SeqCore::Port* SeqCore::findPort(int client, int port)
{
    Client* c = find(client);
    if (!c)
        return nullptr;
    auto it = c->ports.find(port);
    return it == c->ports.end() ? nullptr : &it->second;
}

int SeqCore::openClient(int accessMode, int pid)
{
    // Scans up from 128 for the first unused number, so a closed client's number goes to the next
    // open; with all 64 numbers in use the answer is -ENOMEM.
    int number = kFirstUserClient;
    while (number < kMaxClients && clients_.count(number))
        ++number;
    if (number == kMaxClients)
        return -ENOMEM;
    Client c;
    c.number = number;
    c.name = "Client-" + std::to_string(number);
    c.pid = pid;
    // Read access gives the client a FIFO of the default size; a write-only client has fifoSize 0,
    // and deliverOne refuses events for it because input is false.
    c.input = accessMode == O_RDONLY || accessMode == O_RDWR;
    c.output = accessMode == O_WRONLY || accessMode == O_RDWR;
    c.fifoSize = c.input ? kDefaultFifoCells : 0;
    c.outputPool = kDefaultOutputPool;
    // Output room starts at half the pool, rounded up: (500 + 1) / 2 = 250.
    c.outputRoom = (kDefaultOutputPool + 1) / 2;
    clients_[number] = std::move(c);
    // Announced after the client is in the map, so a subscriber that asks about the new number
    // finds it.
    announce(SNDRV_SEQ_EVENT_CLIENT_START, number, 0);
    return number;
}

void SeqCore::closeClient(int client)
{
    Client* c = find(client);
    // The system client is never closed.
    if (!c || client == SNDRV_SEQ_CLIENT_SYSTEM)
        return;
    // Deleting each port first drops its subscriptions and tells their other ends, and announces
    // each port's exit before the client's.
    while (!c->ports.empty())
        deletePort(*c, c->ports.begin()->first);
    // Erased before the announcement, so deliverOne cannot find the exiting client and it is not
    // sent its own exit even if it subscribed to Announce.
    clients_.erase(client);
    announce(SNDRV_SEQ_EVENT_CLIENT_EXIT, client, 0);
}

bool SeqCore::hasInput(int client) const
{
    const Client* c = find(client);
    return c && !c->fifo.empty();
}

bool SeqCore::canRead(int client) const
{
    const Client* c = find(client);
    return c && c->input;
}

bool SeqCore::canWrite(int client) const
{
    const Client* c = find(client);
    return c && c->output;
}

// write(2): whole events only; the sequencer writes each event's source client. The count of
// bytes taken before the first refused event, or that event's error.
long SeqCore::write(int client, const uint8_t* data, size_t size)
{
    Client* c = find(client);
    if (!c || !c->output)
        return -ENXIO;
    // err is the answer only when no bytes were taken; its starting -EINVAL is what a buffer
    // shorter than one event gets.
    long written = 0;
    int err = -EINVAL;
    while (size >= kEventSize) {
        snd_seq_event event;
        std::memcpy(&event, data, kEventSize);
        size_t length = kEventSize;
        // The source client is overwritten with the writer's number whatever the buffer held, so
        // one client cannot send as another.
        event.source.client = static_cast<unsigned char>(c->number);
        if (checkTypeAndLength(event) < 0) {
            err = -EINVAL;
            break;
        }
        // SNDRV_SEQ_EVENT_NONE passes the length check and its bytes are consumed without any
        // delivery.
        if (event.type != SNDRV_SEQ_EVENT_NONE) {
            if (isReserved(event) || lengthType(event) == SNDRV_SEQ_EVENT_LENGTH_VARUSR) {
                // Reserved types are the kernel's; data in the writer's memory cannot be read here.
                err = -EINVAL;
                break;
            }
            std::vector<uint8_t> payload;
            if (isVariable(event)) {
                // The payload follows the header in the buffer; if fewer bytes remain than ext.len
                // claims, the event is refused. For example, ext.len 10 needs at least one event
                // plus 10 bytes left.
                size_t extra = event.data.ext.len & ~kExtMask;
                if (extra + length > size) {
                    err = -EINVAL;
                    break;
                }
                payload.assign(data + kEventSize, data + kEventSize + extra);
                // Stored with the flag bits cleared; read rewrites it again from the payload size.
                event.data.ext.len = static_cast<unsigned>(extra);
                length += extra;
            }
            // A queue field of SUBSCRIBERS becomes a direct event to the subscribers of the
            // sender's source port.
            if (event.queue == SNDRV_SEQ_ADDRESS_SUBSCRIBERS) {
                event.dest.client = SNDRV_SEQ_ADDRESS_SUBSCRIBERS;
                event.queue = SNDRV_SEQ_QUEUE_DIRECT;
            }
            if (event.dest.client == SNDRV_SEQ_ADDRESS_SUBSCRIBERS && !findPort(c->number, event.source.port))
                err = -EINVAL;
            else if (!isDirect(event) || event.type == SNDRV_SEQ_EVENT_NOTE)
                err = -EINVAL;  // a queue that does not exist, or a note that needs one
            else
                err = deliver(*c, event, payload);
            // A delivery error stops the loop, but bytes of events already taken are still
            // reported.
            if (err < 0)
                break;
        }
        data += length;
        size -= length;
        written += static_cast<long>(length);
    }
    // With three events where the second fails, the first event's bytes are returned and the third
    // is never read; if the first fails, its error is returned.
    return written ? written : err;
}

int SeqCore::deliver(Client& sender, snd_seq_event& event, const std::vector<uint8_t>& data)
{
    // Destination client SUBSCRIBERS sends to the subscribers of the event's source port; anything
    // else goes to the single address in dest.
    if (event.dest.client == SNDRV_SEQ_ADDRESS_SUBSCRIBERS)
        return deliverToSubscribers(sender.number, event.source.port, event, data);
    return deliverOne(event, data);
}

// Every subscriber in subscription order; one refusal does not stop the others, and the first
// error is the sender's answer.
int SeqCore::deliverToSubscribers(int client, int port, snd_seq_event& event,
                                  const std::vector<uint8_t>& data)
{
    Port* source = findPort(client, port);
    if (!source)
        return -EINVAL;
    // Each subscriber gets the event with its own dest, and the original is restored after each,
    // so that a later subscriber never sees an earlier one's address.
    const snd_seq_event saved = event;
    int result = 0;
    int delivered = 0;
    const auto readers = source->readers;  // delivery never changes subscriptions
    for (const auto& sub : readers) {
        event.dest = sub->info.dest;
        int err = deliverOne(event, data);
        event = saved;
        if (err < 0) {
            if (!result)
                result = err;
            continue;
        }
        ++delivered;
    }
    // With two subscribers where one refuses, the answer is that error rather than 1; with no
    // subscribers it is 0.
    return result < 0 ? result : delivered;
}

int SeqCore::deliverOne(const snd_seq_event& event, const std::vector<uint8_t>& data)
{
    // Checks run in this order: an existing client that reads, its type filter, the port, the
    // port's WRITE capability, then user type; the first failure is the answer.
    Client* dest = find(event.dest.client);
    if (!dest || !dest->input)
        return -ENOENT;
    // When the client filters by type, the bit for event.type in the 32-byte mask must be set:
    // type 66 looks at byte 8, bit 2.
    if ((dest->filter & SNDRV_SEQ_FILTER_USE_EVENT) && !(dest->eventFilter[event.type / 8] & (1u << (event.type % 8))))
        return -ENOENT;
    auto port = dest->ports.find(event.dest.port);
    if (port == dest->ports.end())
        return -ENOENT;
    if (!(port->second.info.capability & SNDRV_SEQ_PORT_CAP_WRITE))
        return -EPERM;
    if (dest->type != USER_CLIENT)
        return event.dest.port == SNDRV_SEQ_PORT_SYSTEM_TIMER ? -EINVAL : -ENOENT;  // no queue to control
    // The FIFO's pool: one cell for the event and one per 28 bytes of its data; never blocks.
    const int extraCells = isVariable(event) ? static_cast<int>(cellsFor(data.size())) : 0;
    // Refuses when the data alone needs at least the whole FIFO (-ENOMEM, it could never fit) or
    // when event plus data exceed what is free (-EAGAIN); either way overflow is set for the
    // reader's next read. With fifoSize 200 and 199 cells used, a fixed event fits but one
    // carrying any data does not.
    if (extraCells >= dest->fifoSize || dest->fifoCells + 1 + extraCells > dest->fifoSize) {
        dest->overflow = true;
        return extraCells >= dest->fifoSize ? -ENOMEM : -EAGAIN;
    }
    Cell cell;
    cell.event = event;
    cell.data = data;
    cell.cells = 1 + extraCells;
    dest->fifo.push_back(std::move(cell));
    dest->fifoCells += 1 + extraCells;
    // The hook runs after the cell is queued, so a reader it wakes finds the event.
    if (readable_)
        readable_(dest->number);
    return 0;
}

// read(2): an overflow since the last read is reported once, with the FIFO cleared; variable
// data follows its event padded to whole events.
long SeqCore::read(int client, uint8_t* data, size_t size)
{
    Client* c = find(client);
    if (!c || !c->input)
        return -ENXIO;
    // The reader loses every queued event, and its following read starts from an empty FIFO.
    if (c->overflow) {
        c->fifo.clear();
        c->fifoCells = 0;
        c->overflow = false;
        return -ENOSPC;
    }
    long result = 0;
    int err = 0;
    // Copies whole events from the front while the buffer holds them; one that does not fit stays
    // queued. With 28-byte cells, a variable event with 30 bytes of data needs 1 + 2 cells of
    // buffer.
    while (size >= kEventSize) {
        if (c->fifo.empty()) {
            err = -EAGAIN;
            break;
        }
        const Cell& cell = c->fifo.front();
        size_t length = kEventSize;
        if (isVariable(cell.event))
            length += cellsFor(cell.data.size()) * kEventSize;
        if (length > size) {
            err = -EAGAIN;
            break;
        }
        snd_seq_event event = cell.event;
        if (isVariable(event)) {
            // The copy carries the payload length and a null pointer, since the data follows in
            // the buffer itself.
            event.data.ext.len = static_cast<unsigned>(cell.data.size());
            event.data.ext.ptr = nullptr;
        }
        std::memcpy(data, &event, kEventSize);
        // Zeroes the padding after the data, so the unused tail of the last cell holds no leftover
        // bytes.
        std::memset(data + kEventSize, 0, length - kEventSize);
        if (!cell.data.empty())
            std::memcpy(data + kEventSize, cell.data.data(), cell.data.size());
        data += length;
        size -= length;
        result += static_cast<long>(length);
        // Frees the cells that deliverOne counted when it queued the event.
        c->fifoCells -= cell.cells;
        c->fifo.pop_front();
    }
    // -EAGAIN is the answer only when nothing was copied: an empty FIFO, or a first event larger
    // than the buffer; a buffer shorter than one event gets 0.
    if (err == -EAGAIN && result > 0)
        err = 0;
    return err < 0 ? err : result;
}

void SeqCore::announce(int type, int client, int port)
{
    // A direct, fixed-length event from the system's Announce port, carrying the address that
    // changed.
    snd_seq_event event{};
    event.type = static_cast<unsigned char>(type);
    event.flags = SNDRV_SEQ_EVENT_LENGTH_FIXED;
    event.queue = SNDRV_SEQ_QUEUE_DIRECT;
    event.source = {SNDRV_SEQ_CLIENT_SYSTEM, SNDRV_SEQ_PORT_SYSTEM_ANNOUNCE};
    event.dest.client = SNDRV_SEQ_ADDRESS_SUBSCRIBERS;
    event.data.addr = {static_cast<unsigned char>(client), static_cast<unsigned char>(port)};
    // Errors are dropped: a full or filtering subscriber does not stop the change being announced.
    deliverToSubscribers(SNDRV_SEQ_CLIENT_SYSTEM, SNDRV_SEQ_PORT_SYSTEM_ANNOUNCE, event, {});
}

// The system's notice of a (un)subscription, to one port or (client SUBSCRIBERS) to everyone
// subscribed to the announcements.
void SeqCore::notifySubscription(int client, int port, const snd_seq_port_subscribe& subs, int type)
{
    snd_seq_event event{};
    event.type = static_cast<unsigned char>(type);
    event.flags = SNDRV_SEQ_EVENT_LENGTH_FIXED;
    event.queue = SNDRV_SEQ_QUEUE_DIRECT;
    event.source = {SNDRV_SEQ_CLIENT_SYSTEM, SNDRV_SEQ_PORT_SYSTEM_ANNOUNCE};
    event.dest = {static_cast<unsigned char>(client), static_cast<unsigned char>(port)};
    event.data.connect.sender = subs.sender;
    event.data.connect.dest = subs.dest;
    // A notice to one port goes through deliverOne, so it is lost without trace if that port lacks
    // WRITE capability or that client's FIFO is full.
    if (client == SNDRV_SEQ_ADDRESS_SUBSCRIBERS)
        deliverToSubscribers(SNDRV_SEQ_CLIENT_SYSTEM, SNDRV_SEQ_PORT_SYSTEM_ANNOUNCE, event, {});
    else
        deliverOne(event, {});
}

} // namespace norv::test
