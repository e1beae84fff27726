// The application soak: the store over the real admin channel client and the real engine
// supervisor, driving the fake engine through crashes, restarts, dropped connections, stalls
// and garbage, many times over, while the test issues requests at random moments. Afterwards
// every request has ended exactly once, the channel has come back after every fault, no
// engine is left and memory has not grown.
//
// The faults come from a seeded generator: the seed is printed and $NORV_SOAK_SEED replays it
// (timing still differs from run to run). $NORV_SOAK_SECONDS sets the length.

#include "core/admin_client_adapter.h"
#include "core/bridge_store.h"
#include "core/process_controller_adapter.h"
#include "core/user_defaults.h"
#include "soak_support.h"
#include "tests/support/core/engine_test_support.h"
#include "tests/support/core/store_fakes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QTcpServer>

#include <csignal>
#include <iostream>
#include <map>
#include <random>
#include <set>

namespace norv {
namespace {

using namespace std::chrono_literals;
using test::FakeBluetooth;
using test::ScriptedDialogs;

// The longest the channel may stay away after a fault: an engine launch, a connection plan
// that hangs and a reconnect, with room for a loaded CI machine under the sanitizers.
constexpr auto kRecoveryBound = 30s;

// The store's confirmed requests as they pass to the real client and back.
struct RequestLedger {
    int started = 0;
    int ended = 0;
    int endedTwice = 0;
    std::map<std::string, int> outcomes;  // "ok" or the error text
};

class CountingAdminClient : public AdminClientPort {
public:
    CountingAdminClient(std::unique_ptr<AdminClientPort> inner, std::shared_ptr<RequestLedger> ledger)
        : ledger_(std::move(ledger)), inner_(std::move(inner)) {}

    void start(SnapshotHandler onSnapshot, BatchHandler onMidiBatch, StateHandler onState) override {
        inner_->start(std::move(onSnapshot), std::move(onMidiBatch), std::move(onState));
    }
    void send(const std::string& path, const nlohmann::json& args) override { inner_->send(path, args); }
    void request(const std::string& path, const nlohmann::json& args, Completion completion) override {
        ++ledger_->started;
        auto ended = std::make_shared<bool>(false);
        inner_->request(path, args,
                        [ledger = ledger_, ended, completion = std::move(completion)](
                            const std::optional<QString>& error) {
                            if (*ended) {
                                ++ledger->endedTwice;
                                return;
                            }
                            *ended = true;
                            ++ledger->ended;
                            ++ledger->outcomes[error ? error->toStdString() : "ok"];
                            completion(error);
                        });
    }

private:
    std::shared_ptr<RequestLedger> ledger_;
    std::unique_ptr<AdminClientPort> inner_;
};

// An admin port below the kernel's ephemeral range, free right now: an outgoing connection of
// a test running beside this one never takes it between two engine launches.
int privateAdminPort(std::mt19937& random) {
    std::uniform_int_distribution<int> ports(20000, 30000);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int port = ports(random);
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, quint16(port))) return port;
    }
    return 0;
}

