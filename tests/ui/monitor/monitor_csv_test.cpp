/*
 * Pins the MIDI monitor's CSV export byte for byte, along with its helpers: field quoting, the
 * leading-character guard that writes formula-like free text as text, the UTC and local time
 * columns, reading a file back as UTF-8 only, and the atomic write. ScopedTimeZone fixes TZ around
 * each time-sensitive block, so the local columns and the proposed file name do not depend on the
 * host's zone. The closing tests drive MidiMonitorExport::run through a dialog service whose
 * scripted answers and recorded requests and alerts walk one event list through the cancel, write,
 * failure and replace-confirmation paths.
 */
#include "tests/support/model/monitor_event_fixtures.h"
#include "tests/support/user_locale.h"
#include "ui/monitor/midi_monitor_csv_document.h"
#include "ui/monitor/midi_monitor_table_model.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <ctime>
#include <unistd.h>

namespace norv {
namespace {

// Sets TZ for the test process and puts the old value back afterwards.
class ScopedTimeZone {
public:
    // Records whether TZ existed at all, not just its value, so an absent variable is unset again
    // rather than left set to empty. tzset() makes the C library reread TZ, which local-time
    // formatting in the same process would otherwise not see.
    explicit ScopedTimeZone(const char* zone) : had_(qEnvironmentVariableIsSet("TZ")), old_(qgetenv("TZ")) {
        qputenv("TZ", zone);
        tzset();
    }
    // Restoring before tzset() hands later tests the host's zone again; nested instances undo in
    // reverse order.
    ~ScopedTimeZone() {
        if (had_) {
            qputenv("TZ", old_);
        } else {
            qunsetenv("TZ");
        }
        tzset();
    }

private:
    // Separates "TZ was unset" from "TZ was set to an empty value", which old_ alone cannot show.
    bool had_;
    QByteArray old_;
};

// Maps each snapshot device id to its label for the device column; emplace keeps the first label
// if an id repeats.
MidiMonitorCSVDocument::DeviceLabels snapshotLabels(const AdminSnapshot& snapshot) {
    MidiMonitorCSVDocument::DeviceLabels labels;
    for (const BridgeDevice& device : snapshot.devices) labels.emplace(device.deviceId, device.label);
    return labels;
}

TEST(MidiMonitorCSVDocument, FixtureEventsByteForByteInTwoZones) {
    const AdminSnapshot snapshot = test::fullSnapshot();
    {
        // "UTC0" is a POSIX TZ string for zero offset. The second block's "XST-5:45" is 5 h 45 min
        // ahead of UTC, because POSIX writes the offset with the sign inverted, so the
        // quarter-hour offset must show in local_time.
        ScopedTimeZone zone("UTC0");
        const MidiMonitorCSVDocument document(snapshot.midiEvents, snapshotLabels(snapshot));
        EXPECT_EQ(document.csvText(), test::readFixture("ui/monitor_export_utc.csv"));
    }
    {
        ScopedTimeZone zone("XST-5:45");
        const MidiMonitorCSVDocument document(snapshot.midiEvents, snapshotLabels(snapshot));
        EXPECT_EQ(document.csvText(), test::readFixture("ui/monitor_export_plus0545.csv"));
    }
}

// The file is the same whatever the user's locale: "+50.0%", never "+50,0%" (which would also
// have to be quoted).
TEST(MidiMonitorCSVDocument, FixtureEventsByteForByteInTheCAndAGermanLocale) {
    const AdminSnapshot snapshot = test::fullSnapshot();
    ScopedTimeZone zone("UTC0");
    // Both locales must yield the same UTC file, so number formatting cannot take a decimal comma
    // from the process locale. A host lacking either locale skips the test instead of checking
    // only one.
    for (const char* name : {"C.UTF-8", "de_DE.UTF-8"}) {
        test::UserLocale locale(name);
        if (!locale.available()) GTEST_SKIP() << test::localeMissing(name);
        const MidiMonitorCSVDocument document(snapshot.midiEvents, snapshotLabels(snapshot));
        EXPECT_EQ(document.csvText(), test::readFixture("ui/monitor_export_utc.csv")) << name;
    }
}

// Even with no events or labels the header row and its newline are written in this column order;
// the tests below strip exactly this first line with substr.
TEST(MidiMonitorCSVDocument, EmptyListIsTheHeaderLine) {
    const MidiMonitorCSVDocument document({}, {});
    EXPECT_EQ(document.csvText(),
              "timestamp,local_time,sequence,device,device_id,route,endpoint,message,kind,channel,data,number,value,"
              "display_value,raw_hex,origin\n");
}

// Only comma, double quote, LF and CR force quoting, with inner quotes doubled; a tab or a leading
// space is left bare.
TEST(MidiMonitorCSVDocument, QuotesCommasQuotesAndLineBreaks) {
    EXPECT_EQ(MidiMonitorCSVDocument::quoted("Pad, left"), "\"Pad, left\"");
    EXPECT_EQ(MidiMonitorCSVDocument::quoted("6\" tablet"), "\"6\"\" tablet\"");
    EXPECT_EQ(MidiMonitorCSVDocument::quoted("two\nlines"), "\"two\nlines\"");
    EXPECT_EQ(MidiMonitorCSVDocument::quoted("cr\rhere"), "\"cr\rhere\"");
    EXPECT_EQ(MidiMonitorCSVDocument::quoted("tab\there"), "tab\there");
    EXPECT_EQ(MidiMonitorCSVDocument::quoted(" lead"), " lead");

    ScopedTimeZone zone("UTC0");
    // A timestamp of 0 puts both time columns at the epoch, and empty bytes leave raw_hex empty,
    // which is the ",," before the origin field.
    MidiMonitorEvent e = test::event(3, "tab-1", "Pad, left", "instrument", "cc", 1, 1, 2);
    e.timestamp = 0.0;
    e.bytes = {};
    e.source = "say \"hi\"";
    // This label holds a quote and a line break, so the device field is quoted, its quote doubled
    // and the break kept inside the quotes.
    const MidiMonitorCSVDocument document({e}, {{"tab-1", "6\" tablet\nleft"}});
    EXPECT_EQ(document.csvText().substr(document.csvText().find('\n') + 1),
              "1970-01-01T00:00:00.000Z,00:00:00.000,3,\"6\"\" tablet\nleft\",tab-1,instrument,\"Pad, left\","
              "Control Change,cc,1,CC 1,1,2,2,,\"say \"\"hi\"\"\"\n");
}

// Names and words from devices and the engine that a spreadsheet would run as a formula are
// written as text; the numbers and values this application formats keep their signs.
TEST(MidiMonitorCSVDocument, FreeTextThatSpreadsheetsWouldRunIsWrittenAsText) {
    ScopedTimeZone zone("UTC0");
    // Each free-text field here starts with a character a spreadsheet reads as a formula: '@',
    // '=', '-', '+', or a tab in the origin.
    MidiMonitorEvent e = test::event(7, "@pad", "=HYPERLINK(\"http://x\",\"go\")", "-surface", "+bend", 2, -3, 12287);
    e.timestamp = 0.0;
    e.bytes = {};
    e.source = "\tcmd";
    const std::string value = e.valueLabel();
    const MidiMonitorCSVDocument document({e}, {{"@pad", "+SUM(1,2)"}});
    // The apostrophe is added before quoting, so it lands inside the quotes, as in "'+SUM(1,2)".
    // The numeric columns -3, -3 and 12287 keep their minus sign and get no prefix.
    EXPECT_EQ(document.csvText().substr(document.csvText().find('\n') + 1),
              "1970-01-01T00:00:00.000Z,00:00:00.000,7,\"'+SUM(1,2)\",'@pad,'-surface,"
              "\"'=HYPERLINK(\"\"http://x\"\",\"\"go\"\")\",'+bend,'+bend,2,-3,-3,12287," +
                  value + ",,'\tcmd\n");
    // A carriage return before '=' still counts as a formula start, while a '-' in mid-text does
    // not.
    EXPECT_EQ(MidiMonitorCSVDocument::asText("\r=1+1"), "'\r=1+1");
    EXPECT_EQ(MidiMonitorCSVDocument::asText("Studio iPad - left"), "Studio iPad - left");

    // A real pitch bend's display value starts with '+' but is formatted by the application
    // itself, so nothing in the line gains an apostrophe.
    MidiMonitorEvent bend = test::event(8, "pad", "Norv Out", "instrument", "pitch_bend", 1, 0, 12287);
    const std::string bendLine = MidiMonitorCSVDocument({bend}, {}).csvText();
    EXPECT_NE(bendLine.find(",+"), std::string::npos) << bendLine;  // "+50.0%  ·  12287" stays
    EXPECT_EQ(bendLine.find("'"), std::string::npos) << bendLine;
}

// The table's Time column and both CSV time columns show one millisecond, cut as date
// formatters cut it.
TEST(MidiMonitorCSVDocument, TimeColumnsAndTheTableShareOneMillisecond) {
    ScopedTimeZone zone("UTC0");
    MidiMonitorEvent late = test::event(1, "a", "e", "instrument", "note", 1);
    // 59.9996 s is cut, not rounded, to .999, so the row stays at second 59 instead of rolling
    // into the next minute.
    late.timestamp = 59.9996;  // stays within the second and the minute
    MidiMonitorEvent before = test::event(2, "a", "e", "instrument", "note", 1);
    // Negative times are cut toward earlier time: -0.0004 s shows 23:59:59.999 of the day before
    // the epoch, and -1.25 s shows 23:59:58.750.
    before.timestamp = -0.0004;  // just before the epoch
    MidiMonitorEvent negative = test::event(3, "a", "e", "instrument", "note", 1);
    negative.timestamp = -1.25;
    MidiMonitorEvent binary = test::event(4, "a", "e", "instrument", "note", 1);
    // The double nearest 1.001 lies just below it, yet the expected text is .001, so the cut must
    // not lose that millisecond.
    binary.timestamp = 1.001;  // not exact in binary: still .001
    MidiMonitorEvent far = test::event(5, "a", "e", "instrument", "note", 1);
    // 2e12 s is beyond the year 9999, so both time columns are empty and the row begins ",,5,".
    far.timestamp = 2e12;  // past the year 9999: no time in any column
    const std::vector<MidiMonitorEvent> events{late, before, negative, binary, far};
    const MidiMonitorCSVDocument document(events, {});
    const std::string& text = document.csvText();
    EXPECT_NE(text.find("\n,,5,"), std::string::npos) << text;
    EXPECT_NE(text.find("\n1970-01-01T00:00:59.999Z,00:00:59.999,1,"), std::string::npos);
    EXPECT_NE(text.find("\n1969-12-31T23:59:59.999Z,23:59:59.999,2,"), std::string::npos);
    EXPECT_NE(text.find("\n1969-12-31T23:59:58.750Z,23:59:58.750,3,"), std::string::npos);
    EXPECT_NE(text.find("\n1970-01-01T00:00:01.001Z,00:00:01.001,4,"), std::string::npos);

    MidiMonitorTableModel table;
    // An empty filter and an identity label function put every event in the table. Rows are
    // matched by sequence, so the check does not depend on table order, and the far event must
    // give an empty cell.
    table.refresh(events, MidiMonitorFilter{}, [](const std::string& id) { return id; });
    const std::map<std::int64_t, QString> shown = {{1, "00:00:59.999"}, {2, "23:59:59.999"},
                                                   {3, "23:59:58.750"}, {4, "00:00:01.001"}, {5, ""}};
    ASSERT_EQ(table.rowCount(), 5);
    for (int row = 0; row < table.rowCount(); ++row)
        EXPECT_EQ(table.index(row, MidiMonitorTableModel::timeColumn).data().toString(),
                  shown.at(table.event(row).sequence));
}

TEST(MidiMonitorCSVDocument, ReadingBackAcceptsOnlyUtf8) {
    // Mixed one-, two- and three-byte UTF-8 reads back unchanged; invalid bytes, a lead byte cut
    // off at the end, or no data at all give no document.
    const QByteArray text = QByteArray("timestamp\n\xc2\xb7 \xe2\x80\x94\n");
    const auto document = MidiMonitorCSVDocument::read(text);
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(document->fileContents(), text);

    EXPECT_FALSE(MidiMonitorCSVDocument::read(QByteArray("ok\xff\xfe")).has_value());
    EXPECT_FALSE(MidiMonitorCSVDocument::read(QByteArray("\xc2")).has_value());  // cut sequence
    EXPECT_FALSE(MidiMonitorCSVDocument::read(std::nullopt).has_value());
}

TEST(MidiMonitorCSVDocument, AtomicWriteReplacesOrLeavesTheOldFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old contents\n");
    }
    const MidiMonitorCSVDocument document({test::event(1, "a", "e", "instrument", "note", 1)}, {});
    // nullopt means success: the existing file is replaced and now holds exactly fileContents().
    EXPECT_EQ(document.writeAtomically(path), std::nullopt);
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), document.fileContents());
    written.close();

    // A folder that cannot take the temporary file: the failure is reported, the file stays.
    const QString locked = dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    const QString lockedFile = locked + QStringLiteral("/log.csv");
    {
        QFile old(lockedFile);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("keep me\n");
    }
    // The folder is made read-only for its owner so no temporary file can be created next to the
    // target; write permission is restored right after so the temporary folder can be removed.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const auto error = document.writeAtomically(lockedFile);
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Root ignores directory permissions, so the refused write is only checked for a non-root
    // user.
    if (::geteuid() != 0) {
        EXPECT_TRUE(error.has_value());
        QFile kept(lockedFile);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("keep me\n"));
    }
    // Missing parent folders are not created; the write reports an error.
    EXPECT_TRUE(document.writeAtomically(dir.filePath(QStringLiteral("missing/folder/log.csv"))).has_value());
}

