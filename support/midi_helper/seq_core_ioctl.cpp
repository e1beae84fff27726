// The sequencer's ioctls: clients, ports and subscriptions, answered as the kernel answers them.
#include "support/midi_helper/seq_core.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace norv::test {

namespace {

// Reported by SYSTEM_INFO; kMaxPorts also caps how many ports one client may create.
constexpr int kMaxClients = 192;
constexpr int kMaxPorts = 254;
constexpr int kMaxQueues = 32;
// The upper bound SET_CLIENT_POOL accepts for input and output pool sizes; values outside 1 to
// this bound are ignored rather than refused.
constexpr int kMaxPoolCells = 2000;  // SNDRV_SEQ_MAX_EVENTS, SNDRV_SEQ_MAX_CLIENT_EVENTS
// The protocol of Debian 12's kernel: alsa-lib 1.2.8 asks nothing more of it.
constexpr int kProtocolVersion = SNDRV_PROTOCOL_VERSION(1, 0, 2);
// An end the caller does not own must carry both the plain bit and the SUBS bit to be connected.
constexpr unsigned kPermRead = SNDRV_SEQ_PORT_CAP_READ | SNDRV_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned kPermWrite = SNDRV_SEQ_PORT_CAP_WRITE | SNDRV_SEQ_PORT_CAP_SUBS_WRITE;

bool sameAddress(const snd_seq_addr& a, const snd_seq_addr& b)
{
    return a.client == b.client && a.port == b.port;
}

// A subscription is known by its two addresses. Zero flags in the request match any flags and
// queue; nonzero flags must equal both flags and queue. subscribe uses this to spot duplicates,
// unsubscribe to find one, and dropSubscription to remove every match.
bool matches(const snd_seq_port_subscribe& wanted, const snd_seq_port_subscribe& have)
{
    if (!sameAddress(wanted.sender, have.sender) || !sameAddress(wanted.dest, have.dest))
        return false;
    if (!wanted.flags)
        return true;
    return wanted.flags == have.flags && wanted.queue == have.queue;
}

// What a port keeps of what its owner sets.
void applyPortInfo(snd_seq_port_info& kept, const snd_seq_port_info& given)
{
    // An empty name keeps the current one, so a port created without a name stays port-N; a given
    // name is cut one byte short of the field and terminated.
    if (given.name[0]) {
        std::memset(kept.name, 0, sizeof kept.name);
        std::memcpy(kept.name, given.name, strnlen(given.name, sizeof kept.name - 1));
    }
    kept.capability = given.capability;
    kept.type = given.type;
    kept.midi_channels = given.midi_channels;
    kept.midi_voices = given.midi_voices;
    kept.synth_voices = given.synth_voices;
    // Only the timestamp flags are kept; GIVEN_PORT and any other bits are dropped.
    kept.flags = given.flags & (SNDRV_SEQ_PORT_FLG_TIMESTAMP | SNDRV_SEQ_PORT_FLG_TIME_REAL);
    kept.time_queue = given.time_queue;
}

} // namespace

// A third client may (dis)connect only ports that allow routing; each end the caller does not own
// must allow the subscription.
bool SeqCore::mayConnect(int caller, const snd_seq_port_subscribe& subs, const Port& sender, const Port& dest)
{
    // An owned sender needs nothing from its own capabilities: client 130 connecting its own port
    // to 131:0 needs only WRITE and SUBS_WRITE on 131:0. A third client also needs READ and
    // SUBS_READ on the sender, and neither end may be NO_EXPORT.
    const unsigned sc = sender.info.capability;
    const unsigned dc = dest.info.capability;
    if (caller != subs.sender.client && caller != subs.dest.client &&
        ((sc & SNDRV_SEQ_PORT_CAP_NO_EXPORT) || (dc & SNDRV_SEQ_PORT_CAP_NO_EXPORT)))
        return false;
    if (caller != subs.sender.client && (sc & kPermRead) != kPermRead)
        return false;
    return caller == subs.dest.client || (dc & kPermWrite) == kPermWrite;
}

