// Saving the settings file on a disk with nothing or one page free (also served through FUSE,
// which makes no nameless files), with room, and read-only, the temporary folder on the same disk: the launch configuration and the refresh rate through the
// store, a User Library through the Live page's model. A temporary folder that is full or
// read-only elsewhere; a change set back to what a read-only file holds.
#include "core/bridge_store.h"
#include "core/user_defaults.h"
#include "support/ui/isolated_live.h"
#include "tests/support/core/fuse_pass_through.h"
#include "tests/support/core/store_fakes.h"
#include "tests/support/private_mounts.h"
#include "tests/support/core/runtime_test_support.h"
#include "tests/support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <optional>

namespace norv {
namespace {

using test::SmallDisk;

// $TMPDIR as `path` while this lives, then as it was.
class Tmpdir {
public:
    explicit Tmpdir(const QByteArray& path) : set_(qEnvironmentVariableIsSet("TMPDIR")), saved_(qgetenv("TMPDIR")) {
        qputenv("TMPDIR", path);
    }
    ~Tmpdir() {
        if (set_)
            qputenv("TMPDIR", saved_);
        else
            qunsetenv("TMPDIR");
    }
    Tmpdir(const Tmpdir&) = delete;
    Tmpdir& operator=(const Tmpdir&) = delete;

private:
    bool set_;
    QByteArray saved_;
};

struct DiskCase {
    const char* name;
    std::function<bool(SmallDisk&)> prepare;
    bool kept;
    const char* reason = "";  // what the failure says, at its end
    std::function<bool(SmallDisk&)> mend = [](SmallDisk&) { return true; };  // takes the fault away
    bool throughFuse = false;  // the disk served through FUSE: O_TMPFILE refused, as on sshfs
};

// Named in listings by its name alone, the same in every run.
void PrintTo(const DiskCase& disk, std::ostream* out) { *out << disk.name; }

class SettingsDiskTest : public ::testing::TestWithParam<DiskCase> {};

QByteArray bytes(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

TEST_P(SettingsDiskTest, TheFileIsReplacedOnlyWholeAndAChangeNotKeptIsTold) {
    SmallDisk disk(64 * 1024);
    if (disk.path().empty()) GTEST_SKIP() << disk.why();
    std::optional<test::FusePassThrough> fuse;
    if (GetParam().throughFuse && !fuse.emplace(disk.path()).why().empty()) GTEST_SKIP() << fuse->why();
    const QString folder = QString::fromStdString(disk.path()) + QStringLiteral("/Norv");
    const QString file = folder + QStringLiteral("/Norv Bridge.conf");
    BridgeLaunchConfiguration before;
    before.publicPort = 9500;
    {
        UserDefaults earlier(file);
        ASSERT_EQ(before.save(earlier), std::nullopt);
        ASSERT_EQ(earlier.setValue(QStringLiteral("bridge.live.library."), QStringLiteral("/music/old")), std::nullopt);
    }
    const QByteArray old = bytes(file);
    ASSERT_TRUE(GetParam().prepare(disk));
    const QByteArray encodedFile = QFile::encodeName(file);
    const Tmpdir tmpdir(QByteArray::fromStdString(disk.path()));  // home and /tmp on one disk

    UserDefaults settings(file);
    test::ScriptedDialogs dialogs;
    BridgeStore store(std::make_unique<test::FakeAdminClient>(), std::make_unique<test::FakeEngine>(),
                      std::make_unique<test::FakeBluetooth>(), dialogs, settings);
    BridgeLaunchConfiguration after = before;
    after.publicPort = 9400;
    store.applyConnectionConfiguration(after);
    const std::optional<QString> configurationMessage = store.actionMessage();
    store.setMidiRefreshRate(MidiMonitorRefreshRate::thirty);
    LiveIntegration live(test::isolatedLiveEnvironment(QString::fromStdString(disk.path()), &settings));
    live.chooseLibrary(QStringLiteral("/music/new"));
    EXPECT_EQ(store.launchConfiguration(), after);  // in force for this run either way
    ::chmod(encodedFile.constData(), 0600);  // readable again, to see what it holds

    const UserDefaults fresh(file);  // what the next start reads
    if (GetParam().kept) {
        EXPECT_TRUE(store.launchConfigurationSaved());
        EXPECT_EQ(store.actionMessage(), std::nullopt);
        EXPECT_EQ(BridgeLaunchConfiguration::load(fresh), after);
        EXPECT_EQ(fresh.value(QStringLiteral("midiMonitorRefreshRate")).toInt(), 30);
        EXPECT_EQ(fresh.value(QStringLiteral("bridge.live.library.")).toString(), QStringLiteral("/music/new"));
        // The Live page stores its selection on every scan: the same values leave the file alone.
        struct stat first {}, second {};
        ::stat(QFile::encodeName(file).constData(), &first);
        live.scan();
        store.applyConnectionConfiguration(after);
        ::stat(QFile::encodeName(file).constData(), &second);
        EXPECT_EQ(first.st_ino, second.st_ino);
    } else {
        EXPECT_FALSE(store.launchConfigurationSaved());
        ASSERT_TRUE(configurationMessage && store.actionMessage() && live.message());
        EXPECT_TRUE(configurationMessage->startsWith("Could not save the connection settings: ")) << configurationMessage->toStdString();
        EXPECT_TRUE(store.actionMessage()->startsWith("Could not save the refresh rate: "));
        EXPECT_TRUE(store.actionMessage()->endsWith(QStringLiteral(": %1. The change holds until Norv Bridge quits.").arg(GetParam().reason)))
            << store.actionMessage()->toStdString();
        EXPECT_TRUE(live.message()->startsWith("Could not save the Live settings: ")) << live.message()->toStdString();
        EXPECT_EQ(bytes(file), old);
        EXPECT_EQ(BridgeLaunchConfiguration::load(fresh), before);
        EXPECT_EQ(fresh.value(QStringLiteral("bridge.live.library.")).toString(), QStringLiteral("/music/old"));

        // The next save, once the disk allows it, writes every change that waited, and the
        // notices that said they were not saved go.
        ASSERT_TRUE(GetParam().mend(disk));
        store.setMidiRefreshRate(MidiMonitorRefreshRate::ten);
        EXPECT_TRUE(store.launchConfigurationSaved());
        EXPECT_EQ(store.actionMessage(), std::nullopt);
        EXPECT_FALSE(live.message() && live.message()->contains("Could not save")) << live.message()->toStdString();
        const UserDefaults mended(file);
        EXPECT_EQ(BridgeLaunchConfiguration::load(mended), after);
        EXPECT_EQ(mended.value(QStringLiteral("bridge.live.library.")).toString(), QStringLiteral("/music/new"));
    }
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Norv Bridge.conf")});
}

INSTANTIATE_TEST_SUITE_P(
    Disks, SettingsDiskTest,
    ::testing::Values(DiskCase{"NothingFree", [](SmallDisk& disk) { return disk.fillLeaving(0); }, false, "No space left on device",
                               [](SmallDisk& disk) { return ::unlink((disk.path() + "/.filler").c_str()) == 0; }},
                      DiskCase{"NothingFreeThroughFuse", [](SmallDisk& disk) { return disk.fillLeaving(0); }, false,
                               "No space left on device",
                               [](SmallDisk& disk) { return ::unlink((disk.path() + "/.filler").c_str()) == 0; }, true},
                      DiskCase{"OnePageFree", [](SmallDisk& disk) { return disk.fillLeaving(4096); }, false, "No space left on device",
                               [](SmallDisk& disk) { return ::unlink((disk.path() + "/.filler").c_str()) == 0; }},
                      DiskCase{"WithRoom", [](SmallDisk&) { return true; }, true},
                      DiskCase{"ReadOnly", [](SmallDisk& disk) { return disk.makeReadOnly(); }, false, "Read-only file system",
                               [](SmallDisk& disk) { return disk.makeWritable(); }},
                      // Left by a run as root with this home: read by no one else, so never replaced.
                      DiskCase{"UnreadableFile",
                               [](SmallDisk& disk) {
                                   return ::chmod((disk.path() + "/Norv/Norv Bridge.conf").c_str(), 0200) == 0;
                               },
                               false, "Permission denied"}),
    [](const ::testing::TestParamInfo<DiskCase>& info) { return std::string(info.param.name); });

// A temporary folder that is full, or read-only (for root too), is not used: a hand-edited file
// reads, and a save needs only the settings file's own folder.
TEST(SettingsTmpdir, AFullOrReadOnlyTemporaryFolderIsNotNeeded) {
    for (const bool full : {true, false}) {
        SmallDisk tmp(64 * 1024);
        if (tmp.path().empty()) GTEST_SKIP() << tmp.why();
        const QTemporaryDir home;
        const QString file = home.filePath(QStringLiteral("Norv Bridge.conf"));
        test::writeFile(file, "[General]\n# note\nbridge.connections.publicPort=9400\n", 0600);
        ASSERT_TRUE(full ? tmp.fillLeaving(0) : tmp.makeReadOnly());
        {
            const Tmpdir tmpdir(QByteArray::fromStdString(tmp.path()));
            UserDefaults settings(file);
            EXPECT_EQ(settings.value(QStringLiteral("bridge.connections.publicPort")), QStringLiteral("9400")) << full;
            EXPECT_EQ(settings.setValue(QStringLiteral("midiMonitorRefreshRate"), 30), std::nullopt) << full;
        }
        const UserDefaults next(file);
        EXPECT_EQ(next.value(QStringLiteral("bridge.connections.publicPort")), QStringLiteral("9400"));
        EXPECT_EQ(next.value(QStringLiteral("midiMonitorRefreshRate")), QStringLiteral("30"));
    }
}

// A change a read-only file could not take, set back to what the file holds: nothing waits to be
// saved, so the store, the Connections page's state and the Live page say nothing failed.
TEST(SettingsSetBack, NoNoticeStaysOnceNoChangeWaits) {
    const QTemporaryDir home;
    const QString file = home.filePath(QStringLiteral("Norv Bridge.conf"));
    BridgeLaunchConfiguration before;
    before.publicPort = 9500;
    {
        UserDefaults earlier(file);
        ASSERT_EQ(before.save(earlier), std::nullopt);
        ASSERT_EQ(earlier.setValue(QStringLiteral("midiMonitorRefreshRate"), 20), std::nullopt);
        ASSERT_EQ(earlier.setValue(QStringLiteral("bridge.live.library."), QStringLiteral("/music/old")), std::nullopt);
        ASSERT_EQ(earlier.setValue(QStringLiteral("bridge.live.selected"), QString()), std::nullopt);  // stored on each scan
    }
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0444), 0);
    const QByteArray old = bytes(file);
    UserDefaults settings(file);
    test::ScriptedDialogs dialogs;
    BridgeStore store(std::make_unique<test::FakeAdminClient>(), std::make_unique<test::FakeEngine>(),
                      std::make_unique<test::FakeBluetooth>(), dialogs, settings);
    LiveIntegration live(test::isolatedLiveEnvironment(home.path(), &settings));

