/*
 * Each fake implements one port by recording its calls in public fields and keeping the handlers
 * it is given, so a test drives the store by calling those handlers and then checks the records.
 * FakeStoreTest builds a BridgeStore over the admin, engine and Bluetooth fakes plus scripted
 * dialogs and a settings file in a temporary folder. It keeps raw pointers to the admin and engine
 * fakes, whose ownership passes to the store. connectTo plays a connection in order: engine state,
 * connected state, then the snapshot.
 */
#pragma once
// Fakes for the store's seams: they record what the store asks and let a test answer.

#include "core/bridge_store.h"
#include "core/bridge_store_ports.h"
#include "core/dialog_service.h"
#include "core/user_defaults.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace norv::test {

// One frame given to send, which has no completion.
struct SentFrame {
    std::string path;
    nlohmann::json args;
};

class FakeAdminClient : public AdminClientPort {
public:
    struct Request {
        std::string path;
        nlohmann::json args;
        Completion completion;
    };

    // connectTo calls these, so the store must have called start first; until then they are empty
    // and calling one throws std::bad_function_call.
    void start(SnapshotHandler onSnapshot, BatchHandler onMidiBatch, StateHandler onState) override {
        ++startCount;
        snapshotHandler = std::move(onSnapshot);
        batchHandler = std::move(onMidiBatch);
        stateHandler = std::move(onState);
    }
    void send(const std::string& path, const nlohmann::json& args) override { sent.push_back({path, args}); }
    void request(const std::string& path, const nlohmann::json& args, Completion completion) override {
        // Requests stay open, oldest first, until the test calls complete.
        requests.push_back({path, args, std::move(completion)});
    }

    // Completes the oldest open request: success without a text, failure with one.
    void complete(const std::optional<QString>& error = std::nullopt) {
        // At least one request must be open.
        Request request = std::move(requests.front());
        requests.pop_front();
        request.completion(error);
    }

    // Keeps the order of sending: frames on "/a", "/b", "/a" give two frames for "/a".
    std::vector<SentFrame> sentOn(const std::string& path) const {
        std::vector<SentFrame> result;
        for (const SentFrame& frame : sent)
            if (frame.path == path) result.push_back(frame);
        return result;
    }

    int startCount = 0;
    SnapshotHandler snapshotHandler;
    BatchHandler batchHandler;
    StateHandler stateHandler;
    std::vector<SentFrame> sent;
    std::deque<Request> requests;
};

class FakeEngine : public EngineControlPort {
public:
    bool isRunning() const override { return running; }
    bool isPreparing() const override { return preparing; }
    void start(const BridgeLaunchConfiguration& configuration) override { starts.push_back(configuration); }
    void restart(const BridgeLaunchConfiguration& configuration) override { restarts.push_back(configuration); }
    // Goes through setRunning so the change handler hears of the stop.
    void stop() override {
        ++terminations;
        preparing = false;
        setRunning(false);
    }
    // Counts both a termination and a quit stop, then calls done at once.
    void stopForQuit(std::function<void()> done) override {
        stop();
        ++quitStops;
        if (done) done();
    }
    void setChangeHandler(std::function<void()> handler) override { changed = std::move(handler); }
    std::optional<QString> lastError() const override { return failure; }
    QStringList logLines() const override { return log; }
    std::optional<QString> identityFingerprint() const override { return fingerprint; }
    void refreshLogs() override { ++logRefreshes; }
    void exportDiagnostics(const QString& destination, ExportCompletion done) override {
        // The completion is kept unfired; a test calls it when it chooses.
        exports.push_back({destination, std::move(done)});
    }

    // Assigning running directly notifies no one; this does.
    void setRunning(bool value) {
        running = value;
        if (changed) changed();
    }

    bool running = false;
    bool preparing = false;
    int terminations = 0;
    int quitStops = 0;
    std::vector<BridgeLaunchConfiguration> starts;
    std::vector<BridgeLaunchConfiguration> restarts;
    std::function<void()> changed;
    std::optional<QString> failure;
    QStringList log;
    std::optional<QString> fingerprint;
    int logRefreshes = 0;
    struct Export {
        QString destination;
        ExportCompletion done;
    };
    std::vector<Export> exports;
};

class FakeBluetooth : public BluetoothPort {
public:
    struct Start {
        QString name;
        quint16 port;
        quint16 secureMidiPort;
    };
    void start(const QString& name, quint16 port, quint16 secureMidiPort) override {
        // Each start is recorded even if already running.
        starts.push_back({name, port, secureMidiPort});
        running = true;
    }
    void stop() override {
        ++stops;
        running = false;
    }
    void setHandlers(std::function<void(const QString&)> status, std::function<void(const QString&)> event) override {
        onStatus = std::move(status);
        onEvent = std::move(event);
    }

    bool running = false;
    int stops = 0;
    std::vector<Start> starts;
    std::function<void(const QString&)> onStatus;
    std::function<void(const QString&)> onEvent;
};

// Answers confirmations from a script (true when it runs dry) and records every question.
class ScriptedDialogs : public DialogService {
public:
    // Each question is recorded, scripted or not: with answers {false}, the first confirm returns
    // false and every later one true.
    bool confirm(const ConfirmationRequest& request) override {
        asked.push_back(request);
        if (answers.empty()) return true;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void alert(const QString& message, const QString& informativeText) override {
        alerts.emplace_back(message, informativeText);
    }
    std::optional<QString> choosePathToOpen(const FilePanelRequest& request) override {
        // Both pickers record into one list and return nextPath without consuming it, so every
        // panel gets the same answer.
        panels.push_back(request);
        return nextPath;
    }
    std::optional<QString> choosePathToSave(const FilePanelRequest& request) override {
        panels.push_back(request);
        return nextPath;
    }

    std::deque<bool> answers;
    std::vector<ConfirmationRequest> asked;
    std::vector<std::pair<QString, QString>> alerts;
    std::vector<FilePanelRequest> panels;
    std::optional<QString> nextPath;
};

// The window, page and app tests' world: a store over fake components with a settings file of
// its own and the start-up engine check pushed far out.
class FakeStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings file lies in the test's own temporary folder, so each test starts from
        // none.
        settings = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("settings.ini")));
        auto adminPtr = std::make_unique<FakeAdminClient>();
        auto enginePtr = std::make_unique<FakeEngine>();
        // Pointers taken before the moves; they stay valid while store lives.
        admin = adminPtr.get();
        engine = enginePtr.get();
        BridgeStoreOptions options;
        // An hour, so the start-up check never fires during a test.
        options.startCheckDelay = std::chrono::hours(1);
        store = std::make_unique<BridgeStore>(std::move(adminPtr), std::move(enginePtr),
                                              std::make_unique<FakeBluetooth>(), dialogs, *settings, options);
    }

    // A connected channel reporting `snapshot`; `ownEngine` says whether the store's engine runs.
    void connectTo(bool ownEngine, const AdminSnapshot& snapshot) {
        // The engine state comes first, so the store already knows whether it runs when the
        // connected state arrives.
        engine->setRunning(ownEngine);
        admin->stateHandler(AdminConnectionState::connected());
        admin->snapshotHandler(snapshot);
    }

    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> settings;
    ScriptedDialogs dialogs;
    FakeAdminClient* admin = nullptr;
    FakeEngine* engine = nullptr;
    // Declared last, so it is destroyed before the dialogs and settings it was given.
    std::unique_ptr<BridgeStore> store;
};

}  // namespace norv::test
