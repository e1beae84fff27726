// The engine supervisor's transitions, event by event, without processes, sockets or timers:
// each step checks the actions asked for and the state left behind.
#include "core/engine_supervisor.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace norv {
namespace {

using Actions = std::vector<std::string>;
using S = EngineSupervisor;
using Phase = S::Phase;
using Failure = S::IdentityFailure;

// Turns each action into the text describe() gives it, in order, so a whole list of actions can be
// compared with one EXPECT_EQ against plain strings.
Actions described(const S::Actions& actions) {
    Actions names;
    for (const S::Action& action : actions) names.push_back(describe(action).toStdString());
    return names;
}

// The stopped log line without its status; the tests append the exit status, e.g. kStopped + "9"
// for an engine that ended with status 9.
const std::string kStopped = "log: bridge stopped status=";

// Each test drives one supervisor through its events by hand and checks, step by step, the actions
// it returns and the phase, error and configuration it keeps.
class EngineSupervisorTest : public ::testing::Test {
protected:
    // 9400 lies inside the probed range 1024..65534, so a launch with this configuration passes
    // the port check, and the port failure texts below name 9400.
    EngineSupervisorTest() { config.publicPort = 9400; }

    // The events of a good launch, from idle up to `target`.
    void driveTo(Phase target, const BridgeLaunchConfiguration& configuration) {
        // Start from idle moves to preparing and raises the launch generation; advanceTo reads the
        // new value.
        supervisor.handle(S::Start{configuration});
        advanceTo(target);
    }
    void driveTo(Phase target) { driveTo(target, config); }

    // From preparing, the events of a good launch up to `target`.
    void advanceTo(Phase target) {
        // Read once, after Start. Every event of this launch carries it, because results that
        // carry an older generation are dropped, as ResultsOfOvertakenWorkChangeNothing shows.
        const quint64 generation = supervisor.launchGeneration();
        const auto reached = [&] { return supervisor.phase() == target; };
        if (reached()) return;
        supervisor.handle(S::IdentityLoaded{generation, std::nullopt});
        // Once the runtime is prepared with fingerprint "ab12", the supervisor moves on to
        // probing.
        supervisor.handle(S::RuntimePrepared{generation, QStringLiteral("ab12")});
        if (reached()) return;
        // The port is free, so the first action must be Launch; std::get throws if it is anything
        // else. Its configuration is kept so the restart tests can check which configuration was
        // chosen.
        launchAction = std::get<S::Launch>(supervisor.handle(S::PortProbed{generation, false}).at(0)).configuration;
        if (reached()) return;
        // ProcessCreated moves launching to starting.
        supervisor.handle(S::ProcessCreated{});
        if (reached()) return;
        // ProcessStarted asks for writeIdentity, and once the identity is written with pid 42, the
        // supervisor is running.
        supervisor.handle(S::ProcessStarted{});
        supervisor.handle(S::IdentityWritten{42});
        // Fails the test when `target` is not on this path, for example stopping or restarting,
        // which only a Stop or Restart reaches.
        ASSERT_TRUE(reached());
    }

    // A new supervisor in the same place.
    void fresh() { machine_.emplace(); }

