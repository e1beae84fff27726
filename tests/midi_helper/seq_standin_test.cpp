// The sequencer the helper's tests run on (the kernel's, or the stand-in through FUSE), through
// the real alsa-lib: the rules the helper's behaviour depends on.
#include "support/midi_helper/seq_namespace.h"
#include "support/midi_helper/sequencer_reader.h"

#include <alsa/asoundlib.h>
#include <algorithm>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <vector>

namespace norv::test {
namespace {

// Capabilities of a port that others may read from and subscribe to. kWritable is the same for the
// receiving side, and kMidiApp is the type every test port gets unless told otherwise.
constexpr unsigned kReadable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned kWritable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
constexpr unsigned kMidiApp = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;

// One sequencer client with its owner.
struct Client {
    // Opens the "default" sequencer in the given direction and mode. If opening fails, seq stays
    // null and id stays -1, which is why each test checks seq before use. A name, when given, is
    // set as the client name.
    explicit Client(int streams = SND_SEQ_OPEN_DUPLEX, int mode = 0, const char* name = nullptr)
    {
        if (snd_seq_open(&seq, "default", streams, mode) < 0) {
            seq = nullptr;
            return;
        }
        if (name)
            snd_seq_set_client_name(seq, name);
        id = snd_seq_client_id(seq);
    }
    ~Client()
    {
        if (seq)
            snd_seq_close(seq);
    }
    // Returns the new port number, or a negative alsa-lib error code.
    int port(const char* name, unsigned caps, unsigned type = kMidiApp)
    {
        return snd_seq_create_simple_port(seq, name, caps, type);
    }
    // Sends one note-on (channel 0, velocity 100) straight out, bypassing any queue. With the
    // default destination it goes to every subscriber of the port. Returns the bytes written or a
    // negative error such as -EAGAIN.
    int send(int port, int note, int destClient = SND_SEQ_ADDRESS_SUBSCRIBERS, int destPort = 0)
    {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        snd_seq_ev_set_source(&ev, port);
        ev.source.client = 99;  // the sequencer writes the real one
        snd_seq_ev_set_dest(&ev, destClient, destPort);
        snd_seq_ev_set_direct(&ev);
        snd_seq_ev_set_noteon(&ev, 0, note, 100);
        return snd_seq_event_output_direct(seq, &ev);
    }
    // Drains everything queued for this client. In non-blocking mode the input call fails instead
    // of waiting once the FIFO is empty, which ends the loop. Blocking mode is restored afterwards
    // so a later blocking read in the same test still waits.
    std::vector<snd_seq_event_t> readAll()
    {
        std::vector<snd_seq_event_t> got;
        snd_seq_nonblock(seq, 1);
        snd_seq_event_t* ev = nullptr;
        while (snd_seq_event_input(seq, &ev) >= 0 && ev)
            got.push_back(*ev);
        snd_seq_nonblock(seq, 0);
        return got;
    }
    snd_seq_t* seq = nullptr;
    int id = -1;
};

// Every test is skipped, with the reason sequencerSetup gives, when no sequencer can be used.
class SequencerStandIn : public testing::Test {
protected:
    void SetUp() override
    {
        if (!sequencerSetup().available)
            GTEST_SKIP() << "no ALSA sequencer: " << sequencerSetup().reason;
    }
};

TEST_F(SequencerStandIn, ClientsNumberFrom128AndOnlyPortsThatAllowItAreSubscribed)
{
    Client a, b, c;
    ASSERT_TRUE(a.seq && b.seq && c.seq);
    // User clients are numbered from 128, and system client 0 has its announce port under a fixed
    // name.
    EXPECT_GE(a.id, 128);
    snd_seq_port_info_t* info = nullptr;
    snd_seq_port_info_alloca(&info);
    ASSERT_EQ(snd_seq_get_any_port_info(a.seq, 0, SND_SEQ_PORT_SYSTEM_ANNOUNCE, info), 0);
    EXPECT_STREQ(snd_seq_port_info_get_name(info), "Announce");

    // Three source ports on a that differ only in their capabilities, and two destinations on b,
    // one of which lacks SUBS_WRITE.
    const int noSubs = a.port("no subscriptions", SND_SEQ_PORT_CAP_READ);
    const int noExport = a.port("no export", kReadable | SND_SEQ_PORT_CAP_NO_EXPORT);
    const int open = a.port("open", kReadable);
    const int in = b.port("in", kWritable);
    const int writeOnly = b.port("write only", SND_SEQ_PORT_CAP_WRITE);
    // Without SUBS_READ even the receiving client itself is refused.
    EXPECT_EQ(snd_seq_connect_from(b.seq, in, a.id, noSubs), -EPERM);
    // The receiver may connect a port that refuses third parties; a third party may not.
    EXPECT_EQ(snd_seq_connect_from(b.seq, in, a.id, noExport), 0);
    snd_seq_port_subscribe_t* subs = nullptr;
    snd_seq_port_subscribe_alloca(&subs);
    // Client c subscribes a's port to b's port while owning neither; the one subscribe record is
    // reused for each call.
    auto thirdParty = [&](int from, int to) {
        snd_seq_addr_t sender{static_cast<unsigned char>(a.id), static_cast<unsigned char>(from)};
        snd_seq_addr_t dest{static_cast<unsigned char>(b.id), static_cast<unsigned char>(to)};
        snd_seq_port_subscribe_set_sender(subs, &sender);
        snd_seq_port_subscribe_set_dest(subs, &dest);
        return snd_seq_subscribe_port(c.seq, subs);
    };
    // A no-export source refuses a third party, and a destination without SUBS_WRITE refuses as
    // well.
    EXPECT_EQ(thirdParty(noExport, in), -EPERM);
    EXPECT_EQ(thirdParty(open, writeOnly), -EPERM);
    EXPECT_EQ(thirdParty(open, in), 0);
    // The same pair a second time is a duplicate; the read-use count then shows the single
    // subscription.
    EXPECT_EQ(thirdParty(open, in), -EBUSY);
    ASSERT_EQ(snd_seq_get_port_info(a.seq, open, info), 0);
    EXPECT_EQ(snd_seq_port_info_get_read_use(info), 1);

    // Reuses the open port's info to create another port, asking for number 9 explicitly; the
    // sequencer keeps the requested number.
    snd_seq_port_info_set_name(info, "given");
    snd_seq_port_info_set_port(info, 9);
    snd_seq_port_info_set_port_specified(info, 1);
    ASSERT_EQ(snd_seq_create_port(a.seq, info), 0);
    EXPECT_EQ(snd_seq_port_info_get_port(info), 9);
}

TEST_F(SequencerStandIn, EachSubscriberGetsEveryEventInOrderFromTheSendersAddress)
{
    Client sender(SND_SEQ_OPEN_OUTPUT), first, second;
    const int out = sender.port("out", kReadable);
    const int in1 = first.port("in", kWritable);
    const int in2 = second.port("in", kWritable);
    ASSERT_EQ(snd_seq_connect_from(first.seq, in1, sender.id, out), 0);
    ASSERT_EQ(snd_seq_connect_from(second.seq, in2, sender.id, out), 0);
    // Fifty broadcast notes reach both readers. The one addressed note goes to first alone, so
    // first expects 50 + 1 + the sysex = 52 events and second expects 50 + the sysex = 51.
    for (int note = 0; note < 50; ++note)
        ASSERT_GT(sender.send(out, note), 0);
    ASSERT_GT(sender.send(out, 100, first.id, in1), 0);  // to one address only

    snd_seq_event_t queued;
    snd_seq_ev_clear(&queued);
    snd_seq_ev_set_source(&queued, out);
    snd_seq_ev_set_subs(&queued);
    // A note scheduled at tick 10 on queue 0, instead of sent direct, is refused by the
    // direct-output call and reaches nobody, as the counts confirm.
    snd_seq_ev_schedule_tick(&queued, 0, 0, 10);
    snd_seq_ev_set_noteon(&queued, 0, 1, 1);
    EXPECT_EQ(snd_seq_event_output_direct(sender.seq, &queued), -EINVAL);

    // A 100-byte sysex framed by 0xf0 and 0xf7 travels as a variable-length event; each reader's
    // last event must give back the same bytes.
    std::vector<uint8_t> sysex(100, 0x11);
    sysex.front() = 0xf0;
    sysex.back() = 0xf7;
    snd_seq_event_t long_;
    snd_seq_ev_clear(&long_);
    snd_seq_ev_set_source(&long_, out);
    snd_seq_ev_set_subs(&long_);
    snd_seq_ev_set_direct(&long_);
    snd_seq_ev_set_sysex(&long_, sysex.size(), sysex.data());
    ASSERT_GT(snd_seq_event_output_direct(sender.seq, &long_), 0);

    for (Client* reader : {&first, &second}) {
        auto got = reader->readAll();
        const size_t expected = reader == &first ? 52 : 51;
        ASSERT_EQ(got.size(), expected);
        // The broadcast notes arrive in sending order, with the source set to the sender's real
        // client id rather than the 99 written in send.
        for (int note = 0; note < 50; ++note) {
            EXPECT_EQ(got[note].data.note.note, note);
            EXPECT_EQ(got[note].source.client, sender.id);
            EXPECT_EQ(got[note].source.port, out);
        }
        EXPECT_EQ(std::vector<uint8_t>(midiBytesOf(&got.back())), sysex);
    }
}

TEST_F(SequencerStandIn, AFullReaderLosesItsFifoOnceWhileTheOthersGetEveryEvent)
{
    // The sender is non-blocking, so a full destination shows up as -EAGAIN instead of a stall.
    // Healthy's input pool is raised to 1000 while full keeps its default one.
    Client sender(SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK), full, healthy;
    const int out = sender.port("out", kReadable);
    ASSERT_EQ(snd_seq_connect_from(full.seq, full.port("in", kWritable), sender.id, out), 0);
    ASSERT_EQ(snd_seq_connect_from(healthy.seq, healthy.port("in", kWritable), sender.id, out), 0);
    ASSERT_EQ(snd_seq_set_client_pool_input(healthy.seq, 1000), 0);
    for (int i = 0; i < 200; ++i)
        ASSERT_GT(sender.send(out, i % 128), 0) << i;
    // The 201st send reports -EAGAIN, yet healthy still receives it, giving 201 events in all.
    EXPECT_EQ(sender.send(out, 1), -EAGAIN);
    EXPECT_EQ(healthy.readAll().size(), 201u);

    snd_seq_event_t* ev = nullptr;
    // Full's next read reports the overflow once as -ENOSPC. Its FIFO is then empty, and only an
    // event sent later arrives.
    EXPECT_EQ(snd_seq_event_input(full.seq, &ev), -ENOSPC);
    EXPECT_TRUE(full.readAll().empty());
    ASSERT_GT(sender.send(out, 7), 0);
    auto after = full.readAll();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].data.note.note, 7);
}

