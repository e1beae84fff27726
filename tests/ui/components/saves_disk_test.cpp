#include <gtest/gtest.h>

#include "tests/support/core/store_fakes.h"
#include "tests/support/model/monitor_event_fixtures.h"
#include "tests/support/private_mounts.h"
#include "tests/support/qt_printers.h"
#include "ui/monitor/midi_monitor_export.h"

#include <QDir>

namespace norv {
namespace {

// The CSV export replaces the user's file only whole: on a nearly full or a read-only disk the
// alert says why and the old file stays, nothing beside it; with room the new file is whole.
TEST(MonitorExportOnDisk, ReplacesTheOldFileOnlyWhole) {
    std::vector<MidiMonitorEvent> events;
    for (int sequence = 1; sequence <= 100; ++sequence)
        events.push_back(test::event(sequence, "keys", "Keys Out", "instrument", "noteOn", 1));
    const QByteArray bytes = MidiMonitorCSVDocument(events, {}).fileContents();
    // Within Qt's write buffer, so only its last flush can fail, and more than the room left.
    ASSERT_TRUE(bytes.size() > 8192 && bytes.size() < 16384) << bytes.size();
    for (const QString reason : {"No space left on device", "Read-only file system", ""}) {
        test::SmallDisk disk(64 * 1024);
        if (disk.path().empty()) GTEST_SKIP() << disk.why();
        const QDir folder(QString::fromStdString(disk.path()));
        QFile old(folder.filePath(QStringLiteral("take.csv")));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly) && old.write("old\n") == 4);
        old.close();
        ASSERT_TRUE(reason.startsWith('R') ? disk.makeReadOnly() : reason.isEmpty() || disk.fillLeaving(8192));
        const QStringList before = folder.entryList(QDir::Files | QDir::Hidden);
        test::ScriptedDialogs dialogs;
        dialogs.nextPath = old.fileName();
        const auto outcome = MidiMonitorExport::run(dialogs, events, {}, QDateTime::currentDateTime());
        EXPECT_EQ(folder.entryList(QDir::Files | QDir::Hidden), before);
        EXPECT_EQ(old.open(QIODevice::ReadOnly) ? old.readAll() : QByteArray(), reason.isEmpty() ? bytes : "old\n");
        EXPECT_EQ(outcome, reason.isEmpty() ? MidiMonitorExport::Outcome::written : MidiMonitorExport::Outcome::failed);
        std::vector<std::pair<QString, QString>> alerts;
        if (!reason.isEmpty())
            alerts.emplace_back(QStringLiteral("Export failed"), "Could not write " + old.fileName() + ": " + reason + '.');
        EXPECT_EQ(dialogs.alerts, alerts);
    }
}

}  // namespace
}  // namespace norv
