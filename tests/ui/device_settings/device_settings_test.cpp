// The Device settings page: its derived values from fixture snapshots and the push over a store.
#include "model/admin_commands.h"
#include "tests/support/model/snapshot_fixtures.h"
#include "tests/support/qt_printers.h"
#include "tests/support/ui/page_harness.h"
#include "ui/device_settings/device_settings_page.h"
#include "ui/device_settings/device_settings_view_model.h"
#include "ui/pages/page_factory.h"

#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTime>
#include <gtest/gtest.h>

namespace norv {
namespace {

using nlohmann::json;
using test::edgeSnapshot;
using test::findButton;
using test::fullSnapshot;
using test::PageHarness;
using test::settle;

// The local time of day of a moment, as "08:20".
QString hoursAndMinutes(qint64 secondsSince1970) {
    // Converts the UTC seconds to the desktop's local zone before reading hour and minute, so the
    // expected text matches whatever time zone the test runs in. Each field is zero-padded to two
    // digits.
    const QTime local = QDateTime::fromSecsSinceEpoch(secondsSince1970, Qt::UTC).toLocalTime().time();
    return QString::asprintf("%02d:%02d", local.hour(), local.minute());
}

// Rows come out in the snapshot's own order, PLAY before CUSTOMPAGE, rather than sorted by title.
TEST(DeviceSettingsViewModel, ProfilesKeepEngineOrderWithTitlesCountsAndLocalTimes) {
    const AdminSnapshot snapshot = edgeSnapshot();
    const std::set<std::string> none;
    // Times read in the user's short style: German's, "01:00", whatever the desktop's locale is.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // rows() is called while German is the default, so each row's time text is formatted under
    // that locale.
    const auto rows = DeviceSettingsViewModel(snapshot, true, none).rows();
    QLocale::setDefault(saved);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].title, "PLAY");
    EXPECT_EQ(rows[0].countText, "1 settings");
    EXPECT_EQ(rows[1].title, "CUSTOMPAGE");
    EXPECT_EQ(rows[1].source, "phone-ble");
    // The expectation is built by hoursAndMinutes, so 3600 seconds after the epoch compares equal
    // in any local time zone.
    EXPECT_EQ(rows[1].timeText, hoursAndMinutes(3600));
    // The short style is hours and minutes, also in the C locale whose own short style has seconds.
    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::German, QLocale::Germany)})
        EXPECT_EQ(DeviceSettingsViewModel::timeOfDay(1765268510.25, locale), hoursAndMinutes(1765268510))
            << locale.name().toStdString();
    // A push of zero devices reads as such; a result without a total shows nothing.
    EXPECT_EQ(DeviceSettingsViewModel(snapshot, true, none).resultLabel(), "No compatible devices connected");
    // The full fixture's push result takes the "applied / total · failed" form, while the edge
    // snapshot's result reads as the no-devices sentence.
    EXPECT_EQ(DeviceSettingsViewModel(fullSnapshot(), true, none).resultLabel(), "2 / 3 devices applied · 1 failed");
    AdminSnapshot noTotal = snapshot;
    // Only the optional total is cleared and the rest of the result stays, so resultLabel returns
    // an empty optional rather than any text.
    noTotal.uiPreferences->result.total.reset();
    EXPECT_FALSE(DeviceSettingsViewModel(noTotal, true, none).resultLabel());
    // A snapshot with nothing in it yields no profile rows at all.
    EXPECT_TRUE(DeviceSettingsViewModel(AdminSnapshot::empty(), true, none).rows().empty());
    // The push command carries the profile scope as the only element of its JSON argument array.
    EXPECT_EQ(AdminCommands::pushDeviceSettings("repeatPage").args, nlohmann::json::parse(R"(["repeatPage"])"));
}

// Each case changes one condition from the allowed baseline: the change right (second argument),
// the set of in-flight request paths (third argument), or device connection.
TEST(DeviceSettingsViewModel, PushNeedsChangeRightsNothingInFlightAndAConnectedDevice) {
    AdminSnapshot snapshot = fullSnapshot();
    const std::set<std::string> none;
    // Any in-flight path blocks the push, including a rename that has nothing to do with device
    // settings.
    const std::set<std::string> renaming{"/admin/device/rename"};
    EXPECT_TRUE(DeviceSettingsViewModel(snapshot, true, none).pushAllowed());
    EXPECT_FALSE(DeviceSettingsViewModel(snapshot, false, none).pushAllowed());
    EXPECT_FALSE(DeviceSettingsViewModel(snapshot, true, renaming).pushAllowed());
    // Every device is marked disconnected, so connection is the only difference from the first,
    // allowed case.
    for (BridgeDevice& device : snapshot.devices) device.connected = false;
    EXPECT_FALSE(DeviceSettingsViewModel(snapshot, true, none).pushAllowed());
}

TEST(DeviceSettingsPage, PushSendsTheScopeAndDisablesEveryButtonWhileInFlight) {
    PageHarness h(fullSnapshot());
    std::unique_ptr<DeviceSettingsPage> owner(deviceSettingsPage(*h.store, h.services()));
    DeviceSettingsPage& page = *owner;
    page.show();
    // The profile card is found by its object name, and its button sends that profile's scope as
    // the single push argument.
    QWidget* play = page.findChild<QWidget*>("profile_instrument");
    ASSERT_TRUE(play);
    findButton(play, "Apply to connected devices")->click();
    ASSERT_EQ(h.admin->requests.size(), 1u);
    EXPECT_EQ(h.onlyRequest().path, "/admin/ui_preferences/push");
    EXPECT_EQ(h.onlyRequest().args, json::array({"instrument"}));
    // Button states are read only after settle(), so the page has had its turn to follow the
    // store's in-flight request.
    settle();
    for (QPushButton* button : page.findChildren<QPushButton*>()) EXPECT_FALSE(button->isEnabled());
    // Completing the admin request makes the store report the transfer. After another settle the
    // buttons come back, and the result label reads the snapshot's push result.
    h.admin->complete();
    EXPECT_EQ(h.store->actionMessage(), "Settings transfer requested");
    settle();
    // This checks a different profile's button from the one clicked, so re-enabling covers every
    // card.
    EXPECT_TRUE(findButton(page.findChild<QWidget*>("profile_all"), "Apply to connected devices")->isEnabled());
    EXPECT_EQ(page.findChild<QLabel*>("resultLabel")->text(), "2 / 3 devices applied · 1 failed");
}

}  // namespace
}  // namespace norv
