/*
 * Runs the live page with every environment path inside an empty temporary folder and a runtime
 * that returns a default RemoteScriptRuntime, so no instance or installed script can be found. It
 * then checks the refresh timer, the route text, the picker, the install controls and the
 * reconnect button against the states it feeds in. The environment and the reconnect action reach
 * the page through Actions, which passes through addLiveIntegrationActions with the dialog-free
 * service before the page is constructed.
 */
#include "core/dialog_service.h"
#include "core/user_defaults.h"
#include "support/ui/no_dialogs.h"
#include "ui/live_page/live_page.h"
#include "ui/pages/page_factory.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace norv {
namespace {

using test::NoDialogs;

// Pumps the Qt event loop in slices of at most 10 ms until done is true or 3000 ms pass, then asks
// done once more so a condition met in the last slice still counts.
bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 3000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

TEST(LivePage, WithoutLiveTheControlsFollowTheRules) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    UserDefaults settings(dir.filePath(QStringLiteral("settings.ini")));
    LiveIntegration::Environment environment;
    environment.home = dir.path();
    environment.applicationFolders = {dir.filePath(QStringLiteral("Applications"))};
    environment.procRoot = dir.filePath(QStringLiteral("proc"));
    environment.settings = &settings;
    environment.runtime = [] { return RemoteScriptRuntime{}; };
    NoDialogs dialogs;
    int reconnects = 0;
    LivePage::Actions actions;
    actions.reconnectMidi = [&] { ++reconnects; };
    // Captured by copy; its settings pointer refers to the local settings, which is declared
    // before the page and so outlives it.
    actions.environment = [environment] { return environment; };
    addLiveIntegrationActions(actions, dialogs);
    LivePage page(std::move(actions));
    // The status line's 2 s refresh keeps its figure: a precise timer, not a coarse one.
    const QList<QTimer*> timers = page.findChildren<QTimer*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(timers.size(), 1);
    EXPECT_EQ(timers[0]->intervalAsDuration(), LivePage::kStatusInterval);
    EXPECT_EQ(timers[0]->timerType(), Qt::PreciseTimer);
    // Set after the interval checks so the first status update arrives well inside waitFor's 3000
    // ms limit instead of after the 2 s default.
    page.setStatusInterval(std::chrono::milliseconds(20));

    EXPECT_EQ(page.statusTitle()->text(), QString::fromUtf8("Checking…"));
    BridgeHealth health = BridgeHealth::empty();
    health.instrumentMidiLiveRouteStatus = "waiting_for_port";
    // The raw route status is shown title-cased with underscores as spaces, and a pending
    // reconnect path keeps the reconnect button disabled.
    page.setState({health, true, true, {"/admin/midi/reconnect"}});  // a request in flight
    EXPECT_EQ(page.routeStatus()->text(), "Waiting For Port");
    EXPECT_FALSE(page.reconnectButton()->isEnabled());
    EXPECT_EQ(page.statusTitle()->text(), QString::fromUtf8("Checking…"));  // only an update changes it

    // The status title changes only after start() begins the refresh; setState alone leaves it at
    // its initial text.
    page.start();
    ASSERT_TRUE(waitFor([&] { return page.statusTitle()->text() != QString::fromUtf8("Checking…"); }));
    EXPECT_EQ(page.livePicker()->count(), 1);
    EXPECT_EQ(page.livePicker()->itemText(0), "No Live detected");
    EXPECT_EQ(page.installButton()->text(), "Install Remote Script");
    EXPECT_FALSE(page.installButton()->isEnabled());
    EXPECT_EQ(page.installedValue()->text(), "Not installed");

    // With no request pending the button enables, and one click calls reconnectMidi exactly once.
    page.setState({health, true, true, {}});
    EXPECT_TRUE(page.reconnectButton()->isEnabled());
    page.reconnectButton()->click();
    EXPECT_EQ(reconnects, 1);
}

}  // namespace
}  // namespace norv