class AppSoakTest : public test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        if (HasFatalFailure()) return;
        // Thousands of routine lines would bury the report.
        QLoggingCategory::setFilterRules(QStringLiteral("org.norv.session.bridge.*.info=false"));
        bool given = false;
        seed_ = qEnvironmentVariable("NORV_SOAK_SEED").toUInt(&given);
        if (!given) seed_ = std::random_device{}();
        std::cout << "app soak seed " << seed_ << " (NORV_SOAK_SEED replays it)" << std::endl;
        random_.seed(seed_);
        adminPort_ = privateAdminPort(random_);
        ASSERT_NE(adminPort_, 0);

        settings_ = std::make_unique<UserDefaults>(temp.filePath(QStringLiteral("settings.ini")));
        BridgeLaunchConfiguration launch = configuration();
        launch.bluetoothEnabled = true;
        launch.save(*settings_);

        AdminChannelOptions channel;
        channel.port = quint16(adminPort_);
        channel.timings = AdminChannelTimings{}.scaledDown(5);
        auto admin = std::make_unique<CountingAdminClient>(std::make_unique<AdminClientAdapter>(channel), ledger_);
        auto engine = std::make_unique<ProcessControllerAdapter>(store, options());
        controller_ = &engine->controller();
        auto bluetooth = std::make_unique<FakeBluetooth>();
        bluetooth_ = bluetooth.get();
        BridgeStoreOptions storeOptions;
        storeOptions.startCheckDelay = 200ms;
        bridge_ = std::make_unique<BridgeStore>(std::move(admin), std::move(engine), std::move(bluetooth), dialogs_,
                                                *settings_, storeOptions);
        QObject::connect(bridge_.get(), &BridgeStore::changed, bridge_.get(), [this] { noteState(); });
        // The engine log is bounded; filled to its bound with lines longer than the engine's,
        // it cannot pass for growth in the memory trend.
        for (int i = 0; i < 1000; ++i) controller_->diagnosticBuffer().appendLine(QString(160, QLatin1Char('-')));
    }

    void TearDown() override {
        bridge_.reset();
        EngineTest::TearDown();
    }

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(random_); }

    // One admin connection's behaviour: a hang before the channel is up, or a working
    // connection that fails after a few snapshots.
    nlohmann::json hangingPlan() {
        switch (pick(0, 2)) {
        case 0: return {{"accept_only", true}};
        case 1: return {{"authenticate", "never"}};
        default: return {{"authenticate", "silent"}};
        }
    }
    nlohmann::json workingPlan() {
        static const char* const kinds[] = {"drop", "drop", "stall", "exit", "garbage", "garbage", "garbage"};
        static const char* const garbage[] = {"random", "zero_length", "oversized", "truncated", "invalid_json",
                                              "wrong_shape"};
        nlohmann::json fault = {{"after", pick(2, 10)}, {"kind", kinds[pick(0, 6)]}};
        if (fault["kind"] == "exit") fault["status"] = pick(1, 3);
        if (fault["kind"] == "garbage") {
            fault["garbage"] = garbage[pick(0, 5)];
            fault["seed"] = pick(0, 1 << 30);
            fault["size"] = pick(1, 300);
        }
        nlohmann::json results = nlohmann::json::array();
        for (int i = pick(1, 4); i > 0; --i) {
            switch (pick(0, 2)) {
            case 0: results.push_back({{"ok", true}}); break;
            case 1: results.push_back({{"ok", false}, {"error", "Refused by the soak engine"}}); break;
            default: results.push_back("ignore");
            }
        }
        return {{"fault", fault}, {"action_results", results}};
    }

    // The scenario the next engine launch reads: a few connection plans in turn, never two
    // hangs in a row. Written whole, so an engine never reads half a file.
    void writeNextScenario() {
        nlohmann::json plans = nlohmann::json::array();
        for (int i = pick(1, 5); i > 0; --i) {
            if (chance(0.25)) plans.push_back(hangingPlan());
            plans.push_back(workingPlan());
        }
        nlohmann::json scenario = {{"admin_port", adminPort_}, {"record", ""}, {"connection_plans", plans}};
        // Now and then an engine that must be killed once the termination grace has passed.
        if (chance(0.2)) scenario["ignore_sigterm"] = true;
        QDir().mkpath(home + QStringLiteral("/.norv-fake-engine"));
        QSaveFile file(home + QStringLiteral("/.norv-fake-engine/scenario.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(scenario.dump()));
        ASSERT_TRUE(file.commit());
    }

    // Follows the channel's state through the store: every reason it gave up with, every loss
    // and every return.
    void noteState() {
        const AdminConnectionState& state = bridge_->connectionState();
        if (state == lastState_) return;
        if (state.kind() == AdminConnectionState::Kind::disconnected) ++reasons_[state.reason()];
        if (state.isConnected()) {
            ++reconnects_;
            lostAt_.reset();
            justConnected_ = true;
        } else {
            if (lastState_.isConnected()) ++losses_;
            if (!lostAt_) lostAt_ = std::chrono::steady_clock::now();
        }
        lastState_ = state;
    }

    // Engine processes of this test (their command line names its private folder), zombies
    // not counted.
    int enginesAlive() const {
        int count = 0;
        const QString mark = temp.path();
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool numeric = false;
            const qint64 pid = entry.toLongLong(&numeric);
            if (!numeric) continue;
            const QStringList arguments = test::processArguments(pid);
            if (std::any_of(arguments.begin(), arguments.end(),
                            [&](const QString& argument) { return argument.contains(mark); }))
                ++count;
        }
        return count;
    }

    // A request or other store action, chosen at random and made whatever the channel's state.
    void randomAction() {
        BridgeDevice device;
        device.deviceId = "soak-device-" + std::to_string(pick(1, 3));
        LiveTrack track;
        track.liveId = pick(1, 8);
        track.name = "Track " + std::to_string(track.liveId);
        switch (pick(0, 10)) {
        case 0: {
            DeviceRoutingPolicy policy;
            policy.automaticDeviceRoutingEnabled = chance(0.5);
            policy.disconnectGraceSeconds = pick(0, 10);
            bridge_->updateDeviceRoutingPolicy(policy);
            break;
        }
        case 1: bridge_->clearDeviceTrackAssignments(); break;
        case 2: bridge_->setDetailedDiagnostics(chance(0.5)); break;
        case 3: {
            static const DeviceAccessAction actions[] = {DeviceAccessAction::allow, DeviceAccessAction::forget,
                                                         DeviceAccessAction::pair, DeviceAccessAction::disconnect};
            bridge_->deviceAccess(device.deviceId, actions[pick(0, 3)], std::string(64, 'a'));
            break;
        }
        case 4: bridge_->assign(device, chance(0.7) ? std::optional<LiveTrack>(track) : std::nullopt); break;
        case 5:
            bridge_->command("/admin/live/refresh", nlohmann::json::array(), QStringLiteral("Live refreshed"));
            break;
        case 6:
            bridge_->setSelection(chance(0.5) ? BridgeSection::midiMonitor : BridgeSection::overview);
            break;
        case 7: bridge_->setMidiListenEnabled(chance(0.7)); break;
        case 8: bridge_->clearMidiMonitor(); break;
        case 9: {
            // Bluetooth is not on the engine's command line: applied without a restart.
            BridgeLaunchConfiguration changed = bridge_->launchConfiguration();
            changed.bluetoothEnabled = !changed.bluetoothEnabled;
            bridge_->applyConnectionConfiguration(changed);
            break;
        }
        default: bridge_->dismissActionMessage();
        }
    }

    // The user's part: start the engine again when it is gone; now and then kill it outright,
    // restart it or stop it while the channel is up, and, less often, kill or restart an
    // engine that is still being prepared or starting.
    void userStep(bool faultsAllowed) {
        const bool engineGone = !controller_->hasProcess() && !controller_->isPreparing();
        if (engineGone) {
            if (!goneSince_) goneSince_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(pick(0, 300));
            if (std::chrono::steady_clock::now() >= *goneSince_) {
                writeNextScenario();
                bridge_->startBridge();  // ignored while the dead engine's channel is still up
            }
            return;
        }
        goneSince_.reset();
        const qint64 pid = controller_->processId();
        if (pid > 0) pids_.insert(pid);
        if (!faultsAllowed) return;
        const bool connected = bridge_->connectionState().isConnected();
        if (!chance(connected ? 0.02 : 0.01)) return;
        switch (pick(0, connected ? 4 : 1)) {
        case 0:
        case 2:
            if (pid <= 0) return;
            ::kill(pid_t(pid), SIGKILL);
            ++userFaults_[connected ? "kill" : "kill while starting"];
            break;
        case 1:
            writeNextScenario();
            bridge_->restartBridge();
            ++userFaults_[connected ? "restart" : "restart while starting"];
            break;
        case 3: {
            // A changed command line: applied with a restart.
            BridgeLaunchConfiguration changed = bridge_->launchConfiguration();
            changed.wirelessEnabled = !changed.wirelessEnabled;
            writeNextScenario();
            bridge_->applyConnectionConfiguration(changed);
            ++userFaults_["apply settings"];
            break;
        }
        default:
            bridge_->stopBridge();
            ++userFaults_["stop"];
        }
    }

    // The same quiet point of every round: the channel has just come back.
    void afterReconnect() {
        memory_.sample();
        EXPECT_LE(enginesAlive(), 1) << "two engines at once";
        // An engine that has just exited leaves Bluetooth on until its channel drops.
        if (controller_->isRunning()) {
            EXPECT_EQ(bluetooth_->running, bridge_->canChange() && bridge_->launchConfiguration().bluetoothEnabled)
                << "Bluetooth out of step with the channel";
        }
    }

    std::string context() const {
        std::string text = "seed " + std::to_string(seed_) + ", state " + bridge_->connectionState().reason() +
                           ", last error " + controller_->lastError().value_or(QString()).toStdString() + "\nlog:\n";
        const QStringList lines = controller_->diagnosticBuffer().lines();
        for (qsizetype i = std::max<qsizetype>(0, lines.size() - 30); i < lines.size(); ++i)
            text += lines[i].toStdString() + "\n";
        return text;
    }

    unsigned seed_ = 0;
    std::mt19937 random_;
    int adminPort_ = 0;
    std::unique_ptr<UserDefaults> settings_;
    ScriptedDialogs dialogs_;
    std::shared_ptr<RequestLedger> ledger_ = std::make_shared<RequestLedger>();
    BridgeProcessController* controller_ = nullptr;
    FakeBluetooth* bluetooth_ = nullptr;
    std::unique_ptr<BridgeStore> bridge_;

    AdminConnectionState lastState_ = AdminConnectionState::stopped();
    std::optional<std::chrono::steady_clock::time_point> lostAt_;
    std::optional<std::chrono::steady_clock::time_point> goneSince_;
    bool justConnected_ = false;
    int reconnects_ = 0;
    int losses_ = 0;
    std::map<std::string, int> reasons_;
    std::map<std::string, int> userFaults_;
    std::set<qint64> pids_;
    test::MemoryTrend memory_;
};