TEST_F(SequencerStandIn, ABlockedReadWakesForAnEventAndPollSeesTheNext)
{
    Client sender(SND_SEQ_OPEN_OUTPUT), reader(SND_SEQ_OPEN_INPUT);
    const int out = sender.port("out", kReadable);
    ASSERT_EQ(snd_seq_connect_from(reader.seq, reader.port("in", kWritable), sender.id, out), 0);
    std::vector<pollfd> fds(static_cast<size_t>(snd_seq_poll_descriptors_count(reader.seq, POLLIN)));
    snd_seq_poll_descriptors(reader.seq, fds.data(), static_cast<unsigned>(fds.size()), POLLIN);
    // Nothing is queued yet, so a poll with zero timeout finds no descriptor ready.
    EXPECT_EQ(poll(fds.data(), fds.size(), 0), 0);
    EXPECT_TRUE(reader.readAll().empty());  // a non-blocking read of an empty FIFO

    // Runs on its own thread and blocks in the input call, since readAll restored blocking mode;
    // it yields the note number, or -1 on error.
    auto blocked = std::async(std::launch::async, [&reader] {
        snd_seq_event_t* ev = nullptr;
        return snd_seq_event_input(reader.seq, &ev) >= 0 && ev ? static_cast<int>(ev->data.note.note) : -1;
    });
    ASSERT_GT(sender.send(out, 42), 0);
    // Ten seconds bound the wait, so a read that never wakes fails the test instead of hanging it.
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(blocked.get(), 42);

    ASSERT_GT(sender.send(out, 43), 0);
    // The second note makes the descriptor readable, and poll with a 10-second timeout reports
    // exactly one ready.
    ASSERT_EQ(poll(fds.data(), fds.size(), 10000), 1);
    EXPECT_TRUE(fds[0].revents & POLLIN);
    auto got = reader.readAll();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data.note.note, 43);
}

