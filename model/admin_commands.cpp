/*
 * Builds the AdminCommand values for admin requests: each has an engine path, a JSON array of
 * arguments and a status label, and nothing here sends them. An empty label marks a frame that
 * goes without confirmation. The two builders returning optional give nothing when there is
 * nothing valid to send: a required fingerprint is missing, or no captured device is still
 * offered.
 */
#include "model/admin_commands.h"

#include <algorithm>

namespace norv::AdminCommands {

using nlohmann::json;

AdminCommand configureMidiMonitor(bool enabled, int refreshHz) {
    // The arguments are one element, an object such as [{"enabled": true, "refresh_hz": 30}].
    return {"/admin/midi-monitor/configure", json::array({{{"enabled", enabled}, {"refresh_hz", refreshHz}}}), {}};
}

AdminCommand clearMidiMonitor() { return {"/admin/midi-monitor/clear", json::array(), {}}; }

AdminCommand assignTrack(const std::string& deviceId, const std::optional<LiveTrack>& track) {
    // There are always four arguments: no track gives [deviceId, null, "", null], and a track
    // without an index gives null last.
    json args = json::array();
    args.push_back(deviceId);
    args.push_back(track ? json(track->liveId) : json(nullptr));
    args.push_back(track ? track->name : std::string());
    args.push_back(track && track->index ? json(*track->index) : json(nullptr));
    return {"/admin/device/track/assign", std::move(args), "Assignment saved"};
}

AdminCommand routingPolicy(const DeviceRoutingPolicy& policy) {
    // A single argument, whatever adminPayload builds from the policy.
    return {"/admin/device/routing/policy", json::array({policy.adminPayload()}), "Routing policy saved"};
}

AdminCommand clearTrackAssignments() {
    return {"/admin/device/track/clear_all", json::array(), "Assignments cleared"};
}

AdminCommand configureDiagnostics(bool detailed) {
    return {"/admin/diagnostics/configure", json::array({detailed}),
            detailed ? "Detailed capture started" : "Detailed capture stopped"};
}

std::optional<AdminCommand> deviceAccess(const std::string& deviceId, DeviceAccessAction action,
                                         const std::optional<std::string>& fingerprint, bool certificatesRequired) {
    // The action goes as its raw text after the device id.
    json args = json::array({deviceId, std::string(action.rawValue())});
    // Only allowing while certificates are required adds a third argument; then a missing or empty
    // fingerprint means no command at all.
    if (action == DeviceAccessAction::allow && certificatesRequired) {
        if (!fingerprint || fingerprint->empty()) return std::nullopt;
        args.push_back(*fingerprint);
    }
    std::string label;
    // The label depends only on the action, not on whether a fingerprint was added.
    switch (action) {
    case DeviceAccessAction::allow: label = "Device allowed"; break;
    case DeviceAccessAction::pair: label = "Pairing allowed"; break;
    case DeviceAccessAction::disconnect: label = "Device disconnected"; break;
    case DeviceAccessAction::forget: label = "Access revoked"; break;
    }
    return AdminCommand{"/admin/device/access", std::move(args), std::move(label)};
}

AdminCommand archiveDevice(const std::string& deviceId, bool archived) {
    return {"/admin/device/archive", json::array({deviceId, archived}),
            archived ? "Device archived" : "Device restored"};
}

AdminCommand renameDevice(const std::string& deviceId, const std::string& name) {
    return {"/admin/device/rename", json::array({deviceId, name}), "Rename requested"};
}

std::optional<AdminCommand> cleanDevices(const std::vector<std::string>& captured,
                                         const std::vector<std::string>& offered) {
    // Keeps captured order, and keeps an id only while offered still lists it.
    json ids = json::array();
    for (const std::string& id : captured)
        if (std::find(offered.begin(), offered.end(), id) != offered.end()) ids.push_back(id);
    if (ids.empty()) return std::nullopt;
    // Example: 3 captured and 2 still offered give "2 device records cleaned · 1 kept, changed
    // meanwhile"; when every captured id is offered, the plain label stays.
    const std::size_t kept = captured.size() - ids.size();
    std::string label = "Device records cleaned";
    if (kept > 0)
        label = std::to_string(ids.size()) + (ids.size() == 1 ? " device record" : " device records") +
                " cleaned · " + std::to_string(kept) + " kept, changed meanwhile";
    // ids is wrapped once more, so the engine receives a single argument that is the whole list.
    return AdminCommand{"/admin/devices/clean", json::array({std::move(ids)}), std::move(label)};
}

std::string nothingCleaned() { return "No device records cleaned: the devices changed meanwhile"; }

AdminCommand resetPairing() { return {"/admin/pairing/reset", json::array(), "Pairing reset"}; }

AdminCommand pushDeviceSettings(const std::string& scope) {
    return {"/admin/ui_preferences/push", json::array({scope}), "Settings transfer requested"};
}

AdminCommand reconnectMidi() { return {"/admin/midi/reconnect", json::array(), "MIDI reconnection requested"}; }

}  // namespace norv::AdminCommands
