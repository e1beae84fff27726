// The built NorvBridgeMac in desktop sessions as users have them: on X11 with a tray host (one
// application per session, the tray's click), and on a Wayland compositor.
#include "tests/e2e/app_run.h"
#include "tests/e2e/desktop_session.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace {

using norv::e2e::DesktopSession;
using norv::e2e::processesMentioning;

const QString kProgram = QStringLiteral(NORV_BINARY_DIR "/bin/NorvBridgeMac");

// This session's NorvBridgeMac processes: those run from the built program on the session's bus.
QList<qint64> applicationsOf(const DesktopSession& session) {
    QList<qint64> found;
    for (const qint64 pid : session.busOwners()) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!found.contains(pid) && cmdline.open(QIODevice::ReadOnly) &&
            cmdline.readAll().startsWith(kProgram.toUtf8() + '\0'))
            found.append(pid);
    }
    return found;
}

// Whether a client's protocol log (libwayland's WAYLAND_DEBUG=client) shows a window drawn: a
// buffer attached to a surface that has the xdg_toplevel role, then committed. A surface without
// the role, as when the shell integration fails, is never shown however often it is drawn.
bool drewAToplevel(const QString& protocol) {
    static const QRegularExpression role(
        QStringLiteral(R"(-> xdg_wm_base@\d+\.get_xdg_surface\(new id (xdg_surface@\d+), (wl_surface@\d+)\))"));
    for (auto it = role.globalMatch(protocol); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const auto after = [&](const QString& request, qsizetype from) {
            return from < 0 ? from : protocol.indexOf(QStringLiteral("-> ") + request, from);
        };
        const QString surface = m.captured(2);
        if (after(surface + QStringLiteral(".commit()"),
                  after(surface + QStringLiteral(".attach(wl_buffer@"),
                        after(m.captured(1) + QStringLiteral(".get_toplevel("), m.capturedEnd()))) >= 0)
            return true;
    }
    return false;
}

// The program's own lines of `log`, without the protocol log.
QString withoutProtocol(QString log) {
    return log.remove(QRegularExpression(QStringLiteral(R"(^\[ *\d+\.\d+\] .*\n)"), QRegularExpression::MultilineOption));
}

// Whether Mesa's driver is loaded in process `pid`: EGL opened it (the test environment's
// stand-in, which only hands over to it, aside).
bool mesaDriverLoaded(qint64 pid) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : maps.readAll().split('\n'))
        if (line.endsWith("_dri.so") && !line.contains(NORV_BINARY_DIR "/tests/mesa-dri/")) return true;
    return false;
}

class DesktopRun : public norv::e2e::AppRun {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::exists(kProgram)) << "build NorvBridgeMac first";
        AppRun::SetUp();
        ASSERT_TRUE(session.ready()) << "private bus and keyring";
    }

    // The first instance on X11 with a tray, its engine running, its window closed into the tray
    // as a window manager closes it.
    void startHiddenInTheTray() {
        ASSERT_TRUE(session.startX());
        ASSERT_TRUE(session.startTrayHost());
        app.setProcessEnvironment(session.environment(app.processEnvironment()));
        app.start(kProgram, {QStringLiteral("--print-state")});
        ASSERT_TRUE(app.waitForStarted(10000));
        ASSERT_TRUE(waitForState(QStringLiteral("engine=running window=shown"), 45000)) << log.toStdString();
        ASSERT_TRUE(session.trayHost().waitForOutput("registered ", 10000)) << "the item registers with the tray";
        // The first state line, before the window first showed, also says "window=hidden"; a close
        // that comes while the new window is still settling is asked again.
        log.clear();
        ASSERT_TRUE(norv::e2e::waitUntil(
            [&] { return session.closeWindowsOf(app.processId()) > 0 && waitForState(QStringLiteral("window=hidden"), 1000); },
            20000))
            << log.toStdString();
        log.clear();
    }

    DesktopSession session;
};