TEST(MidiMonitorCSVDocument, ProposedNameUsesLocalTime) {
    ScopedTimeZone zone("XST-5:45");
    // The instant is fixed in UTC and the expected name is written in the +5:45 local time with
    // seconds but no milliseconds, so the name must follow TZ.
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(1765269000125LL, Qt::UTC);
    EXPECT_EQ(MidiMonitorCSVDocument::exportFilename(moment), "Norv-MIDI-MPE-2025-12-09-141500.csv");
}

}  // namespace
}  // namespace norv

#include "core/dialog_service.h"
#include "ui/monitor/midi_monitor_export.h"

namespace norv {
namespace {

// Answers the export's dialogs from its fields. savePath is what the save panel returns, with
// nullopt acting as a cancel, and replace answers every confirmation. The last save request, each
// confirmation message and each alert are recorded for the checks.
struct ScriptedDialogs : DialogService {
    std::optional<QString> savePath;
    FilePanelRequest lastRequest;
    QStringList alerts;
    QStringList asked;
    bool replace = false;
    bool confirm(const ConfirmationRequest& request) override {
        asked << request.message;
        return replace;
    }
    // Message and informative text are joined by '|' so a test can match the title with
    // startsWith.
    void alert(const QString& message, const QString& informative) override { alerts << message + "|" + informative; }
    std::optional<QString> choosePathToOpen(const FilePanelRequest&) override { return std::nullopt; }
    std::optional<QString> choosePathToSave(const FilePanelRequest& request) override {
        lastRequest = request;
        return savePath;
    }
};

TEST(MidiMonitorExport, CancelWriteAndFailure) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ScriptedDialogs dialogs;
    const std::vector<MidiMonitorEvent> events = {test::event(1, "a", "e", "instrument", "note", 1)};
    const QDateTime now = QDateTime::currentDateTime();