    // Declared before `supervisor`, so it is built first. emplace() builds the new supervisor in
    // the same storage, which is the object `supervisor` refers to.
    std::optional<EngineSupervisor> machine_{std::in_place};
    EngineSupervisor& supervisor = *machine_;
    BridgeLaunchConfiguration config;
    // Set each time advanceTo passes from probing to launching; it stays empty until then.
    std::optional<BridgeLaunchConfiguration> launchAction;
};

TEST_F(EngineSupervisorTest, AGoodLaunchGoesThroughEveryStepAndClearsTheLastError) {
    // The first launch, generation 1, fails at the port probe, so lastError is set; the good
    // launch that follows must clear it.
    driveTo(Phase::probing);
    supervisor.handle(S::PortProbed{1, true});
    ASSERT_TRUE(supervisor.lastError().has_value());

    BridgeLaunchConfiguration loopback = config;
    loopback.wirelessEnabled = false;  // Bonjour only with Wi-Fi
    loopback.requireDeviceApproval = false;
    // Start from idle after a failure raises the generation to 2. publishChange comes before the
    // identity load, which carries the new generation.
    EXPECT_EQ(described(supervisor.handle(S::Start{loopback})), Actions({"publishChange", "loadIdentity 2"}));
    EXPECT_TRUE(supervisor.isPreparing());
    EXPECT_EQ(described(supervisor.handle(S::IdentityLoaded{2, std::nullopt})), Actions({"prepareRuntime 2"}));
    // A new fingerprint is published; preparing and probing are both "preparing".
    EXPECT_EQ(described(supervisor.handle(S::RuntimePrepared{2, QStringLiteral("cd34")})),
              Actions({"publishChange", "probePort 2 9400"}));
    EXPECT_EQ(supervisor.phase(), Phase::probing);
    EXPECT_TRUE(supervisor.isPreparing());
    EXPECT_EQ(supervisor.identityFingerprint(), QStringLiteral("cd34"));

    // The launch uses loopback.normalized(). The checks below show that this leaves Bonjour off
    // and device approval on, although loopback turned approval off.
    const S::Actions launch = supervisor.handle(S::PortProbed{2, false});
    EXPECT_EQ(described(launch), Actions({"launch"}));
    EXPECT_EQ(std::get<S::Launch>(launch.at(0)).configuration, loopback.normalized());
    // Once the process is created, the supervisor no longer counts as preparing and has a process,
    // but is not running until its identity is written.
    EXPECT_EQ(described(supervisor.handle(S::ProcessCreated{})), Actions({"publishChange"}));
    EXPECT_FALSE(supervisor.isPreparing());
    EXPECT_TRUE(supervisor.hasProcess());
    EXPECT_FALSE(supervisor.isRunning());
    EXPECT_EQ(described(supervisor.handle(S::ProcessStarted{})), Actions({"writeIdentity"}));
    // The pid from IdentityWritten is named in both log lines.
    EXPECT_EQ(described(supervisor.handle(S::IdentityWritten{42})),
              Actions({"log: started bridge pid=42", "appLog info: Started bridge pid=42",
                       "publishChange"}));
    EXPECT_EQ(supervisor.phase(), Phase::running);
    EXPECT_TRUE(supervisor.isRunning());
    EXPECT_FALSE(supervisor.lastError().has_value());
    EXPECT_EQ(supervisor.activeConfiguration(), loopback.normalized());
    EXPECT_FALSE(supervisor.activeConfiguration()->bonjourEnabled);
    EXPECT_TRUE(supervisor.activeConfiguration()->requireDeviceApproval);
}

TEST_F(EngineSupervisorTest, StartDoesNothingWhileAnEngineExistsOrIsOnItsWay) {
    // Rebuilds the supervisor and drives it to `state`, adding a Stop when `ending`. A Start must
    // then return no actions and leave the generation as it was.
    const auto busy = [this](Phase state, bool ending) {
        fresh();
        driveTo(state);
        if (ending) supervisor.handle(S::Stop{});
        const quint64 generation = supervisor.launchGeneration();
        EXPECT_TRUE(supervisor.handle(S::Start{config}).empty()) << int(state);
        EXPECT_EQ(supervisor.launchGeneration(), generation);
    };
    for (Phase state : {Phase::preparing, Phase::probing, Phase::starting, Phase::running})
        busy(state, false);
    busy(Phase::running, true);  // stopping
}

// Every failure before a process exists returns to idle with its text, and ends no process.
TEST_F(EngineSupervisorTest, FailuresBeforeAProcessExistsReturnToIdle) {
    // The text a taken port 9400 gives when PortProbed reports it during probing.
    const QString portText = QStringLiteral(
        "An external bridge already owns port 9400. Stop it before starting the managed bridge.");
    // One failure: the phase to reach first, the failing event given the current generation, and
    // the lastError and actions it must leave.
    struct Row {
        Phase from;
        std::function<S::Actions(EngineSupervisor&, quint64)> event;
        QString lastError;
        Actions actions;
    };
    const std::vector<Row> rows = {
        {Phase::preparing,
         [](auto& s, quint64 g) {
             // With a detail, the log line carries it after a colon; the next row, with none, logs
             // the bare line.
             return s.handle(S::IdentityLoaded{
                 g, Failure{QStringLiteral("unavailable"), QStringLiteral("vault status -25308")}});
         },
         QStringLiteral("unavailable"),
         {"log: protected Bridge identity unavailable: vault status -25308", "publishChange"}},
        {Phase::preparing,
         [](auto& s, quint64 g) {
             return s.handle(S::IdentityLoaded{g, Failure{QStringLiteral("unavailable"), {}}});
         },
         QStringLiteral("unavailable"),
         {"log: protected Bridge identity unavailable", "publishChange"}},
        {Phase::preparing,
         [](auto& s, quint64 g) { return s.handle(S::RuntimeMissing{g}); },
         QStringLiteral("Could not prepare the bundled Bridge runtime"),
         {"publishChange"}},
        {Phase::preparing,
         [](auto& s, quint64 g) {
             // Logged as an identity failure, but lastError keeps the event's own text.
             return s.handle(S::FingerprintFailed{g, QStringLiteral("bad certificate")});
         },
         QStringLiteral("bad certificate"),
         {"log: protected Bridge identity unavailable", "publishChange"}},
        {Phase::probing,
         [](auto& s, quint64 g) { return s.handle(S::PortProbed{g, true}); },
         portText,
         {("log: launch skipped: " + portText).toStdString(),
          "appLog warning: Managed bridge launch skipped because port 9400 is already in use",
          "publishChange"}},
        {Phase::launching,
         [](auto& s, quint64) { return s.handle(S::InterpreterMissing{}); },
         QStringLiteral("Bundled Python runtime unavailable"),
         {"publishChange"}},
        {Phase::launching,
         [](auto& s, quint64) { return s.handle(S::LaunchFailed{QStringLiteral("damaged")}); },
         QStringLiteral("damaged"),
         {"log: launch failed: damaged", "appLog critical: Bridge launch failed: damaged",
          "publishChange"}},
    };
    // Each row starts from a fresh supervisor, so its first Start gives generation 1.
    for (const Row& row : rows) {
        fresh();
        driveTo(row.from);
        // The current generation makes the event count. The events of the launching rows take none
        // and ignore it.
        EXPECT_EQ(described(row.event(supervisor, supervisor.launchGeneration())), row.actions);
        EXPECT_EQ(supervisor.phase(), Phase::idle);
        EXPECT_EQ(supervisor.lastError(), row.lastError);
        EXPECT_FALSE(supervisor.isPreparing());
    }

    // Only a port in the range its message names is probed.
    for (int port : {0, 1023, 1024, 65534, 65535, 70000}) {
        fresh();
        config.publicPort = port;
        driveTo(Phase::preparing);
        // Generation 1 is a fresh supervisor's first launch, so this event counts.
        supervisor.handle(S::RuntimePrepared{1, QStringLiteral("ab12")});
        // For example, 1023 ends in idle with the range message, while 1024 goes on to probing
        // with no error.
        const bool fits = port >= 1024 && port <= 65534;
        EXPECT_EQ(supervisor.phase(), fits ? Phase::probing : Phase::idle) << port;
        EXPECT_EQ(supervisor.lastError().value_or(QString()),
                  fits ? QString() : QStringLiteral("Wi-Fi port must be between 1024 and 65534"));
    }
}

TEST_F(EngineSupervisorTest, ResultsOfOvertakenWorkChangeNothing) {
    driveTo(Phase::preparing);
    // A Restart while preparing, with no process to end, starts again at once. Its stored
    // configuration comes from the lambda.
    supervisor.handle(S::Restart{std::nullopt, [this] { return config; }});
    ASSERT_EQ(supervisor.launchGeneration(), 3u);  // raised by the restart and by its start
    // Each result of the overtaken generation-1 work, failure or success, returns nothing and sets
    // no error.
    EXPECT_TRUE(
        supervisor.handle(S::IdentityLoaded{1, Failure{QStringLiteral("first preparation failed late"), {}}})
            .empty());
    EXPECT_TRUE(supervisor.handle(S::RuntimeMissing{1}).empty());
    EXPECT_TRUE(supervisor.handle(S::FingerprintFailed{1, QStringLiteral("late")}).empty());
    EXPECT_TRUE(supervisor.handle(S::RuntimePrepared{1, QStringLiteral("ab12")}).empty());
    EXPECT_FALSE(supervisor.lastError().has_value());
    EXPECT_EQ(supervisor.phase(), Phase::preparing);

    // Stopped while probing: the probe's answer is dropped.
    advanceTo(Phase::probing);
    // Stopped with no process yet, only the change is published: there is nothing to terminate.
    EXPECT_EQ(described(supervisor.handle(S::Stop{})), Actions({"publishChange"}));
    EXPECT_EQ(supervisor.phase(), Phase::idle);
    // Generation 3 was current before the Stop. The Stop raises the generation, so both answers of
    // the probe are dropped.
    EXPECT_TRUE(supervisor.handle(S::PortProbed{3, true}).empty());
    EXPECT_TRUE(supervisor.handle(S::PortProbed{3, false}).empty());
    EXPECT_FALSE(supervisor.lastError().has_value());
}

TEST_F(EngineSupervisorTest, TheExitOfARunningEngineIsReportedUnlessItsStatusIsZero) {
    // Both statuses produce the same actions; only status 3 leaves an error naming the status.
    for (int status : {0, 3}) {
        fresh();
        driveTo(Phase::running);
        EXPECT_EQ(described(supervisor.handle(S::ProcessFinished{status})),
                  Actions({"endCredentials", "discardProcess", kStopped + std::to_string(status),
                           "publishChange", "processEnded"}));
        EXPECT_EQ(supervisor.phase(), Phase::idle);
        EXPECT_FALSE(supervisor.isRunning());
        EXPECT_EQ(supervisor.lastError(),
                  status == 0 ? std::nullopt
                              : std::optional(QStringLiteral("Bridge exited with status 3")));
        // A second exit report for an engine already discarded returns nothing.
        EXPECT_TRUE(supervisor.handle(S::ProcessFinished{status}).empty());  // once per process
    }
}

TEST_F(EngineSupervisorTest, AStoppedEngineGetsSigtermThenSigkillAndItsExitIsNoFailure) {
    driveTo(Phase::running);
    const quint64 generation = supervisor.launchGeneration();
    EXPECT_EQ(described(supervisor.handle(S::Stop{})), Actions({"terminate", "startGraceTimer"}));
    // The raise makes any result still on its way from this engine's launch stale.
    EXPECT_EQ(supervisor.launchGeneration(), generation + 1);
    EXPECT_EQ(supervisor.phase(), Phase::stopping);
    EXPECT_TRUE(supervisor.isRunning());                              // until its exit is handled
    EXPECT_EQ(described(supervisor.handle(S::Stop{})), Actions({"terminate"}));  // one grace timer per engine
    // Once the grace period ends, the engine gets SIGKILL.
    EXPECT_EQ(described(supervisor.handle(S::GraceExpired{})), Actions({"kill"}));
    // A killed engine's status 9 counts as an exit that was asked for, so it leaves no error.
    EXPECT_EQ(described(supervisor.handle(S::ProcessFinished{9})),
              Actions({"endCredentials", "discardProcess", kStopped + "9", "publishChange",
                       "processEnded"}));
    EXPECT_FALSE(supervisor.lastError().has_value());
    // The grace timer ending after the exit asks for nothing.
    EXPECT_TRUE(supervisor.handle(S::GraceExpired{}).empty());
}

// Also the engine that died before its exit was handled: the restart asks it to end, and its
// exit, whenever it is handled, starts the next one.
TEST_F(EngineSupervisorTest, RestartOfARunningEngineStartsTheNextOneSilentlyAfterItsExit) {
    driveTo(Phase::running);
    BridgeLaunchConfiguration changed = config;
    changed.iosUSBEnabled = false;
    // While running, the new configuration waits for the old engine to end; the engine is
    // terminated under a grace timer just as on Stop.
    EXPECT_EQ(described(supervisor.handle(S::Restart{changed, {}})),
              Actions({"terminate", "startGraceTimer"}));
    EXPECT_EQ(supervisor.phase(), Phase::restarting);
    // The exit of a restarting engine logs no stop and reports no processEnded. It goes straight
    // to loading the identity for generation 3: the Restart raised the generation to 2 and the
    // next Start raised it to 3.
    EXPECT_EQ(described(supervisor.handle(S::ProcessFinished{9})),
              Actions({"endCredentials", "discardProcess", "publishChange", "loadIdentity 3"}));
    EXPECT_FALSE(supervisor.lastError().has_value());
    advanceTo(Phase::running);
    EXPECT_EQ(supervisor.activeConfiguration(), changed);

    // A stop (quit) after a restart cancels the restart: the exit leaves nothing behind.
    supervisor.handle(S::Restart{std::nullopt, {}});
    // Only terminate: the restart's grace timer is already running.
    EXPECT_EQ(described(supervisor.handle(S::Stop{})), Actions({"terminate"}));
    // The Stop turned the restart into a plain stop, so the exit is logged and ends the engine
    // with no new launch.
    EXPECT_EQ(described(supervisor.handle(S::ProcessFinished{9})),
              Actions({"endCredentials", "discardProcess", kStopped + "9", "publishChange",
                       "processEnded"}));
    EXPECT_EQ(supervisor.phase(), Phase::idle);
    EXPECT_FALSE(supervisor.lastError().has_value());
}

TEST_F(EngineSupervisorTest, RestartTakesTheGivenThenTheActiveThenTheStoredConfiguration) {
    BridgeLaunchConfiguration stored = config;
    stored.publicPort = 9500;
    stored.wirelessEnabled = false;
    int storedReads = 0;
    // Counts the reads, to prove that the stored configuration is read only when nothing is given
    // and nothing is active.
    const auto storedConfiguration = [&] {
        ++storedReads;
        return stored;
    };

    // Nothing is active yet, so the stored configuration is read once and launched normalized.
    supervisor.handle(S::Restart{std::nullopt, storedConfiguration});  // nothing active yet
    advanceTo(Phase::running);
    EXPECT_EQ(launchAction, stored.normalized());
    EXPECT_EQ(storedReads, 1);

    supervisor.handle(S::Restart{std::nullopt, storedConfiguration});
    // The exit of the running engine starts the next launch, which reuses the active configuration
    // without reading the stored one.
    supervisor.handle(S::ProcessFinished{15});
    advanceTo(Phase::running);
    EXPECT_EQ(launchAction, stored.normalized());  // the active one
    EXPECT_EQ(storedReads, 1);

    // A given configuration wins over both the active and the stored one. The launch is compared
    // with `config` as it stands.
    supervisor.handle(S::Restart{config, storedConfiguration});
    supervisor.handle(S::ProcessFinished{15});
    advanceTo(Phase::running);
    EXPECT_EQ(launchAction, config);
    EXPECT_EQ(storedReads, 1);
}

TEST_F(EngineSupervisorTest, AnEngineProcessThatFailsOrIsStoppedWhileStarting) {
    // The identity line cannot be written: reported, the engine ended, its exit no new failure.
    driveTo(Phase::starting);
    supervisor.handle(S::ProcessStarted{});
    // Credentials end, the engine is terminated under a grace timer, and the failure is reported
    // as a launch failure with the write's text.
    EXPECT_EQ(described(supervisor.handle(S::IdentityWriteFailed{QStringLiteral("Broken pipe")})),
              Actions({"endCredentials", "terminate", "startGraceTimer",
                       "log: launch failed: Broken pipe",
                       "appLog critical: Bridge launch failed: Broken pipe", "publishChange"}));
    EXPECT_FALSE(supervisor.isRunning());
    // Publishing already happened when the failure was reported, so the exit only logs the stop
    // and ends the engine, keeping "Broken pipe" as the error.
    EXPECT_EQ(described(supervisor.handle(S::ProcessFinished{15})),
              Actions({"endCredentials", "discardProcess", kStopped + "15", "processEnded"}));
    EXPECT_EQ(supervisor.lastError(), QStringLiteral("Broken pipe"));

    // The process never starts: no exit follows.
    driveTo(Phase::starting);
    // No process ran, so nothing is terminated and no ProcessFinished is expected: the process is
    // discarded and processEnded is reported in this same step.
    EXPECT_EQ(described(supervisor.handle(S::ProcessFailedToStart{QStringLiteral("no such file")})),
              Actions({"endCredentials", "log: launch failed: no such file",
                       "appLog critical: Bridge launch failed: no such file", "discardProcess",
                       "publishChange", "processEnded"}));
    EXPECT_EQ(supervisor.phase(), Phase::idle);

    // Stopped before it started: it never gets its identity.
    driveTo(Phase::starting);
    EXPECT_EQ(described(supervisor.handle(S::Stop{})), Actions({"terminate", "startGraceTimer"}));
    // Once stopped, a late start asks for no identity write.
    EXPECT_TRUE(supervisor.handle(S::ProcessStarted{}).empty());
    supervisor.handle(S::ProcessFinished{15});
    // Not a fresh supervisor, so the failure from the step before stays.
    EXPECT_EQ(supervisor.lastError(),
              QStringLiteral("no such file"));  // unchanged by the asked-for exit
    EXPECT_FALSE(supervisor.activeConfiguration().has_value());
}

// An engine that exits on its own before reading its identity leaves our write without a reader:
// its exit is its own and is reported with its status, never as a launch failure. One that
// closed its input but stays is a failed launch after the departure wait.
TEST_F(EngineSupervisorTest, AnEngineThatLeavesBeforeReadingItsIdentityIsReportedWithItsStatus) {
    driveTo(Phase::starting);
    EXPECT_EQ(described(supervisor.handle(S::ProcessStarted{})), Actions({"writeIdentity"}));
    // A refused identity write only starts the departure wait, in the leaving phase, to see
    // whether the engine exits on its own.
    EXPECT_EQ(described(supervisor.handle(S::IdentityRefused{QStringLiteral("Broken pipe")})),
              Actions({"startDepartureTimer"}));
    EXPECT_EQ(supervisor.phase(), Phase::leaving);
    EXPECT_FALSE(supervisor.isRunning());
    // An exit during leaving is the engine's own: it is reported with its status, as the exit of a
    // running engine would be.
    EXPECT_EQ(described(supervisor.handle(S::ProcessFinished{3})),
              Actions({"endCredentials", "discardProcess", kStopped + "3", "publishChange", "processEnded"}));
    EXPECT_EQ(supervisor.lastError(), QStringLiteral("Bridge exited with status 3"));
    // The wait ending after the exit asks for nothing.
    EXPECT_TRUE(supervisor.handle(S::DepartureWaitExpired{}).empty());

    fresh();
    driveTo(Phase::starting);
    supervisor.handle(S::ProcessStarted{});
    supervisor.handle(S::IdentityRefused{QStringLiteral("Broken pipe")});
    // The engine is still there when the wait ends, so the result is the same as a failed identity
    // write: terminated and reported as a launch failure.
    EXPECT_EQ(described(supervisor.handle(S::DepartureWaitExpired{})),
              Actions({"endCredentials", "terminate", "startGraceTimer", "log: launch failed: Broken pipe",
                       "appLog critical: Bridge launch failed: Broken pipe", "publishChange"}));
    supervisor.handle(S::ProcessFinished{15});
    EXPECT_EQ(supervisor.lastError(), QStringLiteral("Broken pipe"));  // the exit was asked for

    // Stopped while leaving: the exit is one we asked for, and the wait's end changes nothing.
    fresh();
    driveTo(Phase::starting);
    supervisor.handle(S::ProcessStarted{});
    supervisor.handle(S::IdentityRefused{QStringLiteral("Broken pipe")});
    // A Stop during leaving terminates the engine under a grace timer, like a Stop of a running
    // one.
    EXPECT_EQ(described(supervisor.handle(S::Stop{})), Actions({"terminate", "startGraceTimer"}));
    EXPECT_TRUE(supervisor.handle(S::DepartureWaitExpired{}).empty());
    supervisor.handle(S::ProcessFinished{15});
    // The exit that follows was asked for, so it sets no error.
    EXPECT_FALSE(supervisor.lastError().has_value());
}

// The admin port the engine must bind: held by an engine that answers TLS, the Part's external
// bridge texts; held by anything else, the port and "another program" are named.
TEST_F(EngineSupervisorTest, AnAdminPortHeldByAnotherProgramOrAnExternalBridgeSkipsTheLaunch) {
    driveTo(Phase::probing);
    quint64 generation = supervisor.launchGeneration();
    // A holder that is another program gives a text naming the port and "another program"; the
    // probe leaves the supervisor idle.
    EXPECT_EQ(described(supervisor.handle(S::AdminPortTaken{generation, 9315, EngineSupervisor::PortHolder::otherProgram})),
              Actions({"log: launch skipped: The managed bridge cannot start: port 9315 is in use by another program.",
                       "appLog warning: Managed bridge launch skipped because port 9315 is in use by another program",
                       "publishChange"}));
    EXPECT_EQ(supervisor.phase(), Phase::idle);
    EXPECT_EQ(supervisor.lastError(),
              QStringLiteral("The managed bridge cannot start: port 9315 is in use by another program."));

    driveTo(Phase::probing);
    generation = supervisor.launchGeneration();
    // An answer from the generation before is dropped, so the probe can still be answered.
    EXPECT_TRUE(supervisor.handle(S::AdminPortTaken{generation - 1, 9315, EngineSupervisor::PortHolder::bridge}).empty());
    // A holder that is a bridge gives the external-bridge text for port 9315, and the app log says
    // the port is already in use.
    EXPECT_EQ(described(supervisor.handle(S::AdminPortTaken{generation, 9315, EngineSupervisor::PortHolder::bridge})),
              Actions({"log: launch skipped: An external bridge already owns port 9315. Stop it before starting "
                       "the managed bridge.",
                       "appLog warning: Managed bridge launch skipped because port 9315 is already in use",
                       "publishChange"}));
    EXPECT_EQ(supervisor.phase(), Phase::idle);
}

}  // namespace
}  // namespace norv