void SeqCore::fillClientInfo(const Client& c, snd_seq_client_info& info) const
{
    info.client = c.number;
    info.type = static_cast<snd_seq_client_type_t>(c.type);
    std::memset(info.name, 0, sizeof info.name);
    std::memcpy(info.name, c.name.data(), std::min(c.name.size(), sizeof info.name - 1));
    info.filter = c.filter;
    info.event_lost = c.eventLost;
    std::memcpy(info.event_filter, c.eventFilter, sizeof info.event_filter);
    std::memset(info.multicast_filter, 0, sizeof info.multicast_filter);
    info.num_ports = static_cast<int>(c.ports.size());
    // The pid shows only for user clients; the system client reports -1.
    info.pid = c.type == USER_CLIENT ? c.pid : -1;
    info.card = -1;
    info.midi_version = 0;
    std::memset(info.reserved, 0, sizeof info.reserved);
}

void SeqCore::fillPortInfo(const Port& p, snd_seq_port_info& info) const
{
    // Copies the whole name field, its zero tail included.
    std::memcpy(info.name, p.info.name, sizeof info.name);
    info.capability = p.info.capability;
    info.type = p.info.type;
    info.midi_channels = p.info.midi_channels;
    info.midi_voices = p.info.midi_voices;
    info.synth_voices = p.info.synth_voices;
    // The use counts are the live lengths of each end's subscription lists.
    info.read_use = static_cast<int>(p.readers.size());
    info.write_use = static_cast<int>(p.writers.size());
    info.flags = p.info.flags;
    // time_queue is written only when the port timestamps; otherwise the caller's value stays in
    // place.
    if (p.info.flags & SNDRV_SEQ_PORT_FLG_TIMESTAMP)
        info.time_queue = p.info.time_queue;
}

// The lowest free number from 0, or the one asked for (refused when taken).
int SeqCore::createPort(Client& owner, snd_seq_port_info& info)
{
    // A client may create ports only on itself, and never a kernel port.
    if (info.addr.client != owner.number)
        return -EPERM;
    if (info.kernel)
        return -EINVAL;
    // A client that already holds 254 ports is refused with -EINVAL.
    if (static_cast<int>(owner.ports.size()) >= kMaxPorts)
        return -EINVAL;
    const bool given = info.flags & SNDRV_SEQ_PORT_FLG_GIVEN_PORT;
    // With GIVEN_PORT the number asked for must be free; otherwise a scan from 0 takes the lowest
    // gap, so ports 0, 1 and 3 give 2.
    int number = given ? info.addr.port : 0;
    if (given && owner.ports.count(number))
        return -EBUSY;
    if (!given)
        while (owner.ports.count(number))
            ++number;
    Port port;
    port.info.addr = {static_cast<unsigned char>(owner.number), static_cast<unsigned char>(number)};
    // The default name port-N stays unless the request carries a name.
    std::snprintf(port.info.name, sizeof port.info.name, "port-%d", number);
    applyPortInfo(port.info, info);
    owner.ports[number] = port;
    // The caller's info gets back the address actually used; its other fields keep what the caller
    // passed.
    info.addr = port.info.addr;
    announce(SNDRV_SEQ_EVENT_PORT_START, owner.number, number);
    return number;
}

void SeqCore::dropSubscription(const snd_seq_port_subscribe& info, int connector)
{
    // Removes every entry in the list that matches info.
    auto unlink = [&info](std::vector<std::shared_ptr<Subscription>>& list) {
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&info](const auto& s) { return matches(info, s->info); }),
                   list.end());
    };
    if (Port* sender = findPort(info.sender.client, info.sender.port)) {
        unlink(sender->readers);
        // Clearing the exclusive marks lets new subscriptions in again, since an exclusive
        // subscription is the only one on its ports.
        sender->readersExclusive = false;
    }
    if (Port* dest = findPort(info.dest.client, info.dest.port)) {
        unlink(dest->writers);
        dest->writersExclusive = false;
    }
    // Each user-client end other than the connector is told on its own port; the system client is
    // never notified this way.
    for (const snd_seq_addr& side : {info.sender, info.dest}) {
        const Client* c = find(side.client);
        if (c && c->type == USER_CLIENT && connector != side.client)
            notifySubscription(side.client, side.port, info, SNDRV_SEQ_EVENT_PORT_UNSUBSCRIBED);
    }
}

