// The window shell over a store with fake admin client, engine and Bluetooth server.
#include "core/bridge_store.h"
#include "model/midi_monitor_batch.h"
#include "tests/support/model/monitor_event_fixtures.h"
#include "tests/support/ui/page_harness.h"
#include "tests/support/ui/window_test.h"
#include "ui/components/page_disclosure.h"
#include "ui/pages/page_factory.h"
#include "ui/shell/bridge_menu_bar.h"
#include "ui/shell/main_window.h"
#include "ui/shell/pairing_code_banner.h"
#include "ui/shell/sidebar.h"
#include "ui/shell/status_notice.h"
#include "ui/theme/norv_symbols.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>
#include <map>

namespace norv {
namespace {

using test::settle;  // pages taken off the window are deleted

// Helpers on the shared window fixture: connect builds an otherwise empty snapshot holding only
// the given devices.
class WindowTest : public test::FakeStoreWindowTest {
protected:
    void connect(bool ownEngine, std::vector<BridgeDevice> devices = {}) {
        AdminSnapshot snapshot = AdminSnapshot::empty();
        snapshot.devices = std::move(devices);
        connectTo(ownEngine, snapshot);
    }

    // A device whose id, "on" or "off", tells which way it was made, so devices are easy to tell
    // apart.
    static BridgeDevice device(bool connected) {
        BridgeDevice d;
        d.deviceId = connected ? "on" : "off";
        d.connected = connected;
        return d;
    }
};

// The sidebar shows one row per section, in this order, and clicking a row goes through the
// store's selection, not straight to the window.
TEST_F(WindowTest, SidebarListsTheEightSectionsAndSelectsThroughTheStore) {
    const QList<SidebarRow*> rows = window->sidebar()->rows();
    ASSERT_EQ(rows.size(), 8);
    const QStringList titles{"Overview", "Connections", "Ableton Live", "Devices", "Device settings",
                             "MIDI Monitor", "Routes", "Diagnostics"};
    for (int i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i]->text(), titles[i]);
    // The sixth row, the MIDI Monitor, has its icon's symbol name stored as a widget property.
    EXPECT_EQ(rows[5]->property("symbolName").toString(), QStringLiteral("waveform.path.ecg"));
    EXPECT_TRUE(rows[0]->isSelected());

    rows[5]->click();
    EXPECT_EQ(store->selection(), BridgeSection::midiMonitor);
    EXPECT_TRUE(rows[5]->isSelected());
    // Opening the monitor page asks the engine to stream monitor events; leaving for Routes asks
    // it to stop, so events flow only while the page is shown.
    EXPECT_EQ(admin->sentOn("/admin/midi-monitor/configure").back().args[0]["enabled"], true);
    rows[6]->click();
    EXPECT_EQ(admin->sentOn("/admin/midi-monitor/configure").back().args[0]["enabled"], false);

