// The Connections page's editor and manual targets, the Device settings push and the Overview
// shortcuts, clicked through against the store with fake seams.
#include "tests/support/ui/page_harness.h"
#include "tests/support/user_locale.h"
#include "ui/components/page_disclosure.h"
#include "ui/connections/connections_page.h"
#include "ui/pages/page_factory.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

namespace norv {
namespace {

using nlohmann::json;
using test::findButton;
using test::fullSnapshot;
using test::PageHarness;
using test::settle;

// Setting the text alone does not commit it; emitting editingFinished is what makes the page take
// the value, as when the user leaves the field.
void enterPort(ConnectionsPage& page, const QString& text) {
    page.portField()->setText(text);
    Q_EMIT page.portField()->editingFinished();
}

// Validation happens in the store on Apply: a refused port stays in the page's draft while the
// store keeps 9311.
TEST(ConnectionsPage, ValidationMessagesComeFromTheStoreAndKeepTheDraft) {
    PageHarness h(fullSnapshot());
    std::unique_ptr<ConnectionsPage> owner(connectionsPage(*h.store, h.services()));
    ConnectionsPage& page = *owner;
    page.show();
    EXPECT_EQ(page.statusText()->text(), "Configuration applied");
    EXPECT_FALSE(page.applyButton()->isEnabled());

    enterPort(page, "1023");
    EXPECT_EQ(page.statusText()->text(), "Restart required");
    page.applyButton()->click();
    EXPECT_EQ(h.store->actionMessage(), "Wi-Fi port must be between 1024 and 65534");
    EXPECT_TRUE(h.store->actionFailed());
    EXPECT_EQ(page.draft().publicPort, 1023);
    EXPECT_EQ(h.store->launchConfiguration().publicPort, 9311);

    // 9312 is refused because its next port, 9313, falls in 9313–9315; no restart is attempted.
    enterPort(page, "9312");
    page.applyButton()->click();
    EXPECT_EQ(h.store->actionMessage(), QString::fromUtf8("Wi-Fi port and the next port must not use 9313\u20139315"));
    EXPECT_TRUE(h.engine->restarts.empty());

    enterPort(page, "not a port");  // the field falls back to the draft's value
    EXPECT_EQ(page.portField()->text(), "9312");
}

// A Bluetooth-only change applies at once; a change needing a restart asks first.
TEST(ConnectionsPage, BluetoothAloneAppliesWithoutQuestionOtherChangesRestartAfterConfirmation) {
    PageHarness h(fullSnapshot());  // own engine running, devices connected
    std::unique_ptr<ConnectionsPage> owner(connectionsPage(*h.store, h.services()));
    ConnectionsPage& page = *owner;
    page.show();

    page.bluetoothSwitch()->click();
    EXPECT_EQ(page.statusText()->text(), "Changes pending");
    page.applyButton()->click();
    EXPECT_TRUE(h.dialogs.asked.empty());
    EXPECT_TRUE(h.store->launchConfiguration().bluetoothEnabled);
    EXPECT_TRUE(h.engine->restarts.empty());
    EXPECT_EQ(page.statusText()->text(), "Configuration applied");

    page.androidUsbSwitch()->click();
    EXPECT_EQ(page.statusText()->text(), "Restart required");
    // A scripted "no" to the restart question, so nothing should change.
    h.dialogs.answers = {false};
    page.applyButton()->click();
    ASSERT_EQ(h.dialogs.asked.size(), 1u);
    EXPECT_EQ(h.dialogs.asked[0].message, "Apply and restart?");
    EXPECT_TRUE(h.store->launchConfiguration().androidUSBEnabled);  // declined: nothing changed
    EXPECT_EQ(page.statusText()->text(), "Restart required");

    // This second Apply is not refused; it restarts the engine once with Android USB off and
    // leaves the draft equal to the store's configuration.
    page.applyButton()->click();
    ASSERT_EQ(h.engine->restarts.size(), 1u);
    EXPECT_FALSE(h.engine->restarts[0].androidUSBEnabled);
    EXPECT_EQ(page.draft(), h.store->launchConfiguration());
    EXPECT_EQ(page.statusText()->text(), "Configuration applied");
}

TEST(ConnectionsPage, WifiSwitchTakesBonjourAlongAndResetNeverSaves) {
    PageHarness h(fullSnapshot());
    std::unique_ptr<ConnectionsPage> owner(connectionsPage(*h.store, h.services()));
    ConnectionsPage& page = *owner;
    page.show();
    // Wi-Fi off unchecks Bonjour and disables its switch.
    page.wirelessSwitch()->click();
    EXPECT_FALSE(page.bonjourSwitch()->isChecked());
    EXPECT_FALSE(page.bonjourSwitch()->isEnabled());
    page.wirelessSwitch()->click();
    EXPECT_FALSE(page.bonjourSwitch()->isChecked());  // stays off until switched on
    EXPECT_TRUE(page.bonjourSwitch()->isEnabled());

    // Reset replaces the draft with defaults without asking or restarting; the status reads
    // applied because the store's configuration here is the default one.
    enterPort(page, "9400");
    page.resetButton()->click();
    EXPECT_EQ(page.draft(), BridgeLaunchConfiguration{});
    EXPECT_EQ(page.statusText()->text(), "Configuration applied");
    EXPECT_TRUE(h.dialogs.asked.empty());
    EXPECT_TRUE(h.engine->restarts.empty());
}

TEST(ConnectionsPage, ApplyIsDisabledWhileAnOutsideEngineAnswers) {
    PageHarness h(fullSnapshot(), /*ownEngineRunning=*/false);
    std::unique_ptr<ConnectionsPage> owner(connectionsPage(*h.store, h.services()));
    ConnectionsPage& page = *owner;
    // With an outside engine the switches stay editable and the status still says pending, but
    // Apply stays disabled.
    page.bluetoothSwitch()->click();
    EXPECT_TRUE(page.bluetoothSwitch()->isEnabled());
    EXPECT_FALSE(page.applyButton()->isEnabled());
    EXPECT_EQ(page.statusText()->text(), "Changes pending");
}

// Until a later save (here the refresh rate's) writes the whole file, the page says the
// configuration is not saved and Apply stays enabled to retry; then both the status and the
// notice show what the file holds.
TEST(ConnectionsPage, AConfigurationThatCouldNotBeSavedSaysSoUntilALaterSaveHoldsIt) {
    PageHarness h(fullSnapshot());
    // A directory where the settings file belongs makes every save fail.
    ASSERT_TRUE(QDir(h.dir.path()).mkdir("settings.ini"));  // where the settings file would be
    std::unique_ptr<ConnectionsPage> page(connectionsPage(*h.store, h.services()));
    page->bluetoothSwitch()->click();
    page->applyButton()->click();
    EXPECT_EQ(page->statusText()->text(), "Configuration not saved");
    EXPECT_TRUE(page->applyButton()->isEnabled());
    EXPECT_TRUE(h.store->actionFailed());
    EXPECT_TRUE(h.store->actionMessage()->startsWith("Could not save the connection settings: "));
    EXPECT_TRUE(h.store->launchConfiguration().bluetoothEnabled);  // in force until the application quits

    ASSERT_TRUE(QDir(h.dir.path()).rmdir("settings.ini"));
    // A later save writes the whole file, carrying the pending Bluetooth setting with it, so the
    // notice clears.
    h.store->setMidiRefreshRate(MidiMonitorRefreshRate::twenty);
    EXPECT_EQ(page->statusText()->text(), "Configuration applied");
    EXPECT_FALSE(page->applyButton()->isEnabled());
    EXPECT_EQ(h.store->actionMessage(), std::nullopt);
    // Reading the file back through a fresh UserDefaults shows the setting reached disk.
    EXPECT_TRUE(BridgeLaunchConfiguration::load(UserDefaults(h.settings->fileName())).bluetoothEnabled);
}

// A configuration a read-only file could not take, set back to what the file holds: nothing waits
// to be saved, so the page says it is applied and the notice goes.
TEST(ConnectionsPage, AConfigurationSetBackToWhatTheFileHoldsLeavesNoNotice) {
    PageHarness h(fullSnapshot());
    std::unique_ptr<ConnectionsPage> page(connectionsPage(*h.store, h.services()));
    page->bluetoothSwitch()->click();
    page->applyButton()->click();  // the file holds this configuration
    ASSERT_EQ(page->statusText()->text(), "Configuration applied");
    // A read-only file makes the next save fail.
    ASSERT_EQ(::chmod(QFile::encodeName(h.settings->fileName()).constData(), 0444), 0);

    page->bluetoothSwitch()->click();
    page->applyButton()->click();
    EXPECT_EQ(page->statusText()->text(), "Configuration not saved");
    ASSERT_TRUE(h.store->actionMessage() && h.store->actionMessage()->startsWith("Could not save the connection settings: "));

    // Toggling back matches what the file holds, so nothing waits to be saved despite the
    // read-only file.
    page->bluetoothSwitch()->click();
    page->applyButton()->click();
    EXPECT_EQ(page->statusText()->text(), "Configuration applied");
    EXPECT_FALSE(page->applyButton()->isEnabled());
    EXPECT_EQ(h.store->actionMessage(), std::nullopt);
    EXPECT_FALSE(h.store->actionFailed());
}

// The round-trip times have a fixed format: "5.2 ms" in a German desktop too.
TEST(ConnectionsPage, RoundTripTimesReadTheSameInTheCAndAGermanLocale) {
    // Fixed averages on the first connected device with a probe, so the expected text is known.
    AdminSnapshot snapshot = fullSnapshot();
    const auto measured =
        std::find_if(snapshot.devices.begin(), snapshot.devices.end(),
                     [](const BridgeDevice& d) { return d.connected && d.linkQuality; });
    ASSERT_NE(measured, snapshot.devices.end());
    measured->linkQuality->state.avg = 5.2;
    measured->linkQuality->midi.avg = 3.9;
    for (const char* name : {"C.UTF-8", "de_DE.UTF-8"}) {
        // Each locale gets its own harness and page so the labels are built under it; a locale the
        // system lacks skips the test.
        test::UserLocale locale(name);
        if (!locale.available()) GTEST_SKIP() << test::localeMissing(name);
        PageHarness h(snapshot);
        std::unique_ptr<ConnectionsPage> page(connectionsPage(*h.store, h.services()));
        page->show();
        // Deletes replaced labels first, so only the page's current labels are counted.
        settle();
        QStringList lines;
        for (const QLabel* label : page->findChildren<QLabel*>())
            if (label->text().startsWith("STATE RTT")) lines << label->text();
        // Exactly one label must match, so a duplicate or a comma decimal fails.
        EXPECT_EQ(lines.filter("STATE RTT 5.2 ms · MIDI RTT 3.9 ms").size(), 1)
            << name << ": " << lines.join(" | ").toStdString();
    }
}

TEST(ConnectionsPage, ManualTargetsFromTheInterfaceListAndCopy) {
    AdminSnapshot snapshot = fullSnapshot();
    // Without engine addresses or port, targets come from the given interfaces with the draft port
    // 9311; the loopback entry must not appear.
    snapshot.bridge.localAddresses.reset();
    snapshot.bridge.publicPort.reset();
    PageHarness h(snapshot);
    const InterfaceLister interfaces = [] {
        return std::vector<InterfaceAddressEntry>{{QHostAddress("192.168.1.20"), true, false},
                                                  {QHostAddress("127.0.0.1"), true, true},
                                                  {QHostAddress("10.0.0.5"), true, false}};
    };
    std::unique_ptr<ConnectionsPage> owner(connectionsPage(*h.store, h.services(interfaces)));
    ConnectionsPage& page = *owner;
    page.show();
    // Each target's row is found by its object name, which is the target text.
    QWidget* row = page.manualPanel()->findChild<QWidget*>("192.168.1.20:9311");
    ASSERT_TRUE(row);
    EXPECT_TRUE(page.manualPanel()->findChild<QWidget*>("10.0.0.5:9311"));
    findButton(row, "Copy")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "192.168.1.20:9311");
    // Copying leaves no store message.
    EXPECT_FALSE(h.store->actionMessage());

    // An edited port shows at once while the engine reports none.
    enterPort(page, "9400");
    // Deletes the old rows, so the absence of the 9311 row reflects the rebuilt panel.
    settle();
    EXPECT_TRUE(page.manualPanel()->findChild<QWidget*>("10.0.0.5:9400"));
    EXPECT_FALSE(page.manualPanel()->findChild<QWidget*>("10.0.0.5:9311"));
}

}  // namespace
}  // namespace norv
