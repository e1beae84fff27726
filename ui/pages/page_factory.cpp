/*
 * Builds each section's page and ties it to the bridge store. Every builder fills the page's
 * Actions with lambdas that call the store or the dialog service, and pairs the page with a State
 * function that reads the store. follow() hands that state to the page once, again on each store
 * change, and then starts the page when it has a start method. The lambdas hold the store and the
 * dialog service by reference, so both must outlive every page made here. makePage picks the
 * builder by section and names the page after the section.
 */
#include "ui/pages/page_factory.h"

#include "core/bridge_store.h"
#include "core/bridge_tls_identity_error.h"
#include "core/dialog_service.h"
#include "live/live_integration.h"
#include "ui/connections/connections_page.h"
#include "ui/device_settings/device_settings_page.h"
#include "ui/devices/devices_page.h"
#include "ui/devices/devices_view_model.h"
#include "ui/diagnostics/diagnostics_page.h"
#include "ui/live_page/live_page.h"
#include "ui/monitor/midi_monitor_page.h"
#include "ui/overview/overview_page.h"
#include "ui/routes/routes_page.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QUrl>
#include <type_traits>

namespace norv {

namespace {

// Hands the page the store's state now and on every change of the store, then starts what the
// page runs by itself (timers, scans).
template <typename Page>
Page* follow(Page* page, BridgeStore& store, typename Page::State (*stateOf)(const BridgeStore&)) {
    // The first state is set before the connection exists, so the page shows the store's current
    // state without waiting for a change.
    page->setState(stateOf(store));
    // Only the monitor page shows the monitor's events.
    constexpr bool showsMonitor = std::is_same_v<Page, MidiMonitorPage>;
    // The page is the connection's context object, so the connection ends when the page is
    // destroyed. The lambda keeps the store by reference and the state function by value.
    QObject::connect(&store, &BridgeStore::changed, page, [page, &store, stateOf] {
        // Monitor-only changes can come with every batch of MIDI events; pages other than the
        // monitor skip them. For the monitor page showsMonitor is a compile-time true, so it takes
        // every change.
        if (showsMonitor || store.changeScope() != BridgeStore::ChangeScope::midiMonitorOnly)
            page->setState(stateOf(store));
    });
    // The requires-expression compiles the call only for page types with a callable start(). It
    // runs after the first setState, so anything the page starts already has its state.
    if constexpr (requires { page->start(); }) page->start();
    return page;
}

// ---- Overview ----

OverviewPage::State overviewState(const BridgeStore& store) {
    // A dismissed keyring prompt is undone by starting again, which shows the prompt again;
    // the offer waits while a start is under way.
    const bool keyringNotCreated =
        store.engineLastError() == BridgeTLSIdentityError::keyringNotCreatedDescription();
    // The fourth field holds only when the last error is the keyring description and the process
    // is neither preparing nor running. With a start under way, the offer stays hidden until the
    // start ends.
    return {store.snapshot(), store.connectionState(), store.engineLastError(),
            keyringNotCreated && !store.process().isPreparing() && !store.process().isRunning()};
}

OverviewPage::Actions overviewActions(BridgeStore& store, const PageServices&) {
    OverviewPage::Actions actions;
    actions.select = [&store](BridgeSection section) { store.setSelection(section); };
    // Retrying is a plain start of the bridge, which shows the keyring prompt again after a
    // dismissed one.
    actions.retry = [&store] { store.startBridge(); };
    return actions;
}

// ---- Connections ----

ConnectionsPage::State connectionsState(const BridgeStore& store) {
    return {store.snapshot(), store.launchConfiguration(), store.launchConfigurationSaved(), store.bluetoothStatus(),
            store.process().isRunning(), store.externalEngine()};
}

ConnectionsPage::Actions connectionsActions(BridgeStore& store, const PageServices& services) {
    ConnectionsPage::Actions actions;
    actions.apply = [&store](const BridgeLaunchConfiguration& draft) { store.applyConnectionConfiguration(draft); };
    // The page gets the services' interfaces as they are; the store is not involved.
    actions.interfaces = services.interfaces;
    return actions;
}

// ---- Ableton Live ----

LivePage::State liveState(const BridgeStore& store) {
    // The page gets the bridge part of the snapshot and only whether the connection is up, not the
    // whole connection state.
    return {store.snapshot().bridge, store.connectionState().isConnected(), store.canChange(), store.pendingActions()};
}

LivePage::Actions liveActions(BridgeStore& store, const PageServices& services) {
    LivePage::Actions actions;
    actions.reconnectMidi = [&store] { store.reconnectMidi(); };
    // The window replaces this page with deleteLater, so the click's handler still finishes.
    actions.showRoutes = [&store] { store.setSelection(BridgeSection::routes); };
    // Paths open through the desktop's handler for local files, outside the store.
    actions.openPath = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    // Scan, install, verify, locate, Wine and library actions come from the shared helper, which
    // needs only the dialog service.
    addLiveIntegrationActions(actions, services.dialogs);
    // The Live environment is taken from the services as they are.
    actions.environment = services.liveEnvironment;
    return actions;
}

// ---- Devices ----

DevicesPage::State devicesState(const BridgeStore& store) {
    return {store.snapshot(), store.connectionState(), store.canChange(), store.pendingActions()};
}

DevicesPage::Actions devicesActions(BridgeStore& store, const PageServices& services) {
    DevicesPage::Actions actions;
    actions.card.deviceAccess = [&store](const std::string& id, DeviceAccessAction action,
                                         const std::optional<std::string>& fingerprint) {
        store.deviceAccess(id, action, fingerprint);
    };
    actions.card.archive = [&store](const std::string& id, bool archived) { store.archiveDevice(id, archived); };
    actions.card.rename = [&store](const std::string& id, const std::string& name) { store.renameDevice(id, name); };
    // The certificate requirement at the moment of the press decides the action.
    actions.allowRevoked = [&store](const std::string& id) {
        // No fingerprint is passed, and the action comes from the snapshot read when the lambda
        // runs, not from when the page was built.
        store.deviceAccess(id, DevicesViewModel::revokedAction(store.snapshot()), std::nullopt);
    };
    // The list of captured ids goes to the store unchanged; the page decides which devices it
    // holds.
    actions.clean = [&store](const std::vector<std::string>& captured) { store.cleanDevices(captured); };
    actions.dialogs = &services.dialogs;
    return actions;
}

// ---- Device settings ----

DeviceSettingsPage::State deviceSettingsState(const BridgeStore& store) {
    return {store.snapshot(), store.canChange(), store.pendingActions()};
}

DeviceSettingsPage::Actions deviceSettingsActions(BridgeStore& store, const PageServices&) {
    DeviceSettingsPage::Actions actions;
    actions.push = [&store](const QString& scope) { store.pushDeviceSettings(scope.toStdString()); };
    return actions;
}

// ---- MIDI monitor ----

MidiMonitorPage::State monitorState(const BridgeStore& store) {
    MidiMonitorPage::State state;
    // The state points at the store's own event buffer rather than copying it, so the page reads
    // whatever the store holds at paint time.
    state.buffer = &store.midiMonitorEvents();
    state.dropped = store.midiDroppedEventCount();
    state.listening = store.midiListenEnabled();
    state.refreshRate = store.midiRefreshRate();
    state.filter = store.midiMonitorFilter();
    // Device labels are built again from the snapshot's devices on every monitor state, so a
    // renamed device shows its new label.
    state.deviceLabels = monitorDeviceLabels(store.snapshot().devices);
    return state;
}

// Each monitor filter control changes one field of the store's filter.
void editFilter(BridgeStore& store, const std::function<void(MidiMonitorFilter&)>& change) {
    // Read-modify-write of the whole filter: the copy keeps every other field as it is. For
    // example, setting channel 3 keeps the current role, device, endpoint, search text and
    // families.
    MidiMonitorFilter filter = store.midiMonitorFilter();
    change(filter);
    store.setMidiMonitorFilter(filter);
}

MidiMonitorPage::Actions monitorActions(BridgeStore& store, const PageServices& services) {
    MidiMonitorPage::Actions actions;
    actions.setListening = [&store](bool on) { store.setMidiListenEnabled(on); };
    actions.setRefreshRate = [&store](MidiMonitorRefreshRate rate) { store.setMidiRefreshRate(rate); };
    actions.setRole = [&store](const QString& value) {
        // The inner lambda captures value by reference; it runs inside editFilter before this call
        // returns.
        editFilter(store, [&](MidiMonitorFilter& filter) { filter.role = value.toStdString(); });
    };
    actions.setDevice = [&store](const QString& value) {
        editFilter(store, [&](MidiMonitorFilter& filter) { filter.deviceId = value.toStdString(); });
    };
    actions.setEndpoint = [&store](const QString& value) {
        editFilter(store, [&](MidiMonitorFilter& filter) { filter.endpoint = value.toStdString(); });
    };
    actions.setChannel = [&store](int channel) {
        editFilter(store, [&](MidiMonitorFilter& filter) { filter.channel = channel; });
    };
    actions.setSearch = [&store](const QString& text) {
        editFilter(store, [&](MidiMonitorFilter& filter) { filter.searchText = text.toStdString(); });
    };
    actions.selectAllFamilies = [&store] {
        // When every family is already selected nothing is set, so the store raises no change for
        // it.
        if (store.midiMonitorFilter().families == MidiFamilySet::all()) return;
        editFilter(store, [](MidiMonitorFilter& filter) { filter.families = MidiFamilySet::all(); });
    };
    // Toggling one family goes through the store's own method instead of editFilter.
    actions.toggleFamily = [&store](MidiMessageFamily family) { store.toggleMidiMessageFamily(family); };
    actions.clear = [&store] { store.clearMidiMonitor(); };
    actions.dialogs = &services.dialogs;
    return actions;
}

// ---- Routes ----

RoutesPage::State routesState(const BridgeStore& store) {
    return {store.snapshot(), store.canChange(), store.pendingActions()};
}

RoutesPage::Actions routesActions(BridgeStore& store, const PageServices&) {
    RoutesPage::Actions actions;
    actions.assign = [&store](const BridgeDevice& device, const std::optional<LiveTrack>& track) {
        store.assign(device, track);
    };
    actions.applyPolicy = [&store](const DeviceRoutingPolicy& policy) { store.updateDeviceRoutingPolicy(policy); };
    actions.clearAssignments = [&store] { store.clearDeviceTrackAssignments(); };
    return actions;
}

// ---- Diagnostics ----

DiagnosticsPage::State diagnosticsState(const BridgeStore& store) {
    // The store relays every change of its engine host, logs included.
    return {store.snapshot(), store.engineLogLines(), store.engineFingerprint(), store.canChange(),
            store.pendingActions()};
}

DiagnosticsPage::Actions diagnosticsActions(BridgeStore& store, const PageServices& services) {
    DiagnosticsPage::Actions actions;
    actions.refreshLogs = [&store] { store.refreshEngineLogs(); };
    actions.setDetailedCapture = [&store](bool start) { store.setDetailedDiagnostics(start); };
    // The page drops the answer once it is gone.
    actions.exportDiagnostics = [&store](const QString& path, std::function<void(std::optional<QString>)> done) {
        // The callback is moved into the store, which calls it when the export finishes.
        store.exportDiagnostics(path, std::move(done));
    };
    // The clock is passed in as an action, so the page takes the current time from here.
    actions.now = [] { return QDateTime::currentDateTime(); };
    actions.pairing.allow = [&store](const std::string& id, const std::optional<std::string>& fingerprint) {
        // Allowing a device from pairing passes the page's fingerprint, if any; revoking below
        // uses forget with no fingerprint.
        store.deviceAccess(id, DeviceAccessAction::allow, fingerprint);
    };
    actions.pairing.revoke = [&store](const std::string& id) {
        store.deviceAccess(id, DeviceAccessAction::forget, std::nullopt);
    };
    actions.dialogs = &services.dialogs;
    return actions;
}

}  // namespace

void addLiveIntegrationActions(LivePage::Actions& actions, DialogService& dialogs) {
    // Scan, install and verify hand the page's callback straight to the integration.
    actions.scan = [](LiveIntegration& live, LivePage::Done done) { live.scan(std::move(done)); };
    actions.install = [](LiveIntegration& live, LivePage::Done done) { live.install(std::move(done)); };
    actions.verify = [](LiveIntegration& live, LivePage::Done done) { live.verify(std::move(done)); };
    actions.locate = [&dialogs](LiveIntegration& live, LivePage::Done done) {
        // Live runs here under Wine: the panel picks its Windows executable inside a prefix.
        FilePanelRequest request;
        // The panel opens in the folder the integration proposes for the executable.
        request.directory = live.locateFolder();
        request.nameFilters = {QStringLiteral("Ableton Live (Ableton Live*.exe)")};
        const auto path = dialogs.choosePathToOpen(request);
        // A cancelled panel or an empty path calls nothing: the callback is dropped unused and the
        // page gets no answer.
        if (path && !path->isEmpty()) live.locate(*path, std::move(done));
    };
    actions.openInWine = [&dialogs](LiveIntegration& live, const QString& executable) {
        // The returned bool is false only for notInPrefix; every other outcome returns true,
        // including the two that show an alert.
        const WineLauncher::Result result = live.openInWine(executable);
        switch (result.outcome) {
            case WineLauncher::Outcome::notInPrefix:
                return false;
            case WineLauncher::Outcome::started:
                break;
            case WineLauncher::Outcome::wineMissing:
                // Missing Wine and a failed start are told to the user here; the result still
                // counts as handled.
                dialogs.alert(QStringLiteral("Wine is not installed"),
                              QStringLiteral("Live for Windows runs with Wine. Install Wine (the Debian package "
                                             "\"wine\"), then choose Open Live again."));
                break;
            case WineLauncher::Outcome::failed:
                dialogs.alert(QStringLiteral("Live could not be started"),
                              QStringLiteral("Wine did not start: %1").arg(result.error));
                break;
        }
        return true;
    };
    actions.chooseLibrary = [&dialogs](LiveIntegration& live, LivePage::Done done) {
        FilePanelRequest request;
        // fromUtf8 keeps the typographic apostrophe in the title intact.
        request.title = QString::fromUtf8("Choose Live’s User Library");
        // The panel picks a directory, not a file.
        request.chooseDirectory = true;
        const auto path = dialogs.choosePathToOpen(request);
        if (path && !path->isEmpty()) live.chooseLibrary(*path, std::move(done));
    };
    actions.useDetectedLibrary = [](LiveIntegration& live, LivePage::Done done) {
        // Passing no path asks the integration to use the library it detected.
        live.chooseLibrary(std::nullopt, std::move(done));
    };
}

OverviewPage* overviewPage(BridgeStore& store, const PageServices& services, QWidget* parent) {
    // Each builder creates the page under the given parent, which owns it as a Qt child, and hands
    // it to follow with its state function.
    return follow(new OverviewPage(overviewActions(store, services), parent), store, overviewState);
}

ConnectionsPage* connectionsPage(BridgeStore& store, const PageServices& services, QWidget* parent) {
    return follow(new ConnectionsPage(connectionsActions(store, services), parent), store, connectionsState);
}

LivePage* livePage(BridgeStore& store, const PageServices& services, QWidget* parent) {
    return follow(new LivePage(liveActions(store, services), parent), store, liveState);
}

DevicesPage* devicesPage(BridgeStore& store, const PageServices& services, QWidget* parent) {
    return follow(new DevicesPage(devicesActions(store, services), parent), store, devicesState);
}

DeviceSettingsPage* deviceSettingsPage(BridgeStore& store, const PageServices& services, QWidget* parent) {
    return follow(new DeviceSettingsPage(deviceSettingsActions(store, services), parent), store, deviceSettingsState);
}

MidiMonitorPage* midiMonitorPage(BridgeStore& store, const PageServices& services, QWidget* parent) {
    return follow(new MidiMonitorPage(monitorActions(store, services), parent), store, monitorState);
}

RoutesPage* routesPage(BridgeStore& store, const PageServices& services, QWidget* parent) {
    return follow(new RoutesPage(routesActions(store, services), parent), store, routesState);
}

DiagnosticsPage* diagnosticsPage(BridgeStore& store, const PageServices& services, QWidget* parent) {
    return follow(new DiagnosticsPage(diagnosticsActions(store, services), parent), store, diagnosticsState);
}

// One page per call: the section picks the builder, all of which share the same store, services
// and parent.
QWidget* makePage(BridgeSection section, BridgeStore& store, const PageServices& services, QWidget* parent) {
    QWidget* page = nullptr;
    switch (section) {
    case BridgeSection::overview: page = overviewPage(store, services, parent); break;
    case BridgeSection::connections: page = connectionsPage(store, services, parent); break;
    case BridgeSection::live: page = livePage(store, services, parent); break;
    case BridgeSection::devices: page = devicesPage(store, services, parent); break;
    case BridgeSection::deviceSettings: page = deviceSettingsPage(store, services, parent); break;
    case BridgeSection::midiMonitor: page = midiMonitorPage(store, services, parent); break;
    case BridgeSection::routes: page = routesPage(store, services, parent); break;
    case BridgeSection::logs: page = diagnosticsPage(store, services, parent); break;
    }
    // The object name is "page_" followed by the section's raw value, decoded from its bytes as
    // UTF-8.
    page->setObjectName(QStringLiteral("page_") +
                        QString::fromUtf8(section.rawValue().data(), section.rawValue().size()));
    return page;
}

}  // namespace norv
