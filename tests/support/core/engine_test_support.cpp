/*
 * Support for tests that run a fake engine through BridgeProcessController: time scaling from an
 * environment variable, polling waits that keep Qt events flowing, picking free ports, readers for
 * a process's arguments, directory and environment under /proc, and the EngineTest fixture. The
 * fixture makes the TLS identity once per process, then for each test points HOME and
 * XDG_DATA_HOME at a temporary folder, writes a default scenario and builds an identity store from
 * an in-memory vault; TearDown puts the environment back. options and makeController build a
 * controller, and waitForEngine reads the admin port the engine logs.
 */
#include "tests/support/core/engine_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QThread>
#include <QThreadPool>
#include <csignal>
#include <random>

namespace norv::test {

std::chrono::milliseconds scaled(std::chrono::milliseconds base) {
    bool ok = false;
    const double factor = qEnvironmentVariable("NORV_TEST_TIME_SCALE").toDouble(&ok);
    // A factor of 2.5 turns 500 ms into 1250 ms; a missing, unparsable or non-positive factor
    // leaves base unchanged.
    return ok && factor > 0 ? std::chrono::milliseconds(qint64(double(base.count()) * factor)) : base;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    const qint64 limit = scaled(timeout).count();
    // The condition is checked first, so a condition that is already true returns at once; polling
    // happens every 2 ms plus up to 10 ms of event handling.
    while (!condition()) {
        if (clock.elapsed() > limit) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

void settle(std::chrono::milliseconds duration) {
    QElapsedTimer clock;
    clock.start();
    // Unlike waitUntil, this duration is not scaled.
    while (clock.elapsed() < duration.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

// Below the kernel's ephemeral range: a port from that range may be handed to any program's
// connection or server between this call and its use, and a start then finds its port taken.
int freePort() {
    int ephemeralLow = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    // Only the first number of the range is used; if the file cannot be read, 32768 is assumed,
    // which gives ports 10000 to 32767.
    if (range.open(QIODevice::ReadOnly)) ephemeralLow = range.readAll().simplified().split(' ').value(0).toInt();
    static std::mt19937 random{std::random_device{}()};
    QTcpServer server;
    // Listening proves a port is free; the server closes when it goes out of scope, so the caller
    // can take the port.
    for (int attempt = 0; ephemeralLow > 10000 && attempt < 100; ++attempt) {
        const quint16 port = quint16(10000 + int(random() % unsigned(ephemeralLow - 10000)));
        if (server.listen(QHostAddress::LocalHost, port)) return port;
    }
    // After 100 failed tries, or when the range starts at or below 10000, the kernel picks a port;
    // 0 means even that failed.
    if (!server.listen(QHostAddress::LocalHost, 0)) return 0;
    return server.serverPort();
}

namespace {

QList<QByteArray> procEntries(qint64 pid, const char* name) {
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray content = file.readAll();
    // Chopping the trailing NUL keeps split from adding an empty last entry; a file that cannot be
    // read gives an empty list.
    if (content.endsWith('\0')) content.chop(1);
    return content.split('\0');
}

}  // namespace

QStringList processArguments(qint64 pid) {
    QStringList result;
    for (const QByteArray& entry : procEntries(pid, "cmdline")) result << QString::fromUtf8(entry);
    return result;
}

QString processDirectory(qint64 pid) {
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(pid));
}

QStringList processEnvironment(qint64 pid) {
    QStringList result;
    for (const QByteArray& entry : procEntries(pid, "environ")) result << QString::fromUtf8(entry);
    // Sorted so that two environments can be compared regardless of order.
    result.sort();
    return result;
}

bool processExists(qint64 pid) {
    // Signal 0 only checks for the process; the pid > 0 guard keeps kill from addressing process
    // groups.
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

BridgeTLSIdentity EngineTest::identity;

void EngineTest::SetUpTestSuite() {
    // The identity is static, so it is generated once per process and shared by every test.
    if (identity.certificatePEM.isEmpty()) identity = BridgeTLSIdentity::generate();
}

void EngineTest::SetUp() {
    ASSERT_TRUE(temp.isValid());
    home = temp.filePath(QStringLiteral("home"));
    dataHome = temp.filePath(QStringLiteral("data"));
    supportFolder = dataHome + QStringLiteral("/Norv Session");
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_TRUE(QDir().mkpath(dataHome));
    // The previous values are saved before they are overridden, and TearDown restores them.
    savedHome_ = qgetenv("HOME");
    savedDataHome_ = qgetenv("XDG_DATA_HOME");
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    qunsetenv("NORV_ANDROID_ADB_PATH");
    resources = QStringLiteral(NORV_FAKE_RESOURCES_DIR);
    ASSERT_TRUE(QFile::exists(resources + QStringLiteral("/BridgeRuntime/tools/run_bridge.py")))
        << "the tests' engine runtime is not built";
    // The scenario lands under the new home, which the fake engine reads.
    writeScenario({{"admin_port", 0}});
    vault = std::make_shared<MemoryBridgeIdentityVault>(identity.encode());
    // The generator throws, so every test must use the identity already in the vault.
    store = std::make_shared<BridgeTLSIdentityStore>(vault, []() -> BridgeTLSIdentity {
        throw std::runtime_error("no identity generation in this test");
    });
    publicPort = freePort();
}

void EngineTest::TearDown() {
    // Worker threads end here, so their per-thread TLS library state is released before exit.
    QThreadPool::globalInstance()->waitForDone(int(scaled(std::chrono::seconds(10)).count()));
    qputenv("HOME", savedHome_);
    qputenv("XDG_DATA_HOME", savedDataHome_);
}

void EngineTest::writeScenario(const nlohmann::json& scenario) {
    const QString folder = home + QStringLiteral("/.norv-fake-engine");
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/scenario.json"));
    // Truncate makes each call replace the previous scenario.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::fromStdString(scenario.dump()));
}

BridgeProcessController::Options EngineTest::options() const {
    BridgeProcessController::Options options;
    options.resourceFolder = resources;
    options.terminationGrace = scaled(std::chrono::milliseconds(500));
    // The fake engine serves on a port of its own (the scenario's "admin_port"): the one checked
    // here is free, whatever holds 9315 on this machine.
    options.adminPort = freePort();
    // The lambda captures this, so the fixture must outlive any controller that uses these
    // options.
    options.storedConfiguration = [this] { return configuration(); };
    return options;
}

std::unique_ptr<BridgeProcessController> EngineTest::makeController(BridgeProcessController::Options options) {
    return std::make_unique<BridgeProcessController>(store, std::move(options));
}

BridgeLaunchConfiguration EngineTest::configuration() const {
    BridgeLaunchConfiguration value;
    value.publicPort = publicPort;
    value.androidUSBEnabled = false;
    return value;
}

int EngineTest::waitForEngine(BridgeProcessController& controller) {
    static const QRegularExpression listening(QStringLiteral("Admin channel listening on 127\\.0\\.0\\.1:(\\d+)"));
    int port = 0;
    const bool up = waitUntil([&] {
        if (!controller.isRunning()) return false;
        for (const QString& line : controller.diagnosticBuffer().lines()) {
            const auto match = listening.match(line);
            if (match.hasMatch()) port = match.captured(1).toInt();
        }
        return port != 0;
    });
    // A non-fatal check: on timeout the test carries on with port 0.
    EXPECT_TRUE(up) << "engine did not come up; last error: "
                    << controller.lastError().value_or(QString()).toStdString() << "; log:\n"
                    << controller.diagnosticBuffer().lines().join(QLatin1Char('\n')).toStdString();
    return port;
}

bool EngineTest::logContains(BridgeProcessController& controller, const QString& text) {
    const QStringList lines = controller.diagnosticBuffer().lines();
    // A plain substring match against each line.
    return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(text); });
}

}  // namespace norv::test
