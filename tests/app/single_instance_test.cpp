// One application per session, over the test command's session bus under a name of the test's own.
#include "app/single_instance.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QTest>
#include <future>
#include <memory>
#include <gtest/gtest.h>

namespace norv {
namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
        later = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("later-launch"));
        ASSERT_TRUE(later.isConnected());
    }
    void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("later-launch")); }

    // A later launch's claim, made on a thread of its own while this one's event loop lets the
    // first answer, as the running application's loop does.
    SingleInstance::Claim laterClaim(const QVariantMap& platformData) {
        SingleInstance second(later, name);
        auto claim = std::async(std::launch::async, [&] { return second.claim(platformData, {}); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return claim.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000));
        return claim.get();
    }

    const QString name = QStringLiteral("org.norv.NorvBridgeTest.p%1").arg(QCoreApplication::applicationPid());
    QDBusConnection later{QString()};
};

TEST_F(SingleInstanceTest, ALaterLaunchHandsItsTokenToTheFirstOrSaysItDidNotAnswer) {
    SingleInstance first(QDBusConnection::sessionBus(), name);
    EXPECT_EQ(first.claim({}, {}).role, SingleInstance::Role::first);
    QStringList tokens;
    QObject::connect(&first, &SingleInstance::activated, &first, [&tokens](const QString& token) { tokens.append(token); });

    const struct {
        QVariantMap platformData;
        QString token;
    } launches[] = {
        {{{QStringLiteral("activation-token"), QStringLiteral("wayland-1")}}, QStringLiteral("wayland-1")},
        {{{QStringLiteral("desktop-startup-id"), QStringLiteral("x11_TIME42")}}, QStringLiteral("x11_TIME42")},
        // Not a token: a control character, or not a string.
        {{{QStringLiteral("activation-token"), QStringLiteral("a\nb")}}, QString()},
        {{{QStringLiteral("activation-token"), 7}}, QString()},
    };
    for (const auto& launch : launches) {
        EXPECT_EQ(laterClaim(launch.platformData).role, SingleInstance::Role::handedOver);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !tokens.isEmpty(); }, 5000));
        EXPECT_EQ(tokens.takeFirst(), launch.token);
    }

    // A first instance that answers nothing (its loop is busy with this very wait): the later
    // launch gives up at its bound.
    SingleInstance second(later, name);
    QElapsedTimer waited;
    waited.start();
    const SingleInstance::Claim claim = second.claim({}, {.answer = std::chrono::milliseconds(300)});
    EXPECT_EQ(claim.role, SingleInstance::Role::noAnswer);
    EXPECT_FALSE(claim.error.isEmpty());
    EXPECT_LT(waited.elapsed(), 3000);
}

// The launch's Wayland token is used once, by this process: it leaves the environment, which
// the application's threads read, as soon as it is taken.
TEST(SingleInstanceLaunch, TheLaunchTokenLeavesTheEnvironmentWhenTaken) {
    qputenv("XDG_ACTIVATION_TOKEN", "wayland-7");
    EXPECT_EQ(SingleInstance::takeLaunchPlatformData().value(QStringLiteral("activation-token")), QStringLiteral("wayland-7"));
    EXPECT_FALSE(qEnvironmentVariableIsSet("XDG_ACTIVATION_TOKEN"));
}

// The first instance quits: a launch meanwhile is told so, also once the first's event loop has
// returned (this thread runs none while it waits), and it becomes the first once the name is free.
TEST_F(SingleInstanceTest, ALaunchWhileTheFirstQuitsWaitsForTheNameAndBecomesTheFirst) {
    {
        auto first = std::make_unique<SingleInstance>(QDBusConnection::sessionBus(), name);
        ASSERT_EQ(first->claim({}, {}).role, SingleInstance::Role::first);
        bool activated = false;
        QObject::connect(first.get(), &SingleInstance::activated, first.get(), [&activated] { activated = true; });
        first->stopServing();

        SingleInstance second(later, name);
        auto claim = std::async(std::launch::async, [&] { return second.claim({}, {}); });
        EXPECT_EQ(claim.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout) << "it waits for the name";
        first.reset();
        ASSERT_EQ(claim.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(claim.get().role, SingleInstance::Role::first);
        EXPECT_FALSE(activated);
    }

    // A first that keeps the name past the bound: the launch says so and leaves the queue.
    SingleInstance quitting(QDBusConnection::sessionBus(), name);
    SingleInstance third(later, name);
    ASSERT_EQ(quitting.claim({}, {}).role, SingleInstance::Role::first);
    quitting.stopServing();
    const auto ending = third.claim({}, {.ending = std::chrono::milliseconds(300)});
    EXPECT_EQ(ending.role, SingleInstance::Role::stillEnding) << ending.error.toStdString();
}

}  // namespace
}  // namespace norv
