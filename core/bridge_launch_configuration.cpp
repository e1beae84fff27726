/*
 * Loads and saves the engine's connection settings through UserDefaults. Each key that is read
 * falls back to its own default only when it is absent. Both load and save apply the same two
 * rules: Bonjour is on only with Wi-Fi, and device approval is always on.
 */
#include "core/bridge_launch_configuration.h"

#include "core/user_defaults.h"
#include "model/settings_keys.h"

namespace norv {
namespace {

namespace keys = settings_keys;

// The stored value is used only when the key is present, so a stored false is kept; the default
// `absent` applies only to a missing key.
bool readBool(const UserDefaults& settings, const char* key, bool absent) {
    return settings.contains(key) ? settings.value(key).toBool() : absent;
}

}  // namespace

BridgeLaunchConfiguration BridgeLaunchConfiguration::load(const UserDefaults& defaults) {
    BridgeLaunchConfiguration value;
    value.wirelessEnabled = readBool(defaults, keys::wirelessEnabled, true);
    value.bonjourEnabled = readBool(defaults, keys::bonjourEnabled, true);
    value.iosUSBEnabled = readBool(defaults, keys::iosUSBEnabled, true);
    value.androidUSBEnabled = readBool(defaults, keys::androidUSBEnabled, true);
    // The port gets no range check here: whatever toInt gives for a stored value passes through,
    // and 9311 is used only when the key is absent.
    value.publicPort = defaults.contains(keys::publicPort) ? defaults.value(keys::publicPort).toInt() : 9311;
    value.bluetoothEnabled = readBool(defaults, keys::bluetoothEnabled, false);
    // requireDeviceApproval is never read from the store; normalized() forces it to true and
    // clears Bonjour when Wi-Fi is off. For example, wireless false and bonjour true loads as
    // bonjour false.
    return value.normalized();
}

BridgeLaunchConfiguration BridgeLaunchConfiguration::loadStandard() {
    return load(UserDefaults(UserDefaults::standardFileName()));
}

std::optional<QString> BridgeLaunchConfiguration::save(UserDefaults& defaults) const {
    // The invariants are written into the keys directly, so the stored Bonjour and approval values
    // hold even if this value was never normalized. The write's result is returned unchanged.
    return defaults.write({{keys::wirelessEnabled, wirelessEnabled},
                           {keys::bonjourEnabled, wirelessEnabled && bonjourEnabled},
                           {keys::iosUSBEnabled, iosUSBEnabled},
                           {keys::androidUSBEnabled, androidUSBEnabled},
                           {keys::publicPort, publicPort},
                           {keys::bluetoothEnabled, bluetoothEnabled},
                           {keys::requireDeviceApproval, true}});
}

BridgeLaunchConfiguration BridgeLaunchConfiguration::normalized() const {
    BridgeLaunchConfiguration value = *this;
    value.bonjourEnabled = wirelessEnabled && bonjourEnabled;
    value.requireDeviceApproval = true;
    return value;
}

}  // namespace norv