// A port goes with its subscriptions; the other end of each hears of it.
void SeqCore::deletePort(Client& owner, int port)
{
    auto it = owner.ports.find(port);
    if (it == owner.ports.end())
        return;
    // The subscriptions are copied out first, because dropSubscription erases from the very lists
    // being walked.
    std::vector<snd_seq_port_subscribe> gone;
    for (const auto& s : it->second.readers)
        gone.push_back(s->info);
    for (const auto& s : it->second.writers)
        gone.push_back(s->info);
    const int number = owner.number;
    // The owner is passed as connector, so only the far end of each subscription is told on its
    // port.
    for (const auto& info : gone)
        dropSubscription(info, number);
    // The port is erased only after its subscriptions are gone; PORT_EXIT then goes to the
    // subscribers of Announce.
    owner.ports.erase(port);
    announce(SNDRV_SEQ_EVENT_PORT_EXIT, number, port);
}

int SeqCore::subscribe(Client& caller, snd_seq_port_subscribe& subs)
{
    Port* sender = findPort(subs.sender.client, subs.sender.port);
    Port* dest = findPort(subs.dest.client, subs.dest.port);
    if (!sender || !dest)
        return -EINVAL;
    if (!mayConnect(caller.number, subs, *sender, *dest))
        return -EPERM;
    // An exclusive subscription needs both ends unused. A shared one is refused when either end
    // holds an exclusive one or when the same pair already exists; with zero flags in the request,
    // any flags count as the same.
    const bool exclusive = subs.flags & SNDRV_SEQ_PORT_SUBS_EXCLUSIVE;
    if (exclusive) {
        if (!sender->readers.empty() || !dest->writers.empty())
            return -EBUSY;
    } else {
        if (sender->readersExclusive || dest->writersExclusive)
            return -EBUSY;
        auto same = [&subs](const auto& s) { return matches(subs, s->info); };
        if (std::any_of(sender->readers.begin(), sender->readers.end(), same) ||
            std::any_of(dest->writers.begin(), dest->writers.end(), same))
            return -EBUSY;
    }
    auto sub = std::make_shared<Subscription>();
    sub->info = subs;
    // The ends are told before the subscription is stored, so read_use and write_use still show
    // the old counts while these notices are delivered.
    for (const snd_seq_addr& side : {subs.sender, subs.dest}) {
        const Client* c = find(side.client);
        if (c && c->type == USER_CLIENT && caller.number != side.client)
            notifySubscription(side.client, side.port, subs, SNDRV_SEQ_EVENT_PORT_SUBSCRIBED);
    }
    sender = findPort(subs.sender.client, subs.sender.port);
    dest = findPort(subs.dest.client, subs.dest.port);
    sender->readers.push_back(sub);
    dest->writers.push_back(sub);
    // Both ends record whether this subscription is exclusive; a shared one sets false, which the
    // check above already required.
    sender->readersExclusive = dest->writersExclusive = exclusive;
    // Every subscriber of Announce then hears of it, the caller and both ends included.
    notifySubscription(SNDRV_SEQ_ADDRESS_SUBSCRIBERS, 0, subs, SNDRV_SEQ_EVENT_PORT_SUBSCRIBED);
    return 0;
}

int SeqCore::unsubscribe(Client& caller, const snd_seq_port_subscribe& subs)
{
    Port* sender = findPort(subs.sender.client, subs.sender.port);
    Port* dest = findPort(subs.dest.client, subs.dest.port);
    // Unknown ends answer -ENXIO here, where subscribe answers -EINVAL.
    if (!sender || !dest)
        return -ENXIO;
    if (!mayConnect(caller.number, subs, *sender, *dest))
        return -EPERM;
    // The first match in the sender's list is taken, and its stored record, with its real flags
    // and queue, is the one dropped and announced.
    auto it = std::find_if(sender->readers.begin(), sender->readers.end(),
                           [&subs](const auto& s) { return matches(subs, s->info); });
    if (it == sender->readers.end())
        return -ENOENT;
    const snd_seq_port_subscribe info = (*it)->info;
    // The caller is the connector: it is not told on its own port, only through Announce if it
    // subscribed there.
    dropSubscription(info, caller.number);
    notifySubscription(SNDRV_SEQ_ADDRESS_SUBSCRIBERS, 0, info, SNDRV_SEQ_EVENT_PORT_UNSUBSCRIBED);
    return 0;
}