TEST_F(SequencerStandIn, TheWineLikeReaderNamesInputsAsWineAndTakesOnlyItsSource)
{
    // helper publishes the sources; other is a second client that later writes to the reader's own
    // port.
    Client helper(SND_SEQ_OPEN_DUPLEX, 0, "Norv Bridge MIDI"), other(SND_SEQ_OPEN_OUTPUT, 0, "Other");
    const int source = helper.port("Studio", kReadable);
    helper.port("A source name too long to fit", kReadable);
    const int otherOut = other.port("out", kReadable);
    SequencerReader reader;
    ASSERT_TRUE(reader.ok()) << reader.error();
    std::vector<std::string> names;
    SequencerReader::Input studio;
    // Collects every listed name and picks the Studio input by client and port number, not by
    // name.
    for (const auto& input : reader.listInputs()) {
        names.push_back(input.name);
        if (input.client == helper.id && input.port == source)
            studio = input;
    }
    // A source is listed as client name, " - ", port name; the long port name is expected to
    // appear alone, without the client prefix.
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "Norv Bridge MIDI - Studio"));
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "A source name too long to fit"));
    ASSERT_TRUE(reader.open(studio)) << reader.error();

    // An event addressed straight to the reader's port from a source it did not open is not
    // delivered but counted as dropped. Only the Studio note arrives, as the raw bytes for a
    // note-on on channel 0, note 60, velocity 100.
    ASSERT_GT(other.send(otherOut, 5, reader.client(), reader.port()), 0);
    ASSERT_GT(helper.send(source, 60), 0);
    ASSERT_TRUE(reader.waitFor(1, std::chrono::seconds(10)));
    const auto events = reader.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bytes, (std::vector<uint8_t>{0x90, 60, 100}));
    EXPECT_EQ(events[0].sourceClient, helper.id);
    EXPECT_EQ(reader.dropped(), 1u);
}

} // namespace
} // namespace norv::test