TEST_F(DesktopRun, ASecondLaunchHandsOverToTheFirstWhichShowsItsWindow) {
    startHiddenInTheTray();
    QProcess second;
    QProcessEnvironment env = app.processEnvironment();
    second.setProcessEnvironment(env);
    // Printing arguments never reach the first.
    second.start(kProgram, {QStringLiteral("--version")});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);

    // As an X11 launcher starts it: with a startup id, which the first window takes on.
    env.insert(QStringLiteral("DESKTOP_STARTUP_ID"), QStringLiteral("norv-test_TIME1234"));
    second.setProcessEnvironment(env);
    DesktopSession::StartupInfoListener feedback(session.display());
    QElapsedTimer launched;
    launched.start();
    second.start(kProgram, {QStringLiteral("--print-state")});
    ASSERT_TRUE(second.waitForFinished(10000));
    const qint64 tookMs = launched.elapsed();
    const QByteArray secondErrors = second.readAllStandardError();
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << secondErrors.toStdString();
    EXPECT_LT(tookMs, 5000) << "the hand-over is prompt";
    std::printf("second launch ended after %lld ms\n", static_cast<long long>(tookMs));
    EXPECT_FALSE(secondErrors.contains("norv-state")) << "it made no window or store";

    ASSERT_TRUE(waitForState(QStringLiteral("window=shown"), 10000)) << log.toStdString();
    EXPECT_EQ(session.startupIdsOf(app.processId()), QByteArray("norv-test_TIME1234"));
    EXPECT_EQ(feedback.waitForMessage(5000), QByteArray("remove: ID=norv-test_TIME1234")) << "the launch feedback ends";
    EXPECT_EQ(applicationsOf(session), QList<qint64>{app.processId()});
    EXPECT_EQ(processesMentioning(home.path()).size(), 1) << "one engine";
    EXPECT_EQ(app.state(), QProcess::Running);
}

// The same user's bus also serves their other logins (a second seat, a remote desktop): a launch
// on another display is not handed to the first, whose window the user there cannot see.
TEST_F(DesktopRun, ALaunchOnAnotherDisplayOpensItsOwnWindow) {
    ASSERT_NO_FATAL_FAILURE(startHiddenInTheTray());
    ASSERT_TRUE(session.startWayland()) << session.compositorOutput().toStdString();
    QProcessEnvironment env = session.environment(app.processEnvironment());
    env.remove(QStringLiteral("DISPLAY"));
    norv::e2e::OwnedProcess other;
    other.setProcessEnvironment(env);
    other.setProcessChannelMode(QProcess::MergedChannels);
    other.start(kProgram, {QStringLiteral("--print-state")});
    ASSERT_TRUE(other.waitForOutput("window=shown", 45000)) << other.output.toStdString();
    EXPECT_EQ(applicationsOf(session).size(), 2);
    EXPECT_FALSE(waitForState(QStringLiteral("window=shown"), 500)) << "the first stays in the tray: " << log.toStdString();
}

// The user quits and opens the application again at once: the launch waits for the first to end
// (held quitting by its engine, stopped, until the engine's grace runs out) and becomes the first.
TEST_F(DesktopRun, ALaunchWhileTheFirstQuitsOpensOnceTheFirstHasEnded) {
    ASSERT_NO_FATAL_FAILURE(startHiddenInTheTray());
    // The first says it is quitting only while its engine takes to stop (its grace, then a kill):
    // watched from before the signal, so that a busy machine cannot miss it.
    const QStringList serving = session.busOwners().keys(app.processId()).filter(QRegularExpression(QStringLiteral("^org\\.norv\\.")));
    ASSERT_EQ(serving.size(), 1) << serving.join(QLatin1Char(' ')).toStdString();
    bool quitting = false;
    const auto watch = session.watchFor(serving.front() + QStringLiteral(".Quitting"), [&] { quitting = true; });
    for (const qint64 engine : processesMentioning(home.path())) ::kill(static_cast<pid_t>(engine), SIGSTOP);
    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    ASSERT_TRUE(norv::e2e::waitUntil([&] { QCoreApplication::processEvents(); return quitting; }, 10000))
        << "the first says it is quitting";
    norv::e2e::OwnedProcess second;
    second.setProcessEnvironment(app.processEnvironment());
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(kProgram, {QStringLiteral("--print-state")});
    ASSERT_TRUE(app.waitForFinished(20000));
    EXPECT_EQ(app.exitCode(), 0);
    ASSERT_TRUE(second.waitForOutput("window=shown", 45000)) << second.output.toStdString();
    EXPECT_EQ(applicationsOf(session), QList<qint64>{second.processId()});
}