int SeqCore::ioctl(int client, unsigned int cmd, void* arg)
{
    Client* caller = find(client);
    if (!caller)
        return -ENXIO;
    switch (cmd) {
    case SNDRV_SEQ_IOCTL_PVERSION:
        *static_cast<int*>(arg) = kProtocolVersion;
        return 0;
    // The version a client claims is stored and never checked.
    case SNDRV_SEQ_IOCTL_USER_PVERSION:
        caller->userVersion = *static_cast<int*>(arg);
        return 0;
    case SNDRV_SEQ_IOCTL_CLIENT_ID:
        *static_cast<int*>(arg) = caller->number;
        return 0;
    // The limits come from the constants above; cur_clients counts the system client too.
    case SNDRV_SEQ_IOCTL_SYSTEM_INFO: {
        auto* info = static_cast<snd_seq_system_info*>(arg);
        std::memset(info, 0, sizeof *info);
        info->queues = kMaxQueues;
        info->clients = kMaxClients;
        info->ports = kMaxPorts;
        info->channels = 256;
        info->cur_clients = static_cast<int>(clients_.size());
        return 0;
    }
    // Checks only that the client exists, is little-endian and uses a long no wider than this
    // process's; nothing is stored.
    case SNDRV_SEQ_IOCTL_RUNNING_MODE: {
        auto* info = static_cast<snd_seq_running_info*>(arg);
        if (!find(info->client))
            return -ENOENT;
        return (info->big_endian || info->cpu_mode > sizeof(long)) ? -EINVAL : 0;
    }
    case SNDRV_SEQ_IOCTL_GET_CLIENT_INFO:
    case SNDRV_SEQ_IOCTL_SET_CLIENT_INFO:
    case SNDRV_SEQ_IOCTL_QUERY_NEXT_CLIENT:
    case SNDRV_SEQ_IOCTL_GET_CLIENT_POOL:
    case SNDRV_SEQ_IOCTL_SET_CLIENT_POOL:
    case SNDRV_SEQ_IOCTL_REMOVE_EVENTS:
        return ioctlClient(*caller, cmd, arg);
    case SNDRV_SEQ_IOCTL_CREATE_PORT:
    case SNDRV_SEQ_IOCTL_DELETE_PORT:
    case SNDRV_SEQ_IOCTL_GET_PORT_INFO:
    case SNDRV_SEQ_IOCTL_SET_PORT_INFO:
    case SNDRV_SEQ_IOCTL_QUERY_NEXT_PORT:
        return ioctlPort(*caller, cmd, arg);
    case SNDRV_SEQ_IOCTL_SUBSCRIBE_PORT:
    case SNDRV_SEQ_IOCTL_UNSUBSCRIBE_PORT:
    case SNDRV_SEQ_IOCTL_GET_SUBSCRIPTION:
    case SNDRV_SEQ_IOCTL_QUERY_SUBS:
        return ioctlSubscription(*caller, cmd, arg);
    // No queue exists, and none can be made: the answers the kernel gives for a missing queue.
    case SNDRV_SEQ_IOCTL_CREATE_QUEUE:
        return -ENOMEM;
    case SNDRV_SEQ_IOCTL_SET_QUEUE_TEMPO:
        return -EPERM;
    case SNDRV_SEQ_IOCTL_DELETE_QUEUE:
    case SNDRV_SEQ_IOCTL_GET_QUEUE_INFO:
    case SNDRV_SEQ_IOCTL_SET_QUEUE_INFO:
    case SNDRV_SEQ_IOCTL_GET_NAMED_QUEUE:
    case SNDRV_SEQ_IOCTL_GET_QUEUE_STATUS:
    case SNDRV_SEQ_IOCTL_GET_QUEUE_TEMPO:
    case SNDRV_SEQ_IOCTL_GET_QUEUE_TIMER:
    case SNDRV_SEQ_IOCTL_SET_QUEUE_TIMER:
    case SNDRV_SEQ_IOCTL_GET_QUEUE_CLIENT:
    case SNDRV_SEQ_IOCTL_SET_QUEUE_CLIENT:
        return -EINVAL;
    // Any other command gets -ENOTTY.
    default:
        return -ENOTTY;
    }
}

