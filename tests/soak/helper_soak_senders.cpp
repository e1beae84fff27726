/*
 * Simulated peers for a soak test that drive a MIDI helper over four paths: a TCP stream
 * (StreamSender), plain loopback datagrams (FastSender), sequenced datagrams passed through a
 * LossyChannel (WifiSender) and a clock source (ClockSender). Each sender's act makes one roll of
 * 0 to 99 that picks one action, and it tracks what it holds so that releaseAll can end it; a key
 * packs channel * 128 + note. A WifiSender packet goes to LossyChannel::submit, which drops,
 * duplicates, delays or stalls it, and LossyChannel::deliver later hands it back to
 * WifiSender::deliver to be sent. Per token, WifiSender logs what it sent, delivered and saw
 * acknowledged; expectation turns these logs into counts, and commit folds them away before the
 * next round.
 */
#include "helper_soak_senders.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>

#include "midi_helper/event_loop.h"

namespace norv::test {
namespace {

// True for rolls 0 to percent - 1 of 0..99, so chance(rng, 30) holds about 30% of the time.
bool chance(Rng& rng, int percent)
{
    return int(rng() % 100) < percent;
}

// Advances from begin, so the cost grows with the size of a set or map; items must not be empty,
// and every caller checks held_.empty() first.
template <typename Container>
auto pick(Rng& rng, const Container& items)
{
    auto it = items.begin();
    std::advance(it, ptrdiff_t(rng() % items.size()));
    return *it;
}

// For key 316, channelOf gives 2 and noteOf gives 60.
uint8_t channelOf(int key) { return uint8_t(key / 128); }
uint8_t noteOf(int key) { return uint8_t(key % 128); }

// The last byte carries a 1-based channel, so key 316 (channel 2) sends 3; the phases used here
// are 1 for on, 2 for off and 3 for a retrigger.
Bytes notePacket(uint8_t phase, int key, uint8_t velocity)
{
    return packet("NPM2", {phase, noteOf(key), velocity, uint8_t(channelOf(key) + 1)});
}

// The length comes first; a two-byte message such as channel pressure leaves data2 at 0.
Bytes raw(uint8_t length, uint8_t status, uint8_t data1, uint8_t data2 = 0)
{
    return packet("NPM3", {length, status, data1, data2});
}

// A note-off in one of the three forms a sender may use.
Bytes noteOff(Rng& rng, int key)
{
    // The form is chosen uniformly: a 0x80 note-off with release velocity 64, a 0x90 note-on with
    // velocity 0, or a phase-2 note packet.
    switch (rng() % 3) {
    case 0: return raw(3, uint8_t(0x80 | channelOf(key)), noteOf(key), 64);
    case 1: return raw(3, uint8_t(0x90 | channelOf(key)), noteOf(key), 0);
    default: return notePacket(2, key, 0);
    }
}

// A controller, pitch bend or pressure message that holds nothing.
Bytes expression(Rng& rng, uint8_t channel)
{
    // The three kinds are controller 1, a pitch bend with LSB 0 and the value as MSB, and two-byte
    // channel pressure; none of them is controller 64, so sustain state is left alone.
    const auto kind = rng() % 3;
    const uint8_t value = uint8_t(rng() % 128);
    switch (kind) {
    case 0: return raw(3, uint8_t(0xB0 | channel), 1, value);
    case 1: return raw(3, uint8_t(0xE0 | channel), 0, value);
    default: return raw(2, uint8_t(0xD0 | channel), value);
    }
}

// One of four fixed levels, each with equal chance.
uint8_t velocity(Rng& rng)
{
    static const uint8_t levels[] = {40, 80, 100, 127};
    return levels[rng() % 4];
}

// Binding to port 0 makes the kernel choose a local loopback port, so the helper's replies come
// back to this socket.
UniqueFd datagramSocket()
{
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in local = ipv4("127.0.0.1", 0);
    ::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local);
    return fd;
}

// The result is not inspected, so a failed send looks the same as a datagram the network lost.
void sendTo(int fd, const sockaddr_in& to, const Bytes& bytes)
{
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

} // namespace

// The channel is 0 to 2 and the note 60 to 67, so every sender draws from the same 24 keys;
// channel 1 with offset 3 gives 128 + 63 = 191.
int sharedKey(Rng& rng)
{
    const int channel = int(rng() % 3);
    return channel * 128 + 60 + int(rng() % 8);
}

// ---- Stream peers ----

StreamSender::StreamSender(int port, bool strideCapable, bool heartbeats)
    : port_(port)
    , strideCapable_(strideCapable)
    , heartbeats_(heartbeats)
{
}

// A fresh connection starts with nothing held or sustained from this peer's side.
void StreamSender::connect()
{
    fd_ = connectTcp("127.0.0.1", port_);
    held_.clear();
    sustain_ = false;
}

// Anything short of a full write (an error or a partial send) closes the socket and returns false;
// MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. With no socket it just returns false.
bool StreamSender::send(const Bytes& payload)
{
    const Bytes bytes = frame(payload);
    if (fd_ && ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size()))
        return true;
    fd_.reset();
    return false;
}

