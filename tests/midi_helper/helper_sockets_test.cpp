/*
 * Tests the MIDI helper's socket layer: private Unix sockets in a folder only the user may enter,
 * the stream listener when descriptors run out, which peers keep their slots when a newcomer
 * arrives, closing of half-open links, and bounded line reading. Each fixture declares an
 * EventLoop, a MemoryMidiPort, a JsonOutput whose sink returns true on every call, a
 * NativeMidiBridge and HelperSockets in that order, because each constructor takes the members
 * declared before it. Loopback tests run the loop on its own thread and reach the bridge only
 * through runSync. The bridge's timers there run on a ManualScheduler that advances only by hand,
 * and the MIDI the helper sends is read back from the port's sent list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sched.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "midi_helper/event_loop.h"
#include "midi_helper/helper_error.h"
#include "midi_helper/helper_sockets.h"
#include "midi_helper/json_output.h"
#include "midi_helper/line_reader.h"
#include "midi_helper/manual_scheduler.h"
#include "midi_helper/memory_midi_port.h"
#include "midi_helper/native_midi_bridge.h"
#include "midi_helper/unique_fd.h"
#include "support/midi_helper/helper_wire.h"

#include <pthread.h>
#include <thread>

namespace norv {
namespace {

// Gives each test a fresh folder under /tmp, removed with everything in it when the fixture is
// destroyed, and a bridge and sockets that are never started, so only makePrivateSocket is
// exercised.
class PrivateFolder : public ::testing::Test {
protected:
    PrivateFolder()
        : output([](const std::string&, auto) { return true; })
        , bridge(HelperConfig{}, loop, port, output)
        , sockets(bridge, loop, output)
    {
        // mkdtemp rewrites the X's in place, so the pattern must be a writable array rather than a
        // string literal; the folder it creates has mode 0700.
        char pattern[] = "/tmp/norv-folder-XXXXXX";
        folder = ::mkdtemp(pattern);
    }
    ~PrivateFolder() override { std::filesystem::remove_all(folder); }

    // The error domain a private socket in `directory` fails with, or "" on success.
    std::string failure(const std::string& directory, const std::string& name = "clock.sock", int type = SOCK_DGRAM)
    {
        try {
            sockets.makePrivateSocket(directory, name, type);
            return "";
        } catch (const HelperError& error) {
            // Folds the error into "domain/code" so one string comparison checks both parts; an
            // empty string means the socket was made.
            return error.domain() + "/" + std::to_string(error.code());
        }
    }

    EventLoop loop;
    MemoryMidiPort port;
    JsonOutput output;
    NativeMidiBridge bridge;
    HelperSockets sockets;
    std::string folder;
};

TEST_F(PrivateFolder, OnlyAPrivateRealFolderOfTheUserIsAccepted)
{
    EXPECT_EQ(failure(folder), "");
    // A name the helper does not use is refused with the same directory error as a bad folder,
    // even inside the private one.
    EXPECT_EQ(failure(folder, "other.sock"), "Private MIDI directory/13");
    EXPECT_EQ(failure("relative/dir"), "Private MIDI directory/13");
    EXPECT_EQ(failure(folder + "/missing"), "Private MIDI directory/13");

    const std::string open = folder + "/open";
    ::mkdir(open.c_str(), 0755);
    ::chmod(open.c_str(), 0755);
    EXPECT_EQ(failure(open), "Private MIDI directory/13");

    const std::string real = folder + "/real";
    ::mkdir(real.c_str(), 0700);
    const std::string link = folder + "/link";
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    // A symlink is refused even though its target, checked next, is accepted on its own.
    EXPECT_EQ(failure(link), "Private MIDI directory/13");
    EXPECT_EQ(failure(real), "");
}

TEST_F(PrivateFolder, AKilledHelpersSocketsAreReplacedButNeverALiveSocketOrAnotherFile)
{
    const std::string inUse = "Private MIDI socket bind/" + std::to_string(EADDRINUSE);
    {
        UniqueFd clock = sockets.makePrivateSocket(folder, "clock.sock", SOCK_DGRAM);
        UniqueFd midi = sockets.makePrivateSocket(folder, "midi.sock", SOCK_STREAM);
        ASSERT_EQ(::listen(midi.get(), 1), 0);
        // While the first sockets are open, a second bind of either name fails with EADDRINUSE
        // instead of taking over the path.
        EXPECT_EQ(failure(folder), inUse);
        EXPECT_EQ(failure(folder, "midi.sock", SOCK_STREAM), inUse);
    }
    // Closed without removing their files, as when the helper is killed: nobody listens.
    EXPECT_EQ(failure(folder), "");
    // Both stale files are replaced, the datagram one as well as the stream one.
    EXPECT_EQ(failure(folder, "midi.sock", SOCK_STREAM), "");

    const std::string other = folder + "/other";
    ::mkdir(other.c_str(), 0700);
    std::ofstream(other + "/clock.sock") << "not a socket";
    // A file that is not a socket at the path is left alone: the bind fails with EADDRINUSE and
    // the file is still there afterwards.
    EXPECT_EQ(failure(other), inUse);
    EXPECT_TRUE(std::filesystem::is_regular_file(other + "/clock.sock"));
}

TEST_F(PrivateFolder, SocketPathsFitInOneHundredAndFourBytes)
{
    // Builds a directory whose full path is exactly `length` bytes by padding the folder path with
    // 'd'; it assumes the folder path is shorter than `length`.
    auto nested = [&](size_t length) {
        std::string path = folder + "/";
        path.append(length - path.size(), 'd');
        ::mkdir(path.c_str(), 0700);
        return path;
    };
    const std::string fits = nested(92); // + "/clock.sock" = 103 bytes
    ASSERT_EQ(fits.size(), 92u);
    EXPECT_EQ(failure(fits), "");
    // With 93 bytes the socket path becomes 104 characters, which does not fit with its
    // terminating NUL in 104 bytes, so the check fails before any bind.
    EXPECT_EQ(failure(nested(93)), "Private MIDI socket path/63");

    // Shutdown removes what this process bound, and only that.
    sockets.shutdown();
    // Only the socket that was actually bound, in the 92-byte directory, exists to be removed; the
    // refused path never got a file.
    EXPECT_FALSE(std::filesystem::exists(fits + "/clock.sock"));
}

TEST(HelperSockets, RunningOutOfDescriptorsPausesAcceptingInsteadOfSpinning)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer runtimes open pipes for their own checks; with no descriptor left they
    // report false errors. The plain build runs this.
    GTEST_SKIP() << "needs a build without sanitizers";
#endif
    EventLoop loop;
    MemoryMidiPort port;
    JsonOutput output([](const std::string&, auto) { return true; });
    HelperConfig config;
    config.udpHost = "127.0.0.1";
    config.udpPort = test::freePort();
    NativeMidiBridge bridge(config, loop, port, output);
    HelperSockets sockets(bridge, loop, output);
    sockets.start();
    // The loop runs on its own thread so that this thread can measure its CPU time and change the
    // limit while it waits in poll.
    std::thread thread([&] { loop.run(); });

    UniqueFd client(::socket(AF_INET, SOCK_STREAM, 0));
    rlimit original{};
    ::getrlimit(RLIMIT_NOFILE, &original);
    rlimit tight = original;
    // The soft limit is set just above the client's descriptor number, the highest one open here,
    // so accept has no descriptor left and would fail each time the listener reports ready.
    tight.rlim_cur = rlim_t(client.get() + 1); // no descriptor left for accept
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(config.udpPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // connect completes in the kernel's backlog even though the helper cannot accept it, so the
    // connection waits there.
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    // The loop thread's CPU time, read from here without touching the loop.
    clockid_t loopClock{};
    ASSERT_EQ(::pthread_getcpuclockid(thread.native_handle(), &loopClock), 0);
    auto threadCpu = [&] {
        timespec ts{};
        ::clock_gettime(loopClock, &ts);
        return uint64_t(ts.tv_sec) * 1'000'000'000ull + uint64_t(ts.tv_nsec);
    };
    const uint64_t before = threadCpu();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const uint64_t used = threadCpu() - before;
    ::setrlimit(RLIMIT_NOFILE, &original);
    // 40 ms of CPU over 400 ms of waiting is under a tenth of one core; a loop that retried accept
    // on every wakeup would use nearly all of it.
    EXPECT_LT(used, 40'000'000u) << "the loop spun on the listener";

    // With descriptors back, the waiting connection is taken.
    size_t peers = 0;
    // Polls for up to 100 rounds of 10 ms, reading peerCount on the loop thread, until the paused
    // listener takes the waiting connection.
    for (int i = 0; i < 100 && peers == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        loop.runSync([&] { peers = bridge.peerCount(); }, std::chrono::seconds(5));
    }
    EXPECT_EQ(peers, 1u);
    loop.runSync([&] { sockets.shutdown(); }, std::chrono::seconds(5));
    loop.stop();
    thread.join();
}

// The helper's sockets on loopback with the bridge on virtual time, so a minute passes at once;
// the loop thread carries the sockets and the watchdog. Clients connect from several hosts: every
// 127/8 address is this machine.
class SlotsOnLoopback : public ::testing::Test {
protected:
    // Members are built in declaration order, so udpPort, declared before bridge, already holds
    // its free port when config(udpPort, host) is called here.
    explicit SlotsOnLoopback(const char* host = "127.0.0.1")
        : host(host)
        , output([](const std::string&, auto) { return true; })
        , bridge(config(udpPort, host), clock, port, output)
        , sockets(bridge, loop, output)
    {
        thread = std::thread([this] { loop.run(); });
    }
    ~SlotsOnLoopback() override
    {
        // Shutdown must run on the loop thread before the loop stops; after stop, runSync would
        // have no thread to run it.
        loop.runSync([&] { sockets.shutdown(); }, std::chrono::seconds(5));
        loop.stop();
        thread.join();
    }
    // On the loop thread, so that the sockets live in its network.
    void SetUp() override { loop.runSync([&] { sockets.start(); }, std::chrono::seconds(5)); }

    static HelperConfig config(int udpPort, const char* host)
    {
        HelperConfig config;
        config.udpHost = host;
        config.udpPort = udpPort;
        return config;
    }
    template <typename Work>
    auto onLoop(Work work)
    {
        // The result is default-constructed and then assigned from inside the loop thread, so Work
        // must return a default-constructible, assignable type.
        decltype(work()) result{};
        loop.runSync([&] { result = work(); }, std::chrono::seconds(5));
        return result;
    }
    template <typename Condition>
    bool eventually(Condition condition)
    {
        // Checks for up to 300 rounds of 10 ms, about three seconds, then checks once more so the
        // final answer is fresh.
        for (int i = 0; i < 300 && !onLoop(condition); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return onLoop(condition);
    }
    void advance(uint64_t ns)
    {
        loop.runSync([&] { clock.advance(ns); }, std::chrono::seconds(5));
    }
    UniqueFd connectFrom(const std::string& from)
    {
        UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
        // Binding to a chosen local 127/8 address before connecting lets one machine stand in for
        // several client hosts.
        const sockaddr_in local = test::ipv4(from.c_str(), 0);
        const sockaddr_in helper = test::ipv4(host, udpPort);
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&helper), sizeof helper) != 0)
            ADD_FAILURE() << "no connection from " << from;
        return fd;
    }
    // Sends one stream frame and waits until the helper has sent MIDI for it.
    void play(int fd, const test::Bytes& packet)
    {
        const int64_t before = onLoop([&] { return bridge.sentCount(); });
        const test::Bytes framed = test::frame(packet);
        // Each framed packet in these tests is 12 bytes on the wire, so a short send fails the
        // test at once.
        ASSERT_EQ(::send(fd, framed.data(), framed.size(), MSG_NOSIGNAL), 12);
        // Waiting for sentCount to rise ensures the bridge handled this frame before the test
        // moves on or advances virtual time.
        ASSERT_TRUE(eventually([&] { return bridge.sentCount() > before; }));
    }
    void play(int fd, uint8_t phase, uint8_t pitch) { play(fd, test::packet("NPM2", {phase, pitch, 100, 1})); }
    // Seconds pass; the `beating` connections send a heartbeat each second, as devices do, and
    // get their echoes.
    void pass(int seconds, std::initializer_list<int> beating)
    {
        const test::Bytes heartbeat = test::frame(test::packet("NPM8", {}));
        for (int i = 0; i < seconds; ++i) {
            // Virtual time moves one second before the heartbeats, so the watchdog sees the
            // beating connections as active at each step.
            advance(1'000'000'000);
            for (int fd : beating) {
                ASSERT_EQ(::send(fd, heartbeat.data(), heartbeat.size(), MSG_NOSIGNAL), 12);
                pollfd pfd{fd, POLLIN, 0};
                test::Bytes echo(12);
                ASSERT_EQ(::poll(&pfd, 1, 3000), 1);
                // Each heartbeat must be echoed within three seconds; MSG_WAITALL reads the whole
                // 12-byte echo so no bytes are left in the socket for a later read.
                ASSERT_EQ(::recv(fd, echo.data(), echo.size(), MSG_WAITALL), 12);
            }
        }
    }
    // The helper closed `fd` within `ms`.
    static bool closed(int fd, int ms)
    {
        pollfd pfd{fd, POLLIN, 0};
        char byte;
        // Only an orderly end of stream, recv returning 0, counts as closed; a timeout, pending
        // data or an error all give false.
        return ::poll(&pfd, 1, ms) == 1 && ::recv(fd, &byte, 1, 0) == 0;
    }
    size_t sentSoFar()
    {
        return onLoop([&] { return port.sent.size(); });
    }
    std::vector<test::Bytes> sentSince(size_t from)
    {
        return onLoop([&] {
            std::vector<test::Bytes> sent;
            for (size_t i = from; i < port.sent.size(); ++i)
                sent.push_back(port.sent[i].bytes);
            return sent;
        });
    }

    const char* host;
    const int udpPort = test::freePort();
    EventLoop loop;
    ManualScheduler clock;
    MemoryMidiPort port;
    JsonOutput output;
    NativeMidiBridge bridge;
    HelperSockets sockets;
    std::thread thread;
};

TEST_F(SlotsOnLoopback, AQuietControllerWhoseLinkIsAliveKeepsItsSlotAndTheNewcomerIsRefused)
{
    // A controller played a note and let it go; another host holds seven slots, notes sounding.
    UniqueFd controller = connectFrom("127.0.0.5");
    std::vector<UniqueFd> holders;
    for (int i = 0; i < 7; ++i)
        holders.push_back(connectFrom("127.0.0.6"));
    ASSERT_TRUE(eventually([&] { return bridge.peerCount() == 8; }));
    play(controller.get(), 1, 50);
    play(controller.get(), 2, 50);
    for (size_t i = 0; i < holders.size(); ++i)
        play(holders[i].get(), 1, uint8_t(60 + i));

    // 10.6 virtual seconds pass with no frames from any peer.
    advance(10'600'000'000);
    const size_t before = sentSoFar();
    UniqueFd eighth = connectFrom("127.0.0.6");
    EXPECT_TRUE(closed(eighth.get(), 3000));
    EXPECT_FALSE(closed(controller.get(), 100));
    // No MIDI went out, so no held note was ended to make room.
    EXPECT_TRUE(sentSince(before).empty());
    EXPECT_EQ(onLoop([&] { return bridge.peerCount(); }), 8u);
    play(controller.get(), 1, 52); // still served
}

TEST_F(SlotsOnLoopback, SocketsThatNeverSentAFrameGiveWayTheHostHoldingTheMostFirstAndPeersKeepTheirs)
{
    // 127.0.0.2 beats on two connections and 127.0.0.3 played and went quiet; 127.0.0.7, then
    // 127.0.0.4 twice, connected and sent nothing; two more hosts hold a note each.
    UniqueFd beating[] = {connectFrom("127.0.0.2"), connectFrom("127.0.0.2")};
    UniqueFd quiet = connectFrom("127.0.0.3");
    UniqueFd lone = connectFrom("127.0.0.7");
    UniqueFd pair[] = {connectFrom("127.0.0.4"), connectFrom("127.0.0.4")};
    UniqueFd holders[] = {connectFrom("127.0.0.5"), connectFrom("127.0.0.6")};
    ASSERT_TRUE(eventually([&] { return bridge.peerCount() == 8; }));
    play(quiet.get(), 1, 50);
    play(quiet.get(), 2, 50);
    play(holders[0].get(), 1, 60);
    play(holders[1].get(), 1, 61);

    pass(11, {beating[0].get(), beating[1].get()});
    UniqueFd newcomer = connectFrom("127.0.0.9");
    EXPECT_TRUE(closed(pair[0].get(), 3000)); // though the lone socket is older
    EXPECT_FALSE(closed(lone.get(), 100));
    EXPECT_FALSE(closed(quiet.get(), 100));
    EXPECT_FALSE(closed(beating[0].get(), 100));
    EXPECT_EQ(onLoop([&] { return bridge.peerCount(); }), 8u);
}

TEST_F(SlotsOnLoopback, NotesHeldAMinuteWithoutAFrameKeepTheirSlotsAndTheNewcomerIsRefused)
{
    // A drone, a chord kept by the pedal after its key was let go, and six held notes, none of
    // them beating: every slot sounds.
    UniqueFd drone = connectFrom("127.0.0.2");
    UniqueFd pedal = connectFrom("127.0.0.3");
    std::vector<UniqueFd> holders;
    for (int i = 0; i < 6; ++i)
        holders.push_back(connectFrom("127.0.0.4"));
    ASSERT_TRUE(eventually([&] { return bridge.peerCount() == 8; }));
    play(drone.get(), 1, 36);
    play(pedal.get(), 1, 48);
    // Control change 64 with value 127 is the MIDI sustain pedal held down, so the note-off that
    // follows leaves the chord sounding.
    play(pedal.get(), test::packet("NPM3", {3, 0xB0, 64, 127}));
    play(pedal.get(), 2, 48);
    for (size_t i = 0; i < holders.size(); ++i)
        play(holders[i].get(), 1, uint8_t(60 + i));

    // A full virtual minute passes with no frames from any of the eight peers.
    advance(61'000'000'000);
    const size_t before = sentSoFar();
    UniqueFd newcomer = connectFrom("127.0.0.9");
    EXPECT_TRUE(closed(newcomer.get(), 3000));
    EXPECT_TRUE(sentSince(before).empty());
    EXPECT_FALSE(closed(drone.get(), 100));
    EXPECT_FALSE(closed(pedal.get(), 100));
    EXPECT_EQ(onLoop([&] { return bridge.peerCount(); }), 8u);
}

// The helper in a network of the test's own, the device in another, joined by a veth pair: the
// device's side of the link can go down as a tablet's Wi-Fi does, leaving the helper's connection
// half-open. Root only.
class SlotsOnACutLink : public SlotsOnLoopback {
protected:
    // The dead-link bound set for these tests, two seconds of real time.
    static constexpr uint64_t kBoundNs = 2'000'000'000;

    SlotsOnACutLink()
        : SlotsOnLoopback("10.77.0.1")
    {
        // A second event loop stands for the device; its thread is moved into a network namespace
        // of its own in SetUp.
        deviceThread = std::thread([this] { device.run(); });
    }
    ~SlotsOnACutLink() override
    {
        device.stop();
        deviceThread.join();
    }
    void SetUp() override
    {
        using namespace std::chrono_literals;
        if (::geteuid() != 0)
            GTEST_SKIP() << "a network namespace of the test's own needs root";
        if (::access(kIp, X_OK) != 0)
            GTEST_SKIP() << kIp << " (iproute2) is not installed";
        // Each thread moves to a network namespace of its own; the namespaces end with them.
        int error = 0;
        pid_t deviceTid = 0;
        auto ownNetwork = [&] {
            // unshare(CLONE_NEWNET) moves only the calling thread, so this runs once on the
            // device's loop thread and once on the helper's; the first error is kept and later
            // calls are skipped.
            if (error == 0 && ::unshare(CLONE_NEWNET) != 0)
                error = errno;
        };
        device.runSync([&] {
            ownNetwork();
            deviceTid = ::gettid();
        }, 5s);
        loop.runSync(ownNetwork, 5s);
        if (error != 0)
            GTEST_SKIP() << "unshare(CLONE_NEWNET): " << std::strerror(error);
        bool linked = false;
        // Creates the veth pair in the helper thread's namespace and moves its vb end into the
        // namespace of the device thread, named by its thread id.
        loop.runSync([&] { linked = ip("link add va type veth peer name vb netns " + std::to_string(deviceTid)); }, 10s);
        if (!linked)
            GTEST_SKIP() << "no veth pair could be made";
        loop.runSync([&] { linked = ip("addr add 10.77.0.1/24 dev va") && ip("link set va up"); }, 10s);
        // `linked` carries the result of the helper-side step, so a failure there skips the
        // device-side commands.
        device.runSync([&] { linked = linked && ip("addr add 10.77.0.2/24 dev vb") && ip("link set vb up"); }, 10s);
        ASSERT_TRUE(linked);
        // The bound is set before the sockets start, so it applies to the connection the test
        // makes.
        sockets.setDeadLinkBound(kBoundNs);
        SlotsOnLoopback::SetUp();
    }
    static bool ip(const std::string& arguments)
    {
        // std::system returns 0 only when the command ran and exited with status 0.
        return std::system((std::string(kIp) + " " + arguments).c_str()) == 0;
    }
    static constexpr const char* kIp = "/usr/sbin/ip";

    EventLoop device;
    std::thread deviceThread;
};

TEST_F(SlotsOnACutLink, AVanishedDeviceIsClosedWithinTheBoundAndItsNotesEnd)
{
    using namespace std::chrono;
    UniqueFd tablet;
    // Connecting from the device thread makes the socket live in the device's namespace, reaching
    // the helper over the veth link.
    device.runSync([&] { tablet = connectFrom("10.77.0.2"); }, seconds(10));
    ASSERT_TRUE(eventually([&] { return bridge.peerCount() == 1; }));
    play(tablet.get(), 1, 64);

    // Silent past the bound while the link holds: the tablet's kernel answers the probes.
    std::this_thread::sleep_for(nanoseconds(kBoundNs) + 1s);
    ASSERT_EQ(onLoop([&] { return bridge.peerCount(); }), 1u);

    const size_t before = sentSoFar();
    const auto cut = steady_clock::now();
    device.runSync([&] { ASSERT_TRUE(ip("link set vb down")); }, seconds(10));
    bool released = false;
    while (!released && steady_clock::now() - cut < nanoseconds(kBoundNs) + 5s) {
        std::this_thread::sleep_for(20ms);
        const std::vector<test::Bytes> sent = sentSince(before);
        // A note-on with velocity 0, which MIDI treats as note-off, for pitch 64 shows that the
        // helper dropped the tablet and ended its note.
        released = std::find(sent.begin(), sent.end(), test::Bytes{0x90, 64, 0}) != sent.end();
    }
    const auto took = duration_cast<milliseconds>(steady_clock::now() - cut);
    // Stores the measured time in the test report so the margin below the bound can be tracked.
    RecordProperty("closed_after_ms", int(took.count()));
    EXPECT_TRUE(released) << "no note-off " << took.count() << " ms after the cut";
    EXPECT_LE(took, nanoseconds(kBoundNs) + 1s);
    EXPECT_EQ(onLoop([&] { return bridge.peerCount(); }), 0u);
}

TEST(LineReader, BoundsLineLengthAndKeepsTheLastUnterminatedLine)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // "ping\r\n" should yield "ping" with the carriage return removed, the run of x's is three
    // times the line limit, and "quit" has no terminating newline.
    std::string input = "ping\r\n" + std::string(LineReader::kMaxLine * 3, 'x') + "\nquit";
    // The writer runs on its own thread because the input may be larger than the pipe buffer;
    // closing its end gives the reader end of file.
    std::thread writer([&] {
        [[maybe_unused]] auto n = ::write(fds[1], input.data(), input.size());
        ::close(fds[1]);
    });
    LineReader reader(fds[0]);
    auto first = reader.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text, "ping");
    auto longLine = reader.next();
    ASSERT_TRUE(longLine);
    EXPECT_TRUE(longLine->overlong);
    // An overlong line is reported once, flagged and with empty text, and the rest of it up to the
    // newline is dropped rather than split into further lines.
    EXPECT_TRUE(longLine->text.empty());
    auto last = reader.next();
    ASSERT_TRUE(last);
    // At end of file the unterminated tail is still returned as a normal line.
    EXPECT_EQ(last->text, "quit");
    EXPECT_FALSE(last->overlong);
    EXPECT_FALSE(reader.next());
    writer.join();
    ::close(fds[0]);
}

} // namespace
} // namespace norv
