/*
 * Checks the MIDI monitor page through its accessors after each setState: the empty-state title,
 * the event and dropped counters, which buttons are enabled, and the device, endpoint and message
 * menus. Those menus are filled only when aboutToShow fires, so the tests emit it by hand. User
 * choices leave the page through the Actions callbacks, and the first test records setDevice and
 * toggleFamily calls to see the value each menu item passes. The later tests feed single events
 * whose names differ only in Unicode composition or contain an ampersand. They compare what the
 * table, the menus, the button texts and the CSV export show.
 */
#include "support/ui/no_dialogs.h"
#include "tests/support/model/monitor_event_fixtures.h"
#include "ui/monitor/midi_monitor_csv_document.h"
#include "ui/monitor/midi_monitor_page.h"
#include "ui/monitor/midi_monitor_table_view.h"
#include "ui/theme/norv_theme.h"
#include "ui/theme/page_components.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

namespace norv {
namespace {

using test::NoDialogs;

TEST(MidiMonitorPage, EmptyStatesCountersMenusAndEnabling) {
    NoDialogs dialogs;
    QString device;
    std::vector<MidiMessageFamily> toggled;
    MidiMonitorPage::Actions actions;
    actions.setDevice = [&](const QString& id) { device = id; };
    actions.toggleFamily = [&](MidiMessageFamily family) { toggled.push_back(family); };
    actions.dialogs = &dialogs;
    MidiMonitorPage page(actions);

    // With listening off, the off state is shown and, with no events, refresh and clear are
    // disabled and the counter reads zero.
    MidiMonitorPage::State state;
    state.listening = false;
    page.setState(state);
    EXPECT_EQ(page.emptyState()->titleLabel()->text(), "Listening is off");
    EXPECT_FALSE(page.refreshPicker()->isEnabled());
    EXPECT_FALSE(page.clearButton()->isEnabled());
    EXPECT_EQ(page.eventsLabel()->text(), "0 EVENTS");

    const AdminSnapshot snapshot = test::fullSnapshot();
    state.events = snapshot.midiEvents;
    state.listening = true;
    state.dropped = 3;
    // No snapshot event matches this filter, so the empty state names the filter while the counter
    // still counts all eight unfiltered events. Clear stays enabled, but Export is disabled
    // because nothing would be written.
    state.filter.channel = 9;  // nothing on channel 9
    page.setState(state);
    EXPECT_EQ(page.emptyState()->titleLabel()->text(), "No matching events");
    EXPECT_EQ(page.eventsLabel()->text(), "8 EVENTS");
    EXPECT_EQ(page.droppedLabel()->text(), "3 DROPPED");
    EXPECT_FALSE(page.exportButton()->isEnabled());
    EXPECT_TRUE(page.clearButton()->isEnabled());

    // Channel 0 applies no channel filter here: all eight events reach the table and Export
    // enables.
    state.filter.channel = 0;
    page.setState(state);
    EXPECT_TRUE(page.showingTable());
    EXPECT_EQ(page.table()->model()->rowCount(), 8);
    EXPECT_TRUE(page.exportButton()->isEnabled());

    QMenu* menu = page.deviceMenu()->menu();
    Q_EMIT menu->aboutToShow();
    QList<QAction*> items = menu->actions();
    ASSERT_EQ(items.size(), 5);  // All Devices, divider, three devices
    EXPECT_EQ(items[2]->text(), "ipad-studio-7f3a");
    EXPECT_EQ(items[4]->text(), "Shared");
    // The item shows the label "Shared" but hands the device id "shared" to setDevice.
    items[4]->trigger();
    EXPECT_EQ(device, "shared");

    Q_EMIT page.messageMenu()->menu()->aboutToShow();
    items = page.messageMenu()->menu()->actions();
    ASSERT_EQ(items.size(), 7);
    // The first item, the all-messages entry, carries the checkmark symbol; triggering the fifth
    // sends its single family through toggleFamily.
    EXPECT_EQ(items[0]->property("symbolName").toString(), "checkmark");
    EXPECT_EQ(items[4]->text(), "Pitch Bend");
    items[4]->trigger();
    EXPECT_EQ(toggled, std::vector<MidiMessageFamily>{MidiMessageFamily::pitchBend});
}

// The composed events have left; the decomposed ones carry the same names: the chosen device and
// endpoint keep their check marks, and the snapshot's label of the composed id names them in the
// menu, the table and the export.
TEST(MidiMonitorPage, CanonicallyEqualNamesAreOneNameInMenusLabelsAndExport) {
    MidiMonitorPage page({});
    MidiMonitorPage::State state;
    state.events = {test::event(1, "cafe\u0301", "Cafe\u0301 Pad", "instrument", "note", 1)};
    state.filter.deviceId = "caf\u00e9";
    state.filter.endpoint = "Caf\u00e9 Pad";
    BridgeDevice device;
    device.deviceId = "caf\u00e9";
    device.label = "Studio";
    // The label map is keyed by the precomposed id, yet the table looks it up for the event's
    // decomposed id and must still find "Studio".
    state.deviceLabels = monitorDeviceLabels({device});
    page.setState(state);
    ASSERT_TRUE(page.showingTable());
    EXPECT_EQ(page.table()->model()->index(0, MidiMonitorTableModel::deviceColumn).data().toString(), "Studio");
    for (QToolButton* button : {page.deviceMenu(), page.endpointMenu()}) {
        Q_EMIT button->menu()->aboutToShow();
        const QList<QAction*> items = button->menu()->actions();
        // As in the device menu above, two leading items precede the names, so index 2 is the one
        // name and it must be the checked one.
        ASSERT_EQ(items.size(), 3);
        EXPECT_EQ(items[2]->property("symbolName").toString(), "checkmark") << items[2]->text().toStdString();
    }
    EXPECT_EQ(page.deviceMenu()->menu()->actions()[2]->text(), "Studio");
    // The export keeps the event's raw decomposed id in device_id, while the device column takes
    // the label stored under the precomposed key.
    const std::string csv = MidiMonitorCSVDocument(page.filteredEvents(), {{"caf\u00e9", "Studio"}}).csvText();
    EXPECT_NE(csv.find(",Studio,cafe\u0301,"), std::string::npos) << csv;
}

// The route in force reads as chosen, and names holding "&" show it, on the filter buttons and in
// their menus, where Qt would take it for the mark of a shortcut letter.
TEST(MidiMonitorPage, TheRouteInForceLooksChosenAndNamesShowTheirAmpersands) {
    MidiMonitorPage page({});
    MidiMonitorPage::State state;
    state.events = {test::event(1, "duo", "Keys & Pads", "surface", "note", 1)};
    state.filter.role = "surface";
    state.filter.deviceId = "duo";
    state.filter.endpoint = "Keys & Pads";
    BridgeDevice device;
    device.deviceId = "duo";
    device.label = "Drums & Bass";
    state.deviceLabels = monitorDeviceLabels({device});
    page.setState(state);
    // The page is sized and shown so grab() renders real pixels; each segment's fill is sampled 3
    // px from its left edge at mid-height.
    page.resize(1100, 600);
    page.show();

    // Only buttons with a routeValue property are route segments; the one matching the filter role
    // must use the accent colour and every other one the raised panel colour.
    for (QPushButton* segment : page.findChildren<QPushButton*>()) {
        const QString value = segment->property("routeValue").toString();
        if (value.isEmpty()) continue;
        const QImage image = segment->grab().toImage();
        EXPECT_EQ(QColor(image.pixel(3, image.height() / 2)),
                  value == "surface" ? NorvTheme::accent() : NorvTheme::panelRaised())
            << value.toStdString();
    }

    // What a button or menu shows of its text: its shortcut marks taken out.
    const auto shown = [](const QString& text) { return QAction(text).iconText(); };
    const std::pair<QToolButton*, QString> menus[] = {{page.deviceMenu(), "Drums & Bass"},
                                                        {page.endpointMenu(), "Keys & Pads"}};
    for (const auto& [button, name] : menus) {
        // Comparing through shown() allows any shortcut escaping on the raw text, as long as the
        // visible name keeps its single ampersand.
        EXPECT_EQ(shown(button->text()), name);
        Q_EMIT button->menu()->aboutToShow();
        const QList<QAction*> items = button->menu()->actions();
        ASSERT_EQ(items.size(), 3);
        EXPECT_EQ(shown(items[2]->text()), name);
    }
}

}  // namespace
}  // namespace norv