TEST_F(AppSoakTest, ApplicationOutlastsAFailingEngine) {
    const auto duration = test::soakDuration(40s);
    writeNextScenario();
    bridge_->start();
    lostAt_ = std::chrono::steady_clock::now();

    QElapsedTimer clock;
    clock.start();
    bool recovered = true;
    while (clock.elapsed() < std::chrono::milliseconds(duration).count() && recovered) {
        test::settle(std::chrono::milliseconds(pick(5, 60)));
        // Sampled only while that connection still stands: between two connections the
        // client holds no TLS context, some 300 KiB less.
        if (std::exchange(justConnected_, false) && bridge_->connectionState().isConnected()) afterReconnect();
        if (chance(0.5)) randomAction();
        userStep(true);
        recovered = !lostAt_ || std::chrono::steady_clock::now() - *lostAt_ < test::scaled(kRecoveryBound);
    }
    ASSERT_TRUE(recovered) << "the channel did not come back after a fault; " << context();

    // The last fault must heal too; then every request ends.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            userStep(false);
            return bridge_->connectionState().isConnected();
        },
        kRecoveryBound))
        << "the channel did not come back after the last fault; " << context();
    ASSERT_TRUE(test::waitUntil([&] { return ledger_->ended == ledger_->started; }, 20s))
        << ledger_->started - ledger_->ended << " requests never ended; " << context();
    EXPECT_EQ(ledger_->endedTwice, 0);
    EXPECT_TRUE(bridge_->pendingActions().empty());

    std::cout << "ran " << clock.elapsed() / 1000 << " s: " << pids_.size() << " engines, " << losses_
              << " losses, " << reconnects_ << " connections, " << ledger_->started << " requests\n";
    for (const auto& [kind, count] : userFaults_) std::cout << "  user " << kind << ": " << count << "\n";
    for (const auto& [reason, count] : reasons_) std::cout << "  disconnected (" << reason << "): " << count << "\n";
    for (const auto& [outcome, count] : ledger_->outcomes) std::cout << "  request " << outcome << ": " << count << "\n";
    std::cout << "  memory growth " << memory_.growth() << " bytes over " << memory_.count() << " samples"
              << std::endl;
    EXPECT_GE(losses_, 5) << "too few faults to call this a soak";

    // Memory, sampled just after each reconnect. The engine log is full from the start and
    // nothing else of the application is meant to grow, so what remains is what a round
    // happens to hold in flight: a few KiB here. One connection's socket and TLS state kept
    // for good costs about 15 KiB, so keeping them adds well over 128 KiB across the rounds
    // of the last third even in the short form.
    EXPECT_GE(memory_.count(), 6u) << "too few rounds for a memory trend";
    EXPECT_LT(memory_.growth(), size_t(128) << 10);

    // Quitting ends the engine; none is left behind.
    bool quit = false;
    bridge_->shutdown([&] { quit = true; });
    ASSERT_TRUE(test::waitUntil([&] { return quit; }, 20s)) << context();
    EXPECT_TRUE(test::waitUntil([&] { return enginesAlive() == 0; }, 10s)) << "an engine outlived the application";
}

}  // namespace
}  // namespace norv