    // No selection: the Overview page, no highlighted row.
    store->setSelection(std::nullopt);
    // With no section selected the window still shows the Overview page, but no sidebar row is
    // highlighted.
    EXPECT_EQ(window->currentPageSection(), BridgeSection::overview);
    for (SidebarRow* row : rows) EXPECT_FALSE(row->isSelected());
}

TEST_F(WindowTest, PagesAreBuiltAnewOnlyWhenTheirSectionIsSelectedAgain) {
    const int initial = pagesBuilt;
    // The window builds its first page while it is constructed.
    ASSERT_EQ(initial, 1);
    connect(true);  // store changes must not rebuild the page
    admin->snapshotHandler(AdminSnapshot::empty());
    EXPECT_EQ(pagesBuilt, initial);
    store->setSelection(BridgeSection::connections);
    // Selecting the section already shown builds nothing: one new page across these two calls.
    store->setSelection(BridgeSection::connections);
    EXPECT_EQ(pagesBuilt, initial + 1);
    store->setSelection(BridgeSection::overview);
    store->setSelection(BridgeSection::connections);
    // Going to Overview and back builds two more pages, so the count goes 1, then 2, then 4.
    EXPECT_EQ(pagesBuilt, initial + 3);
    EXPECT_EQ(window->currentPage()->objectName(), QStringLiteral("page_connections"));
}

// A page whose construction makes the store announce a change (as the Diagnostics page does by
// refreshing the engine's log) is still built once, and a selection made meanwhile wins.
TEST_F(WindowTest, AChangeAnnouncedWhileAPageIsBuiltBuildsNoSecondPage) {
    int built = 0;
    // A page factory that misbehaves on purpose: building the logs page changes the engine's
    // running state, and building the routes page changes the selection from inside the build.
    MainWindow own(*store, [&](BridgeSection section, BridgeStore& s, QWidget* parent) {
        ++built;
        if (section == BridgeSection::logs) engine->setRunning(!engine->running);  // the store relays it
        if (section == BridgeSection::routes) s.setSelection(BridgeSection::devices);
        auto* page = new QWidget(parent);
        page->setObjectName(QString::fromUtf8(section.rawValue().data()));
        return page;
    });
    // Discards whatever the constructor built, so only the builds caused by the selections below
    // are counted.
    built = 0;
    store->setSelection(BridgeSection::logs);
    settle();
    EXPECT_EQ(built, 1);
    // The widget holding the pages has exactly one direct child: no second page was stacked in
    // during the change announced mid-build.
    EXPECT_EQ(own.currentPage()->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 1);

    store->setSelection(BridgeSection::routes);
    settle();
    // The selection made during the routes build is the one the window ends on, and the routes
    // page does not stay beside it.
    EXPECT_EQ(own.currentPageSection(), BridgeSection::devices);
    EXPECT_EQ(own.currentPage()->objectName(), QStringLiteral("devices"));
    EXPECT_EQ(own.currentPage()->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 1);
}

TEST_F(WindowTest, FooterShowsStateWordAndConnectedDeviceCount) {
    SidebarStatus* footer = window->sidebar()->status();
    EXPECT_EQ(footer->stateText(), QStringLiteral("STOPPED"));
    EXPECT_FALSE(footer->dotConnected());
    // Three devices, two of them connected: the footer counts only connected devices, so it shows
    // "2 devices".
    connect(true, {device(true), device(false), device(true)});
    EXPECT_EQ(footer->stateText(), QStringLiteral("CONNECTED"));
    EXPECT_EQ(footer->deviceText(), QStringLiteral("2 devices"));
    EXPECT_TRUE(footer->dotConnected());
    admin->stateHandler(AdminConnectionState::disconnected("Bridge unavailable"));
    EXPECT_EQ(footer->stateText(), QStringLiteral("DISCONNECTED"));
    // A disconnected store counts no devices, even though the last snapshot had two that were
    // connected.
    EXPECT_EQ(footer->deviceText(), QStringLiteral("0 devices"));
    EXPECT_FALSE(footer->dotConnected());
}

TEST_F(WindowTest, ToolbarFollowsTheEngineAndAnOutsideEngineMakesTheWindowReadOnly) {
    EXPECT_EQ(window->startAction()->text(), QStringLiteral("Start"));
    EXPECT_EQ(window->startAction()->property("symbolName").toString(), QStringLiteral("play.fill"));
    EXPECT_FALSE(window->stopAction()->isEnabled());
    // While stopped, the start action launches the engine and Stop is disabled.
    window->startAction()->trigger();
    EXPECT_EQ(engine->starts.size(), 1u);

    engine->setRunning(true);
    // Once the engine runs, the same action restarts the engine instead, with a different symbol.
    EXPECT_EQ(window->startAction()->text(), QStringLiteral("Restart"));
    EXPECT_EQ(window->startAction()->property("symbolName").toString(), QStringLiteral("arrow.clockwise"));
    EXPECT_TRUE(window->stopAction()->isEnabled());
    window->startAction()->trigger();
    EXPECT_EQ(engine->restarts.size(), 1u);
    window->stopAction()->trigger();
    EXPECT_EQ(engine->terminations, 1);

    EXPECT_TRUE(window->externalEngineLine()->isHidden());
    // Connecting to an engine the window does not own shows the external-engine line and disables
    // both Start and Stop.
    connect(false);
    EXPECT_FALSE(window->externalEngineLine()->isHidden());
    EXPECT_EQ(window->startAction()->text(), QStringLiteral("Start"));
    EXPECT_FALSE(window->startAction()->isEnabled());
    EXPECT_FALSE(window->stopAction()->isEnabled());
}

TEST_F(WindowTest, StatusNoticeShowsOutcomesAndDismissKeepsTheFailureFlag) {
    connect(true);
    // A command shows "Applying…" right away, before the admin client answers.
    store->command("/admin/device/rename", nlohmann::json::array(), QStringLiteral("Renamed"));
    EXPECT_EQ(window->statusNotice()->message(), QStringLiteral("Applying\u2026"));
    EXPECT_FALSE(window->statusNotice()->failed());
    // Completing with an error message marks the notice as failed.
    admin->complete(QStringLiteral("Bridge unavailable"));
    EXPECT_TRUE(window->statusNotice()->failed());
    window->statusNotice()->dismissButton()->click();
    EXPECT_TRUE(window->statusNotice()->isHidden());
    // Dismissing only hides the notice; the store still reports the failure until the next
    // command.
    EXPECT_TRUE(store->actionFailed());
    store->command("/admin/device/rename", nlohmann::json::array(), QStringLiteral("Renamed"));
    // The next command shows the notice again and clears its failed look.
    EXPECT_FALSE(window->statusNotice()->isHidden());
    EXPECT_FALSE(window->statusNotice()->failed());
}

TEST_F(WindowTest, PairingBannerSendsTheResetAndIsDisabledWhileAnythingIsPending) {
    connect(true);
    AdminSnapshot snapshot = AdminSnapshot::empty();
    // A snapshot with a waiting pairing code is what makes the banner appear.
    snapshot.pairing = PairingCodeSnapshot{};
    snapshot.pairing->status = "waiting";
    snapshot.pairing->code = "123456";
    admin->snapshotHandler(snapshot);
    PairingCodeBanner* banner = window->pairingBanner();
    ASSERT_FALSE(banner->isHidden());
    EXPECT_TRUE(banner->button()->isEnabled());
    banner->button()->click();
    // Clicking sends exactly one request, the pairing reset.
    ASSERT_EQ(admin->requests.size(), 1u);
    EXPECT_EQ(admin->requests[0].path, "/admin/pairing/reset");
    // The button stays disabled while that request is pending, so the reset cannot be sent twice.
    EXPECT_FALSE(banner->button()->isEnabled());
    admin->complete();
    // On success the store's message is the one the banner gave for the reset.
    EXPECT_EQ(store->actionMessage(), QStringLiteral("Pairing reset"));

    // Any state other than connected hides the banner.
    admin->stateHandler(AdminConnectionState::connecting());
    EXPECT_TRUE(banner->isHidden());
}

// At a scale of 2 the icon's sharper copy is drawn, still at 16 logical pixels.
TEST_F(WindowTest, ToolbarIconsStaySixteenLogicalPixelsAtEveryScale) {
    const auto* toolbar = window->findChild<QToolBar*>(QStringLiteral("bridgeToolbar"));
    ASSERT_NE(toolbar, nullptr);
    for (const qreal scale : {1.0, 2.0}) {
        // Asks the icon for a pixmap at the toolbar's icon size for each device pixel ratio.
        const QPixmap drawn = window->startAction()->icon().pixmap(toolbar->iconSize(), scale);
        // The logical size stays 16 by 16 at both scales, while the pixel ratio matches the scale:
        // at 2 the pixmap holds 32 by 32 pixels.
        EXPECT_EQ(drawn.deviceIndependentSize(), QSizeF(16, 16)) << scale;
        EXPECT_EQ(drawn.devicePixelRatio(), scale);
    }
}

TEST_F(WindowTest, ClosingTheWindowIsAQuitRequestNotAClose) {
    window->show();
    QSignalSpy requested(window.get(), &MainWindow::closeRequested);
    // The close is turned into a closeRequested signal and the window stays visible; quitting is
    // left to whoever handles the signal.
    window->close();
    EXPECT_EQ(requested.count(), 1);
    EXPECT_TRUE(window->isVisible());
    // The window keeps a minimum size of at least 980 by 640.
    EXPECT_GE(window->minimumWidth(), 980);
    EXPECT_GE(window->minimumHeight(), 640);
}

TEST_F(WindowTest, TrayMenuFollowsTheStoreAndStartsOrRestarts) {
    BridgeMenuBar bar;
    // The tray menu is not part of the window; it is tied to the store with follow and reads the
    // same engine and connection state.
    bar.follow(*store);
    // Before any connection, starting from the tray launches the engine.
    bar.startAction()->trigger();
    EXPECT_EQ(engine->starts.size(), 1u);
    connect(true, {device(true)});
    EXPECT_EQ(bar.statusAction()->text(), QStringLiteral("Bridge connected"));
    // The device line counts connected devices, here one.
    EXPECT_EQ(bar.deviceAction()->text(), QStringLiteral("1 Norv devices"));
    EXPECT_EQ(bar.startAction()->text(), QStringLiteral("Restart Bridge"));
    bar.startAction()->trigger();
    EXPECT_EQ(engine->restarts.size(), 1u);
    engine->setRunning(false);
    // With the engine stopped but still connected, the engine that answers is not the app's own,
    // so Start is shown but disabled.
    EXPECT_EQ(bar.startAction()->text(), QStringLiteral("Start Bridge"));
    EXPECT_FALSE(bar.startAction()->isEnabled()) << "an outside engine answers now";
}

// Names hold "&" as users and the engine write them, while a button, menu or menu item takes a
// single "&" for the mark of a shortcut letter: wherever a name reaches one, on any page, it shows
// whole. Each row: a name and the fewest places it reaches.
TEST_F(WindowTest, NamesWithAnAmpersandShowAsWrittenOnEveryButtonAndMenu) {
    AdminSnapshot snapshot = test::fullSnapshot();
    // One device carries three of the names under test, and the first Live track carries the
    // fourth.
    BridgeDevice& tablet = snapshot.devices.at(0);
    tablet.label = "Drums & Keys";
    tablet.legacyName = "Horns & Reeds";
    tablet.assignedTrackName = "Bass & Pads";
    snapshot.liveTracks.at(0).name = "Bass & Pads";
    connectTo(true, snapshot);
    MidiMonitorBatch batch;
    batch.latestSequence = 1000000;  // after the snapshot's own events
    batch.events = {test::event(batch.latestSequence, tablet.deviceId, "Lead & Arp", "instrument", "note_on", 1)};
    // The batch brings in an endpoint name that appears only in monitor events.
    admin->batchHandler(batch);
    const std::pair<QString, int> names[] = {
        {"Drums & Keys", 1},   // the monitor's device menu
        {"Horns & Reeds", 1},  // the device card's previous name
        {"Lead & Arp", 1},     // the monitor's endpoint menu
        {"Bass & Pads", 0},    // a track: pickers and labels, none of which takes a mark
    };
    std::map<QString, int> places;
    // What a button or menu shows of its text: its shortcut marks taken out.
    const auto shown = [](const QString& text) { return QAction(text).iconText(); };
    for (const BridgeSection section : BridgeSection::allCases()) {
        SCOPED_TRACE(std::string(section.rawValue()));
        store->setSelection(section);
        settle();
        // Every disclosure is opened so that widgets hidden in collapsed groups are included too.
        for (PageDisclosure* disclosure : window->findChildren<PageDisclosure*>()) disclosure->toggle()->setChecked(true);
        QStringList texts;
        for (QMenu* menu : window->findChildren<QMenu*>()) {
            // Menus are announced as opening so that menus filled on demand have their items when
            // actions are collected below.
            Q_EMIT menu->aboutToShow();
            texts << menu->title();
        }
        for (const QAbstractButton* button : window->findChildren<QAbstractButton*>()) texts << button->text();
        for (const QAction* action : window->findChildren<QAction*>()) texts << action->text();
        for (const QString& text : texts) {
            for (const auto& [name, fewest] : names) {
                // A text is tied to a name if the two match once every "&" is dropped from both,
                // whether or not the text was escaped.
                if (!QString(text).remove('&').contains(QString(name).remove('&'))) continue;
                // If the name was escaped as "&&" the shown text keeps one "&"; a single "&" would
                // be taken out as a mark and the name would not show whole.
                EXPECT_TRUE(shown(text).contains(name)) << text.toStdString();
                ++places[name];
            }
        }
    }
    // Fewest counts guard against the search finding nothing; "Bass & Pads" expects zero, so for
    // it only the shown-text check applies.
    for (const auto& [name, fewest] : names) EXPECT_GE(places[name], fewest) << name.toStdString();
}

}  // namespace
}  // namespace norv