    // With no path chosen, the run is cancelled without an alert, but the panel was still offered
    // a name built from the export pattern.
    EXPECT_EQ(MidiMonitorExport::run(dialogs, events, {}, now), MidiMonitorExport::Outcome::cancelled);
    EXPECT_TRUE(dialogs.lastRequest.proposedName.startsWith("Norv-MIDI-MPE-"));
    EXPECT_TRUE(dialogs.alerts.isEmpty());

    dialogs.savePath = dir.filePath(QStringLiteral("out.csv"));
    EXPECT_EQ(MidiMonitorExport::run(dialogs, events, {}, now), MidiMonitorExport::Outcome::written);
    EXPECT_TRUE(QFile::exists(*dialogs.savePath));
    EXPECT_TRUE(dialogs.alerts.isEmpty());

    // Saving into a missing folder fails with exactly one alert; failureMessage with an empty
    // error gives the generic sentence.
    dialogs.savePath = dir.filePath(QStringLiteral("no/such/folder/out.csv"));
    EXPECT_EQ(MidiMonitorExport::run(dialogs, events, {}, now), MidiMonitorExport::Outcome::failed);
    ASSERT_EQ(dialogs.alerts.size(), 1);
    EXPECT_TRUE(dialogs.alerts[0].startsWith("Export failed|"));
    EXPECT_EQ(MidiMonitorExport::failureMessage({}), "The monitor log could not be exported.");
}

// The panel checks "take.2" for replacing, but "take.2.csv" is written: that file is asked about.
TEST(MidiMonitorExport, AsksBeforeReplacingTheFileItsExtensionNames) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString existing = dir.filePath(QStringLiteral("take.2.csv"));
    const auto contents = [&] {
        QFile file(existing);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QFile kept(existing);
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly) && kept.write("kept") == 4);
    kept.close();
    ScriptedDialogs dialogs;
    const std::vector<MidiMonitorEvent> events = {test::event(1, "a", "e", "instrument", "note", 1)};
    dialogs.savePath = dir.filePath(QStringLiteral("take.2"));
    QString written;
    // Choosing "take.2" targets "take.2.csv", so that file is the one confirmed; declining cancels
    // and leaves its contents alone.
    EXPECT_EQ(MidiMonitorExport::run(dialogs, events, {}, QDateTime::currentDateTime(), &written),
              MidiMonitorExport::Outcome::cancelled);
    EXPECT_EQ(dialogs.asked, QStringList{"take.2.csv already exists."});
    EXPECT_EQ(contents(), "kept");

    dialogs.replace = true;
    // Accepting reports the real path through the out-parameter, replaces take.2.csv with a
    // header-first document, and creates nothing under the name the panel returned.
    EXPECT_EQ(MidiMonitorExport::run(dialogs, events, {}, QDateTime::currentDateTime(), &written),
              MidiMonitorExport::Outcome::written);
    EXPECT_EQ(written, existing);
    EXPECT_TRUE(contents().startsWith("timestamp")) << contents().toStdString();
    EXPECT_FALSE(QFile::exists(*dialogs.savePath));
}

}  // namespace
}  // namespace norv
