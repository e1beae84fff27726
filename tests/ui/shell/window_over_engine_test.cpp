// The real window over a store whose admin channel talks to the fake engine at the real timings.
#include "core/admin_client_adapter.h"
#include "core/bridge_store.h"
#include "core/user_defaults.h"
#include "support/ui/window_over_store.h"
#include "tests/support/core/engine_test_support.h"
#include "tests/support/core/fake_engine_process.h"
#include "tests/support/core/store_fakes.h"
#include "ui/shell/main_window.h"
#include "ui/shell/pairing_code_banner.h"
#include "ui/shell/status_notice.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace norv {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// The confirmation deadline (5.0 s) runs on a precise timer: with the default kind a result that
// comes 4.93 s after the request was mostly reported as not confirmed.
TEST(WindowOverEngine, AnActionResultArriving4_93SecondsAfterTheRequestIsConfirmed) {
    // The same token is given to the fake engine and to the admin channel.
    const QString token(64, QLatin1Char('a'));
    const nlohmann::json snapshot = {
        {"bridge", {{"bridge_running", true}, {"bridge_version", "fake-1"}, {"protocol_version", "1"}}},
        {"devices", nlohmann::json::array()},
        {"live_tracks", nlohmann::json::array()},
        {"midi_events", nlohmann::json::array()},
        {"pairing", {{"status", "waiting"}, {"code", "482913"}, {"device_label", "Guest Tablet"}, {"expires_in", 120}}}};
    // The fake engine serves this one snapshot, with pairing waiting on a code, and answers each
    // action after 4.93 s, just under the 5.0 s deadline.
    test::FakeEngineProcess engine(test::sharedIdentityLine(), token, {{"snapshots", {snapshot}}, {"action_delay", 4.93}});
    ASSERT_TRUE(engine.started());

    AdminChannelOptions channel;
    channel.port = engine.port();
    channel.token = token;
    channel.certificatePEM = test::certificateOf(test::sharedIdentityLine());
    auto ownEngine = std::make_unique<test::FakeEngine>();
    ownEngine->running = true;
    QTemporaryDir dir;
    UserDefaults settings(dir.filePath(QStringLiteral("settings.ini")));
    test::ScriptedDialogs dialogs;
    BridgeStoreOptions options;
    // An hour's start-check delay keeps the store's start check from running during the test.
    options.startCheckDelay = std::chrono::hours(1);
    BridgeStore store(std::make_unique<AdminClientAdapter>(channel), std::move(ownEngine),
                      std::make_unique<test::FakeBluetooth>(), dialogs, settings, options);
    store.start();
    const auto window =
        test::windowOverStore(store, [&] { return test::isolatedPageServices(dialogs, dir.path(), &settings); });

    PairingCodeBanner* banner = window->pairingBanner();
    // Waits up to 20 s for the first snapshot to arrive, which shows the banner and enables its
    // button.
    ASSERT_TRUE(waitUntil([&] { return !banner->isHidden() && banner->button()->isEnabled(); }, 20s));
    // The clock starts before the click, so elapsed time covers the whole span from request to
    // result.
    QElapsedTimer clock;
    clock.start();
    banner->button()->click();
    const QString applying = QStringLiteral("Applying\u2026");
    // The notice shows "Applying…" at once, during the click itself.
    EXPECT_EQ(window->statusNotice()->message(), applying);
    ASSERT_TRUE(waitUntil([&] { return window->statusNotice()->message() != applying; }, 10s));
    // At least 4.9 s shows the result came near the end of the window, not early.
    EXPECT_GE(clock.elapsed(), 4900) << "the result came late";
    // "Pairing reset" with no failure means the result was taken as confirmed and not as a
    // timeout.
    EXPECT_EQ(window->statusNotice()->message(), QStringLiteral("Pairing reset"));
    EXPECT_FALSE(window->statusNotice()->failed());
}

}  // namespace
}  // namespace norv
