#pragma once

#include <QString>

#include <optional>

namespace norv {

class UserDefaults;

// The user's connection settings for the engine, stored under "bridge.connections." keys.
// Every loaded or saved value holds two invariants: Bonjour only with Wi-Fi, and device
// approval always on. The public port is checked by the store, not here.
struct BridgeLaunchConfiguration {
    bool wirelessEnabled = true;
    bool bonjourEnabled = true;
    bool iosUSBEnabled = true;
    bool androidUSBEnabled = true;
    int publicPort = 9311;
    bool bluetoothEnabled = false;
    bool requireDeviceApproval = true;

    // Reads the seven keys; an absent key takes its default, a stored false or 0 reads back as
    // stored. Never fails.
    static BridgeLaunchConfiguration load(const UserDefaults& defaults);
    // Loads from the application's own settings file (organisation "Norv", application "Norv Bridge").
    static BridgeLaunchConfiguration loadStandard();
    // Writes all seven keys, normalised, in one write; empty when they are kept, else why not.
    std::optional<QString> save(UserDefaults& defaults) const;

    // The value with the invariants applied.
    BridgeLaunchConfiguration normalized() const;

    bool operator==(const BridgeLaunchConfiguration&) const = default;
};

}  // namespace norv