// Half the time a zero-timeout SO_LINGER makes the close reset the connection instead of ending it
// in order; held_ is left as it is until the next connect.
void StreamSender::dropConnection(Rng& rng)
{
    if (fd_ && chance(rng, 50)) {
        const linger reset{1, 0};
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    fd_.reset();
}

void StreamSender::act(Rng& rng)
{
    if (!fd_)
        return;
    // Branches fall through when their guard fails: with nothing held, rolls 30 to 69 all toggle
    // sustain, and for a peer that is not stride capable, rolls 80 to 91 all drop the connection;
    // 92 to 99 do nothing.
    const int roll = int(rng() % 100);
    if (roll < 30) {
        const int key = sharedKey(rng);
        // insert(...).second is false for a key that is already held, so no second note-on is
        // sent; at most four keys are held.
        if (held_.size() < 4 && held_.insert(key).second)
            send(notePacket(1, key, velocity(rng)));
    } else if (roll < 60 && !held_.empty()) {
        const int key = pick(rng, held_);
        held_.erase(key);
        send(noteOff(rng, key));
    } else if (roll < 66 && !held_.empty()) {
        // A retrigger, sometimes let go of at once (a quick double strike).
        const int key = pick(rng, held_);
        // Phase 3 keeps the key held unless the 30% branch below releases it.
        send(notePacket(3, key, velocity(rng)));
        if (chance(rng, 30)) {
            held_.erase(key);
            send(noteOff(rng, key));
        }
    } else if (roll < 70) {
        // Sustain is only ever sent on channel 0.
        sustain_ = !sustain_;
        send(raw(3, 0xB0, 64, sustain_ ? 127 : 0));
    } else if (roll < 78) {
        send(expression(rng, uint8_t(rng() % 3)));
    } else if (roll < 80) {
        // All Notes Off on one channel ends what this peer holds there.
        const uint8_t channel = uint8_t(rng() % 3);
        // Keys on that channel are forgotten before controller 123 is sent, so releaseAll does not
        // send note-offs for them later.
        std::erase_if(held_, [channel](int key) { return channelOf(key) == channel; });
        send(raw(3, uint8_t(0xB0 | channel), 123, 0));
    } else if (roll < 87 && strideCapable_) {
        // Off, or a quarter or half beat (240 or 480 960ths), not quantised.
        static const uint16_t steps[] = {0, 0, 240, 480};
        const uint16_t step = steps[rng() % 4];
        // The step goes big-endian: 480 is sent as 0x01, 0xE0.
        send(packet("NPM9", {uint8_t(step >> 8), uint8_t(step & 0xFF), 0, 0}));
    } else if (roll < 90 && strideCapable_) {
        // The second byte is drawn from 10 to 100 and the fourth from 0 to 100.
        send(packet("NPMG", {0, uint8_t(10 + rng() % 91), 0, uint8_t(rng() % 101)}));
    } else if (roll < 92) {
        dropConnection(rng);
    }
}

void StreamSender::service(SoakClock::time_point now)
{
    if (!fd_)
        return;
    // Heartbeats go out at most every 100 ms, and only when this peer was built with them.
    if (heartbeats_ && now >= nextBeat_) {
        send(packet("NPM8", {}));
        nextBeat_ = now + std::chrono::milliseconds(100);
    }
    uint8_t buffer[512];
    // Drains everything pending without blocking; on EINTR the loop also stops and the rest is
    // read on the next call.
    while (fd_) {
        const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            continue; // heartbeat echoes
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            fd_.reset(); // the helper closed the stream
        break;
    }
}

void StreamSender::releaseAll()
{
    // std::exchange empties held_ first, so the keys are forgotten even when the connection is
    // gone and the sends fail.
    for (int key : std::exchange(held_, {}))
        send(notePacket(2, key, 0));
    // The sustain release is sent only if sustain was on.
    if (std::exchange(sustain_, false))
        send(raw(3, 0xB0, 64, 0));
}

// ---- Fast MIDI datagrams ----

FastSender::FastSender(int port)
    : helper_(ipv4("127.0.0.1", port))
    , fd_(datagramSocket())
{
}

// There is no connection to lose, so unlike the stream sender nothing is reset or reported.
void FastSender::send(const Bytes& datagram)
{
    sendTo(fd_.get(), helper_, datagram);
}

void FastSender::act(Rng& rng)
{
    // With nothing held, rolls 50 to 89 all become expression messages; 90 to 99 do nothing. At
    // most three keys are held.
    const int roll = int(rng() % 100);
    if (roll < 25) {
        // A tap on the helper's own channel; it releases itself.
        send(packet("NPM1", {0, uint8_t(60 + rng() % 8), velocity(rng)}, 16));
    } else if (roll < 50) {
        const int key = sharedKey(rng);
        if (held_.size() < 3 && held_.insert(key).second)
            send(notePacket(1, key, velocity(rng)));
    } else if (roll < 75 && !held_.empty()) {
        const int key = pick(rng, held_);
        held_.erase(key);
        send(noteOff(rng, key));
    } else if (roll < 82 && !held_.empty()) {
        // A retrigger, sometimes let go of at once (a quick double strike).
        const int key = pick(rng, held_);
        send(notePacket(3, key, velocity(rng)));
        if (chance(rng, 30)) {
            held_.erase(key);
            send(noteOff(rng, key));
        }
    } else if (roll < 90) {
        send(expression(rng, uint8_t(rng() % 3)));
    }
}

void FastSender::releaseAll()
{
    for (int key : std::exchange(held_, {}))
        send(notePacket(2, key, 0));
}

// ---- The lossy channel ----

void LossyChannel::submit(WifiSender& from, uint32_t token, uint32_t sequence, Bytes bytes, Rng& rng, SoakClock::time_point now)
{
    using std::chrono::milliseconds;
    // The stall is checked before the drop, so a dropped packet can still start a stall of 100 to
    // 199 ms.
    if (rng() % 1000 < 3) {
        // The network stalls: what is sent meanwhile arrives together, too late to be played.
        ++stalls;
        stalledUntil_ = now + milliseconds(100 + rng() % 100);
    }
    if (chance(rng, 10)) {
        ++dropped;
        return;
    }
    if (chance(rng, 10)) {
        ++duplicated;
        // The copy must be queued before the original's bytes are moved below; it gets its own
        // delay of 0 to 29 ms, held back until the stall ends.
        queue_.push_back({std::max(now + milliseconds(rng() % 30), stalledUntil_), &from, token, sequence, bytes});
    }
    SoakClock::time_point due = now;
    if (chance(rng, 20)) {
        ++delayed;
        // A delayed packet waits 5 to 40 ms more; clamping to stalledUntil_ below bunches
        // everything sent during a stall at its end.
        due += milliseconds(5 + rng() % 36);
    }
    queue_.push_back({std::max(due, stalledUntil_), &from, token, sequence, std::move(bytes)});
}

void LossyChannel::deliver(SoakClock::time_point now, bool all)
{
    // The partition keeps queue order and puts due items first; all forces every item out. For
    // example, at now 20 ms with items due at 12, 5 and 30, the first two are sent in the order 5,
    // 12 and the one due at 30 stays queued.
    auto firstLater = std::stable_partition(queue_.begin(), queue_.end(), [&](const Item& item) { return all || item.due <= now; });
    std::vector<Item> due(std::make_move_iterator(queue_.begin()), std::make_move_iterator(firstLater));
    // Items leave the queue before they are sent, so each one is delivered once.
    queue_.erase(queue_.begin(), firstLater);
    std::stable_sort(due.begin(), due.end(), [](const Item& a, const Item& b) { return a.due < b.due; });
    for (const Item& item : due)
        item.from->deliver(item.token, item.sequence, item.bytes);
}

void LossyChannel::forget(const WifiSender& from, uint32_t token)
{
    // Used when a sender goes silent, so nothing queued under that token arrives afterwards;
    // senders are matched by address.
    std::erase_if(queue_, [&](const Item& item) { return item.from == &from && item.token == token; });
}

// ---- Wi-Fi senders ----

WifiExpectation& WifiExpectation::operator+=(const WifiExpectation& other)
{
    gapEvents += other.gapEvents;
    duplicatesLeast += other.duplicatesLeast;
    duplicatesMost += other.duplicatesMost;
    newEvents += other.newEvents;
    recoverable += other.recoverable;
    return *this;
}

// The skew is 5,000,000,000 µs plus 1000 µs per first token, so a sender with token 3 reads 5003 s
// ahead of the monotonic clock. The constructor ends by rejoining, which takes firstToken as the
// first token.
WifiSender::WifiSender(int port, LossyChannel& channel, bool v2, bool strideCapable, uint32_t firstToken)
    : channel_(channel)
    , helper_(ipv4("127.0.0.1", port))
    , fd_(datagramSocket())
    , v2_(v2)
    , strideCapable_(strideCapable)
    , nextToken_(firstToken)
    , skewUs_(uint64_t(firstToken) * 1000 + 5'000'000'000ull) // a clock of its own
{
    rejoin();
}

uint64_t WifiSender::senderTimeUs() const
{
    return EventLoop::monotonicNs() / 1000 + skewUs_;
}

void WifiSender::rejoin()
{
    // Event sequence numbers restart under each token, and record's pre-increment makes the first
    // one 1.
    token_ = nextToken_++;
    sequence_ = eventSequence_ = 0;
    opened_ = false;
    silentUntil_.reset();
    settleFrom_ = 1;
    settledAck_ = false;
    held_.clear();
    sustainMask_ = step_ = 0;
    recent_.clear();
    // Creates an empty log for the token, so it takes part in expectation even if nothing is ever
    // acknowledged.
    logs_[token_];
    // The 1500 ms no-answer timeout in tick counts from here.
    lastAck_ = SoakClock::now();
}

void WifiSender::record(Bytes payload)
{
    recent_.push_back({++eventSequence_, senderTimeUs(), std::move(payload)});
    // Only the four newest events are kept; tick resends some of them in each packet.
    if (recent_.size() > 4)
        recent_.pop_front();
}

void WifiSender::act(Rng& rng, SoakClock::time_point now)
{
    // Nothing happens until the helper has acknowledged this token, or while the sender is silent.
    if (!opened_ || silentUntil_)
        return;
    // With nothing held, rolls 30 to 71 become taps. Without stride, rolls 76 to 83 all go silent;
    // 84 to 99 do nothing.
    const int roll = int(rng() % 100);
    if (roll < 30) {
        const int key = sharedKey(rng);
        if (held_.size() < 4 && !held_.count(key)) {
            held_[key] = velocity(rng);
            record(notePacket(1, key, held_[key]));
        }
    } else if (roll < 60 && !held_.empty()) {
        const int key = pick(rng, held_).first;
        held_.erase(key);
        record(noteOff(rng, key));
    } else if (roll < 72) {
        // A tap whose both halves may travel in one packet.
        const int key = sharedKey(rng);
        if (!held_.count(key)) {
            record(notePacket(1, key, velocity(rng)));
            record(notePacket(2, key, 0));
        }
    } else if (roll < 76) {
        sustainMask_ ^= 1;
        record(raw(3, 0xB0, 64, (sustainMask_ & 1) ? 127 : 0));
    } else if (roll < 82 && strideCapable_) {
        // Only changes the step carried by v2 packets: a step that is on is turned off, and a step
        // that is off becomes 240 or 480, each with equal chance.
        step_ = step_ != 0 ? 0 : uint16_t(chance(rng, 50) ? 240 : 480);
    } else if (roll < 84) {
        // Goes silent holding its notes, then comes back under a new token.
        channel_.forget(*this, token_);
        // held_ is kept through the silence (300 to 2499 ms), and rejoin later drops it under a
        // new token.
        silentUntil_ = now + std::chrono::milliseconds(300 + rng() % 2200);
    }
}

void WifiSender::tick(Rng& rng, SoakClock::time_point now, bool lossless)
{
    // Acks are read first, so opened_ and lastAck_ are current before the silence and timeout
    // checks.
    readAcks(now);
    if (silentUntil_) {
        if (now < *silentUntil_)
            return;
        rejoin();
    }
    if (opened_ && now - lastAck_ > std::chrono::milliseconds(1500)) {
        // The helper no longer answers this token: it closed the peer (silent for too long).
        logs_[token_].abandoned = true;
        rejoin();
    }
    // One packet goes out each tick, even with no new events; until the token is opened it carries
    // only token, sequence and time.
    WifiPacket p;
    p.v2 = v2_;
    p.token = token_;
    p.sequence = ++sequence_;
    p.sendTime = senderTimeUs();
    if (opened_) {
        p.sustainMask = sustainMask_;
        for (const auto& [key, velocity] : held_) {
            if (v2_)
                p.holds.emplace_back(key, velocity);
            else
                p.heldKeys.push_back(key);
        }
        if (v2_)
            p.step = step_;
        // The newest event and up to three before it again, so a lost packet is mostly recovered.
        const size_t count = recent_.empty() ? 0 : 1 + rng() % recent_.size();
        p.records.assign(recent_.end() - ptrdiff_t(count), recent_.end());
    }
    // Every packet sent before the first ack of its token counts as an opening.
    if (!opened_)
        logs_[token_].openings.insert(p.sequence);
    // Records which events this packet carries, for expectation.
    auto& events = logs_[token_].events[p.sequence];
    for (const auto& r : p.records)
        events.push_back(r.sequence);
    // When lossless, the packet skips the lossy channel and is sent at once.
    if (lossless)
        deliver(token_, p.sequence, p.bytes());
    else
        channel_.submit(*this, token_, p.sequence, p.bytes(), rng, now);
}

void WifiSender::readAcks(SoakClock::time_point now)
{
    uint8_t ack[64];
    ssize_t n;
    while ((n = ::recv(fd_.get(), ack, sizeof ack, MSG_DONTWAIT)) >= 0) {
        // Anything other than a 28-byte reply with 'N' at byte 0 and '1' at byte 3 is skipped;
        // token and sequence are read big-endian from bytes 4 to 11.
        if (n != 28 || ack[0] != 'N' || ack[3] != '1')
            continue;
        const uint32_t token = uint32_t(ack[4]) << 24 | uint32_t(ack[5]) << 16 | uint32_t(ack[6]) << 8 | ack[7];
        const uint32_t sequence = uint32_t(ack[8]) << 24 | uint32_t(ack[9]) << 16 | uint32_t(ack[10]) << 8 | ack[11];
        // Acks for earlier tokens still count while their logs exist, that is until commit.
        if (auto log = logs_.find(token); log != logs_.end())
            log->second.acked.insert(sequence);
        if (token == token_) {
            opened_ = true;
            lastAck_ = now;
            // Settled once any ack covers a sequence sent after the last releaseAll.
            settledAck_ = settledAck_ || sequence >= settleFrom_;
        }
    }
}

// While silent, the silence is ended at once, so the next tick rejoins with nothing held.
void WifiSender::releaseAll(SoakClock::time_point now)
{
    if (silentUntil_) {
        silentUntil_ = now; // back now, under a new token
        return;
    }
    // Not yet opened means settleFrom_ is still 1 from rejoin, so the first ack settles the
    // sender.
    if (!opened_)
        return; // settles with the opening's acknowledgement
    for (const auto& [key, velocity] : std::exchange(held_, {}))
        record(notePacket(2, key, 0));
    if (std::exchange(sustainMask_, 0))
        record(raw(3, 0xB0, 64, 0));
    // Only an ack for a packet sent after these releases settles the sender; such a packet also
    // carries the emptied hold list and sustain mask 0.
    settleFrom_ = sequence_ + 1;
    settledAck_ = false;
}

bool WifiSender::settled() const
{
    return opened_ && settledAck_ && !silentUntil_;
}

void WifiSender::deliver(uint32_t token, uint32_t sequence, const Bytes& bytes)
{
    // Called from LossyChannel::deliver, so the token may be an old one; a duplicated packet is
    // logged twice.
    sendTo(fd_.get(), helper_, bytes);
    logs_[token].delivered.push_back(sequence);
}

// The helper handles each packet it acknowledges once, in sequence order, and counts every
// other delivered packet of an open peer as a duplicate. Only when it closed a peer on its own
// (the sender then gave up its token) may some of them have arrived after the close, and openings
// sent before the token was answered may have been refused: their count is then only bounded.
// A refused opening is no duplicate even when another copy of it, arriving once the previous
// peer had lapsed, opened the peer: of an acknowledged opening only the opening copy is sure.
WifiExpectation WifiSender::expectation() const
{
    // Example: with lastEvent 5 and an acked packet carrying events 7 and 8, event 6 is a gap,
    // both 7 and 8 are new, and only 7 counts as recoverable because it is not the last event in
    // the packet. Events at or below last were already counted and are skipped.
    WifiExpectation e;
    for (const auto& [token, log] : logs_) {
        uint32_t last = log.lastEvent;
        for (uint32_t sequence : log.acked) {
            auto events = log.events.find(sequence);
            if (events == log.events.end())
                continue;
            for (size_t i = 0; i < events->second.size(); ++i) {
                const uint32_t s = events->second[i];
                if (s <= last)
                    continue;
                e.gapEvents += s - last - 1;
                last = s;
                ++e.newEvents;
                e.recoverable += i + 1 < events->second.size() ? 1 : 0;
            }
        }
        // Example: 10 copies delivered and 8 acked, with 3 of the copies being openings of which 1
        // was acked, gives 2 refusable, so the least is 0 and the most is 2. An abandoned token
        // has a least of 0.
        const int64_t unacked = int64_t(log.delivered.size()) - int64_t(log.acked.size());
        const int64_t openingCopies = std::count_if(log.delivered.begin(), log.delivered.end(),
                                                    [&](uint32_t sequence) { return log.openings.count(sequence) > 0; });
        const int64_t openingsAcked = std::count_if(log.openings.begin(), log.openings.end(),
                                                    [&](uint32_t sequence) { return log.acked.count(sequence) > 0; });
        const int64_t refusable = openingCopies - openingsAcked;
        e.duplicatesLeast += log.abandoned ? 0 : unacked - refusable;
        e.duplicatesMost += unacked;
    }
    return e;
}

void WifiSender::commit()
{
    // Drops the logs of every token except the current one, and keeps its highest acknowledged
    // event as lastEvent so the next gap count starts after it.
    for (auto it = logs_.begin(); it != logs_.end();) {
        if (it->first != token_) {
            it = logs_.erase(it);
            continue;
        }
        TokenLog& log = it->second;
        for (uint32_t sequence : log.acked)
            if (auto events = log.events.find(sequence); events != log.events.end() && !events->second.empty())
                log.lastEvent = std::max(log.lastEvent, events->second.back());
        log.events.clear();
        log.delivered.clear();
        log.acked.clear();
        log.openings.clear();
        ++it;
    }
    // The time spent before the next tick is not counted toward the 1500 ms no-answer timeout.
    lastAck_ = SoakClock::now();
}

// ---- Engine clock ----

ClockSender::ClockSender(int port)
    : helper_(ipv4("127.0.0.1", port))
    , fd_(datagramSocket())
    , startNs_(EventLoop::monotonicNs())
    , nextEngineNs_(startNs_)
{
}

void ClockSender::setMidiClock(bool on)
{
    // Only a change from off to on starts a new generation.
    if (on && !midiClock_)
        ++generation_; // a new run
    midiClock_ = on;
    // Clearing the last tick makes the next tick send at once.
    lastTick_.reset();
}

void ClockSender::tick()
{
    // 20,833,333 ns in integer division.
    constexpr uint64_t kTickNs = 1'000'000'000 / 48; // 24 a beat at 120 bpm
    const uint64_t now = EventLoop::monotonicNs();
    if (now >= nextEngineNs_) {
        nextEngineNs_ = now + 50'000'000;
        // Engine clock goes out every 50 ms; beats are elapsed ns / 5e8, so one second gives 2
        // beats at 120 bpm.
        sendTo(fd_.get(), helper_, engineClock(120, double(now - startNs_) / 5e8, double(now) / 1e9));
    }
    const uint64_t tick = (now - startNs_) / kTickNs;
    // Only the newest tick index is sent, so a late call skips the indexes in between: at 100 ms
    // elapsed the index is 4.
    if (midiClock_ && (!lastTick_ || tick > *lastTick_)) {
        lastTick_ = tick;
        sendTo(fd_.get(), helper_, midiClock(startNs_ + tick * kTickNs, tick, generation_));
    }
}

} // namespace norv::test