int SeqCore::ioctlClient(Client& caller, unsigned int cmd, void* arg)
{
    // The three client-info commands share one layout; SET may change only the caller's own
    // record, and never its type.
    if (cmd == SNDRV_SEQ_IOCTL_GET_CLIENT_INFO || cmd == SNDRV_SEQ_IOCTL_QUERY_NEXT_CLIENT ||
        cmd == SNDRV_SEQ_IOCTL_SET_CLIENT_INFO) {
        auto* info = static_cast<snd_seq_client_info*>(arg);
        if (cmd == SNDRV_SEQ_IOCTL_SET_CLIENT_INFO) {
            if (info->client != caller.number)
                return -EPERM;
            if (info->type != caller.type)
                return -EINVAL;
            // An empty name keeps the current one; a given name is cut one byte short of the
            // field.
            if (info->name[0])
                caller.name.assign(info->name, strnlen(info->name, sizeof info->name - 1));
            caller.filter = info->filter;
            caller.eventLost = info->event_lost;
            std::memcpy(caller.eventFilter, info->event_filter, sizeof caller.eventFilter);
            return 0;
        }
        const Client* c = nullptr;
        if (cmd == SNDRV_SEQ_IOCTL_GET_CLIENT_INFO) {
            c = find(info->client);
        } else {
            // QUERY_NEXT gives the lowest client number above the one named; -1 starts the walk at
            // 0, so the system client comes first.
            auto it = clients_.lower_bound(std::max(info->client + 1, 0));
            c = it == clients_.end() ? nullptr : &it->second;
        }
        if (!c)
            return -ENOENT;
        fillClientInfo(*c, *info);
        return 0;
    }
    // Only input removal has any effect, and it empties the caller's whole FIFO whatever other
    // criteria the request holds; output removal, or a caller without input, succeeds doing
    // nothing.
    if (cmd == SNDRV_SEQ_IOCTL_REMOVE_EVENTS) {
        auto* info = static_cast<snd_seq_remove_events*>(arg);
        if ((info->remove_mode & SNDRV_SEQ_REMOVE_INPUT) && caller.input) {
            caller.fifo.clear();
            caller.fifoCells = 0;
            caller.overflow = false;
        }
        return 0;
    }
    // GET_CLIENT_POOL and SET_CLIENT_POOL both end here; after a SET the record is read back, so
    // the caller sees what was kept.
    auto* pool = static_cast<snd_seq_client_pool*>(arg);
    if (cmd == SNDRV_SEQ_IOCTL_SET_CLIENT_POOL) {
        // Out-of-range sizes are ignored one by one rather than refused: output_pool 5000 leaves
        // the old pool, while a valid output_room in the same call still applies.
        if (pool->client != caller.number)
            return -EINVAL;
        if (pool->output_pool >= 1 && pool->output_pool <= kMaxPoolCells)
            caller.outputPool = pool->output_pool;
        if (caller.input && pool->input_pool >= 1 && pool->input_pool <= kMaxPoolCells &&
            pool->input_pool != caller.fifoSize) {
            // A new pool for the FIFO: what waited in the old one is gone.
            caller.fifo.clear();
            caller.fifoCells = 0;
            caller.overflow = false;
            caller.fifoSize = pool->input_pool;
        }
        // Room is checked against the pool just set, so room 600 with pool 1000 in one call is
        // kept.
        if (pool->output_room >= 1 && pool->output_room <= caller.outputPool)
            caller.outputRoom = pool->output_room;
    }
    // GET may read any client's pool, not only the caller's.
    const Client* c = find(pool->client);
    if (!c)
        return -ENOENT;
    std::memset(pool, 0, sizeof *pool);
    pool->client = c->number;
    pool->output_pool = c->outputPool;
    pool->output_room = c->outputRoom;
    pool->output_free = c->outputPool;  // direct events never take cells from it
    pool->input_pool = c->fifoSize;
    // What deliverOne can still queue: fifoSize 200 with three one-cell events waiting gives 197.
    pool->input_free = c->fifoSize - c->fifoCells;
    return 0;
}