    store.setMidiRefreshRate(MidiMonitorRefreshRate::thirty);
    ASSERT_TRUE(store.actionMessage() && store.actionMessage()->startsWith("Could not save the refresh rate: "));
    store.setMidiRefreshRate(MidiMonitorRefreshRate::twenty);
    EXPECT_EQ(store.actionMessage(), std::nullopt);
    EXPECT_FALSE(store.actionFailed());

    BridgeLaunchConfiguration after = before;
    after.publicPort = 9400;
    store.applyConnectionConfiguration(after);
    ASSERT_FALSE(store.launchConfigurationSaved());
    ASSERT_TRUE(store.actionMessage() && store.actionMessage()->startsWith("Could not save the connection settings: "));
    store.applyConnectionConfiguration(before);
    EXPECT_TRUE(store.launchConfigurationSaved());
    EXPECT_EQ(store.actionMessage(), std::nullopt);
    EXPECT_FALSE(store.actionFailed());

    live.chooseLibrary(QStringLiteral("/music/new"));
    ASSERT_TRUE(live.message() && live.message()->startsWith("Could not save the Live settings: "));
    live.chooseLibrary(QStringLiteral("/music/old"));
    EXPECT_FALSE(live.message() && live.message()->contains("Could not save")) << live.message()->toStdString();

    EXPECT_FALSE(settings.unsaved());
    EXPECT_EQ(bytes(file), old);
}

}  // namespace
}  // namespace norv