TEST_F(DesktopRun, TheTraysLeftClickShowsTheHiddenWindow) {
    startHiddenInTheTray();
    EXPECT_EQ(session.tray("activate host-token-1"), QByteArray("activated 1"));
    ASSERT_TRUE(waitForState(QStringLiteral("window=shown"), 10000)) << log.toStdString();
    EXPECT_EQ(app.state(), QProcess::Running);
}

// On a Wayland compositor, with leak checking on: the window opens on Qt's Wayland platform
// (named without a fallback, so X11 cannot stand in), draws, and connects to the demo engine; its
// own launch's activation token and a later launch's go to the compositor (weston has no
// xdg-activation: what is checked here is that the way there is sound). Qt opens EGL through Mesa,
// whose driver the test environment keeps loaded for the check (scripts/test-env.sh); where the
// driver cannot be opened the window still draws, through shared memory, and the case skips
// saying why, since the check did not reach the driver.
TEST_F(DesktopRun, OnWaylandTheWindowOpensAndConnectsWithoutALeakReport) {
    ASSERT_TRUE(session.startWayland()) << session.compositorOutput().toStdString();
    QProcessEnvironment env = session.environment(app.processEnvironment());
    // The leak suppression for Qt's own Wayland objects names Qt's frames, which only the slow
    // unwinder reaches past libwayland-client (built without frame pointers).
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=1:fast_unwind_on_malloc=0"));
    env.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
    env.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QStringLiteral("norv-test-launch-token"));
    app.setProcessEnvironment(env);
    app.start(kProgram, {QStringLiteral("--print-state")});
    ASSERT_TRUE(app.waitForStarted(10000));
    ASSERT_TRUE(waitForState(QStringLiteral("footer=CONNECTED devices=2_devices engine=running window=shown"), 45000))
        << log.toStdString();
    EXPECT_TRUE(norv::e2e::waitUntil(
        [&] {
            app.waitForReadyRead(50);
            log += QString::fromUtf8(app.readAllStandardError());
            return drewAToplevel(log) || app.state() == QProcess::NotRunning;
        },
        10000) &&
                drewAToplevel(log))
        << "the shown window never drew: " << withoutProtocol(log).toStdString();
    const bool eglOpened = mesaDriverLoaded(app.processId());
    QProcess second;
    env.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QStringLiteral("norv-test-second-token"));
    // The leak check is the application's; the launch that hands over ends at once.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    env.remove(QStringLiteral("WAYLAND_DEBUG"));
    second.setProcessEnvironment(env);
    second.start(kProgram, {QStringLiteral("--print-state")});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(30000)) << withoutProtocol(log).toStdString();
    log = withoutProtocol(log + QString::fromUtf8(app.readAllStandardError()));
    std::printf("%s", qPrintable(log));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("LeakSanitizer"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Could not load the Qt platform plugin")));
    EXPECT_TRUE(waitForNoEngine(5000));
    if (!eglOpened)
        GTEST_SKIP() << "Mesa's EGL driver could not be opened here, so the leak check did not reach it: "
                     << log.split(QLatin1Char('\n')).filter(QStringLiteral("EGL")).join(QLatin1Char(' ')).toStdString();
}

}  // namespace