int SeqCore::ioctlPort(Client& caller, unsigned int cmd, void* arg)
{
    // Every port command uses the snd_seq_port_info layout.
    auto* info = static_cast<snd_seq_port_info*>(arg);
    switch (cmd) {
    case SNDRV_SEQ_IOCTL_CREATE_PORT: {
        int number = createPort(caller, *info);
        // The new port's number goes back in info->addr; the ioctl itself answers 0.
        return number < 0 ? number : 0;
    }
    case SNDRV_SEQ_IOCTL_DELETE_PORT:
        if (info->addr.client != caller.number)
            return -EPERM;
        if (!caller.ports.count(info->addr.port))
            return -ENOENT;
        deletePort(caller, info->addr.port);
        return 0;
    case SNDRV_SEQ_IOCTL_SET_PORT_INFO:
        if (info->addr.client != caller.number)
            return -EPERM;
        // A port number the caller does not have is accepted silently and changes nothing.
        if (Port* p = findPort(caller.number, info->addr.port))
            applyPortInfo(p->info, *info);
        return 0;
    case SNDRV_SEQ_IOCTL_GET_PORT_INFO: {
        const Client* c = find(info->addr.client);
        if (!c)
            return -ENXIO;
        auto it = c->ports.find(info->addr.port);
        if (it == c->ports.end())
            return -ENOENT;
        fillPortInfo(it->second, *info);
        return 0;
    }
    default: {  // QUERY_NEXT_PORT: the nearest port after the one named (255 wraps to 0)
        const Client* c = find(info->addr.client);
        if (!c)
            return -ENXIO;
        // The port byte plus one wraps within 0 to 255: after port 3 the search starts at 4, after
        // 255 at 0, which gives the client's first port again.
        const int from = static_cast<unsigned char>(info->addr.port + 1);
        auto it = c->ports.lower_bound(from);
        if (it == c->ports.end())
            return -ENOENT;
        info->addr = it->second.info.addr;
        fillPortInfo(it->second, *info);
        return 0;
    }
    }
}

int SeqCore::ioctlSubscription(Client& caller, unsigned int cmd, void* arg)
{
    if (cmd == SNDRV_SEQ_IOCTL_SUBSCRIBE_PORT)
        return subscribe(caller, *static_cast<snd_seq_port_subscribe*>(arg));
    if (cmd == SNDRV_SEQ_IOCTL_UNSUBSCRIBE_PORT)
        return unsubscribe(caller, *static_cast<snd_seq_port_subscribe*>(arg));
    // GET_SUBSCRIPTION takes the first subscription from that sender to that destination, whatever
    // its flags, and copies the whole record back.
    if (cmd == SNDRV_SEQ_IOCTL_GET_SUBSCRIPTION) {
        auto* subs = static_cast<snd_seq_port_subscribe*>(arg);
        Port* sender = findPort(subs->sender.client, subs->sender.port);
        if (!sender)
            return -EINVAL;
        for (const auto& s : sender->readers)
            if (sameAddress(s->info.dest, subs->dest)) {
                *subs = s->info;
                return 0;
            }
        return -ENOENT;
    }
    auto* query = static_cast<snd_seq_query_subs*>(arg);
    // QUERY_SUBS walks one end's list by index; num_subs is filled in before the index is checked.
    Port* root = findPort(query->root.client, query->root.port);
    if (!root || (query->type != SNDRV_SEQ_QUERY_SUBS_READ && query->type != SNDRV_SEQ_QUERY_SUBS_WRITE))
        return -ENXIO;
    const bool reading = query->type == SNDRV_SEQ_QUERY_SUBS_READ;
    const auto& list = reading ? root->readers : root->writers;
    query->num_subs = static_cast<int>(list.size());
    if (query->index < 0 || query->index >= query->num_subs)
        return -ENOENT;
    const auto& s = list[static_cast<size_t>(query->index)]->info;
    // For a READ query the other end is the destination; for a WRITE query it is the sender.
    query->addr = reading ? s.dest : s.sender;
    query->flags = s.flags;
    query->queue = s.queue;
    return 0;
}

} // namespace norv::test
