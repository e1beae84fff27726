/*
 * Turns the engine's health report and device list into plain values for the Connections page:
 * tile texts and theme colours, one entry per connected device with its round trips and signal,
 * the Remote Control lane status and the engine's identity lines. It also holds the editor's
 * rules, which compare a draft with the saved configuration in normalised form to decide pending
 * changes, restart, footer status and whether apply is enabled. Every function is static and keeps
 * no state, so callers may use them in any order. Values the engine leaves out fall back to fixed
 * defaults: flags read as off, counts as zero, times as "—".
 */
#include "ui/connections/connections_view_model.h"

#include "model/text_rules.h"
#include "ui/theme/norv_theme.h"

#include <QStringList>

namespace norv {

namespace {

// An unreported flag counts as off, so an engine that omits a field shows that transport or lane
// as disabled.
bool flag(const std::optional<bool>& value) { return value.value_or(false); }

QString text(const std::string& value) { return QString::fromStdString(value); }

// "%.Nf" and a unit: halves round the way printf rounds them (4.25 gives "4.2"), and the point
// stays a point in every locale.
QString formatted(double value, int decimals, const char* unit) {
    return QString::fromStdString(text_rules::fixedDecimal(value, decimals)) + QLatin1String(unit);
}

// A probe's average round trip, shown only for a fresh measurement with at least one sample.
QString probeTime(const std::optional<DeviceLinkQuality>& quality,
                  const DeviceLinkQuality::Probe DeviceLinkQuality::*probe) {
    if (!quality || !quality->fresh) return QStringLiteral("—");
    // The member pointer picks the state or the MIDI probe, so both round trips share the same
    // fallback rules.
    const DeviceLinkQuality::Probe& p = (*quality).*probe;
    // A missing average, a missing sample count or a count below one all show the dash; with an
    // average of 3.14 and three samples the text is "3.1 ms".
    if (!p.avg || !p.n || *p.n < 1) return QStringLiteral("—");
    return formatted(*p.avg, 1, " ms");
}

}  // namespace

std::vector<StatusTileContent> ConnectionsViewModel::transportTiles(const BridgeHealth& health,
                                                                    const QString& bluetoothStatus,
                                                                    int draftPort) {
    const bool wireless = flag(health.wirelessEnabled);
    const bool usb = flag(health.usbTunnelEnabled);
    const bool adb = flag(health.androidAdbTunnelEnabled);
    // The engine's reported port wins; without one the tile shows the draft's port, so a draft
    // port of 8123 reads "TCP 8123" until the engine reports its own.
    const qint64 port = health.publicPort ? *health.publicPort : draftPort;
    // Tiles always come in this order. Bluetooth's value is the passed status as it stands, and
    // only the exact text "DISCOVERABLE" tints it violet.
    return {
        {QStringLiteral("Wi-Fi"),
         wireless ? QStringLiteral("LISTENING") : QStringLiteral("DISABLED"),
         wireless ? QStringLiteral("TCP ") + QString::number(port)
                  : QStringLiteral("USB remains local"),
         QStringLiteral("wifi"), wireless ? NorvTheme::teal() : NorvTheme::secondary()},
        {QStringLiteral("Bluetooth"), bluetoothStatus, QStringLiteral("Direct · iPad / Android"),
         QStringLiteral("antenna.radiowaves.left.and.right"),
         bluetoothStatus == QStringLiteral("DISCOVERABLE") ? NorvTheme::violet()
                                                           : NorvTheme::secondary()},
        {QStringLiteral("iPad / iPhone USB"),
         usb ? QStringLiteral("ENABLED") : QStringLiteral("OFF"),
         QStringLiteral("Native USB tunnel"), QStringLiteral("cable.connector"),
         usb ? NorvTheme::yellow() : NorvTheme::secondary()},
        {QStringLiteral("Android USB"), adb ? QStringLiteral("ENABLED") : QStringLiteral("OFF"),
         QStringLiteral("ADB tunnel"), QStringLiteral("cable.connector.horizontal"),
         adb ? NorvTheme::yellow() : NorvTheme::secondary()},
    };
}

std::vector<DeviceLinkContent> ConnectionsViewModel::deviceLinks(const AdminSnapshot& snapshot) {
    std::vector<DeviceLinkContent> result;
    // Disconnected devices are skipped and the snapshot's order is kept.
    for (const BridgeDevice& device : snapshot.devices)
        if (device.connected) result.push_back(deviceLink(device));
    return result;
}

DeviceLinkContent ConnectionsViewModel::deviceLink(const BridgeDevice& device) {
    const std::optional<DeviceLinkQuality>& quality = device.linkQuality;
    // With no quality report the line still reads a 10 second window.
    const qint64 window = quality ? quality->window : 10;
    // The warning tint needs a quality report: a stale one, a pending sync of at least 3000 ms or
    // at least one state miss. A fresh report with 2999 ms pending and no misses stays secondary;
    // 3000 ms turns it yellow.
    const bool warn = quality && (!quality->fresh || quality->syncPendingMs >= 3000.0 ||
                                  (quality->state.miss && *quality->state.miss >= 1));
    std::optional<QString> signal;
    // Only a device whose transport is exactly "bluetooth" gets a signal line; the others leave it
    // empty. A fresh RSSI of -61.4 gives "SIGNAL -61 dBm", a stale one "SIGNAL —".
    if (device.activeTransport == "bluetooth") {
        const QString dbm = quality && quality->fresh && quality->rssi
                                ? formatted(*quality->rssi, 0, " dBm")
                                : QStringLiteral("—");
        signal = QStringLiteral("SIGNAL ") + dbm;
    }
    // Aggregate initialisation, so these values must follow the field order declared in
    // DeviceLinkContent.
    return DeviceLinkContent{
        text(device.deviceId),
        text(device.platformSymbol()),
        tint(device),
        text(device.label),
        connectionDetail(device),
        QStringLiteral("STATE RTT ") + probeTime(quality, &DeviceLinkQuality::state) +
            QStringLiteral(" · MIDI RTT ") + probeTime(quality, &DeviceLinkQuality::midi) +
            QStringLiteral(" · ") + QString::number(window) + QStringLiteral(" S"),
        warn ? NorvTheme::yellow() : NorvTheme::secondary(),
        signal,
        text(device.transportLabel()),
        modeLabel(device),
    };
}

QString ConnectionsViewModel::modeLabel(const BridgeDevice& device) {
    // The current mode wins over the last one, then "unknown". Lowercasing lets "AUTO_USB" match
    // "auto_usb".
    const std::string mode = text_rules::lowercased(
        device.connectionMode.value_or(device.lastConnectionMode.value_or("unknown")));
    if (mode == "auto_usb") return QStringLiteral("AUTO");
    if (mode == "auto_lan") return QStringLiteral("WI-FI AUTO");
    if (mode == "manual") return QStringLiteral("WI-FI MANUAL");
    if (mode == "usb") return QStringLiteral("USB ONLY");
    if (mode == "bluetooth") return QStringLiteral("DIRECT");
    return QStringLiteral("MODE UNKNOWN");
}

QString ConnectionsViewModel::connectionDetail(const BridgeDevice& device) {
    // The checks run in order: Bluetooth first, then any transport label containing "USB", then
    // addresses. With one session the USB text reads "1 session"; zero or two read "0 sessions" or
    // "2 sessions".
    if (device.activeTransport == "bluetooth") return QStringLiteral("Direct Bluetooth");
    if (device.transportLabel().find("USB") != std::string::npos) {
        return QStringLiteral("Dedicated USB tunnel · ") + QString::number(device.sessionCount) +
               (device.sessionCount == 1 ? QStringLiteral(" session")
                                         : QStringLiteral(" sessions"));
    }
    // An absent list and an empty one give the same text.
    if (!device.activeAddresses || device.activeAddresses->empty())
        return QStringLiteral("No active address");
    QStringList addresses;
    for (const std::string& address : *device.activeAddresses) addresses.append(text(address));
    return addresses.join(QStringLiteral(" · "));
}

QColor ConnectionsViewModel::tint(const BridgeDevice& device) {
    // A device with no transport becomes an empty string and takes the secondary colour.
    const std::string transport = text_rules::lowercased(device.activeTransport.value_or(""));
    if (transport == "usb") return NorvTheme::yellow();
    if (transport == "wifi") return NorvTheme::teal();
    if (transport == "bluetooth") return NorvTheme::violet();
    return NorvTheme::secondary();
}

RemoteControlContent ConnectionsViewModel::remoteControl(const BridgeHealth& health) {
    const bool linked = health.liveLinked();
    RemoteControlContent content;
    // Missing counts read as zero, e.g. "Norv Session Remote Control · 12 sent / 10 Live / 2
    // fallback".
    content.detail =
        (health.remoteControlMidiSource ? text(*health.remoteControlMidiSource)
                                        : QStringLiteral("Norv Session Remote Control")) +
        QStringLiteral(" · ") + QString::number(health.fastControlMidiSentCount.value_or(0)) +
        QStringLiteral(" sent / ") +
        QString::number(health.fastControlMidiReceivedCount.value_or(0)) +
        QStringLiteral(" Live / ") +
        QString::number(health.fastControlMidiFallbackCount.value_or(0)) +
        QStringLiteral(" fallback");
    content.liveText = linked ? QStringLiteral("LIVE LINKED") : QStringLiteral("WAITING FOR LIVE");
    content.liveColor = linked ? NorvTheme::teal() : NorvTheme::secondary();
    // An active lane outranks one that is merely available.
    if (flag(health.fastControlMidiActive)) {
        content.eventStatus = QStringLiteral("EVENT LANE ACTIVE");
        content.eventColor = NorvTheme::teal();
    } else if (flag(health.remoteControlMidiAvailable)) {
        content.eventStatus = QStringLiteral("EVENT LANE READY");
        content.eventColor = NorvTheme::yellow();
    } else {
        content.eventStatus = QStringLiteral("EVENT LANE OFF");
        content.eventColor = NorvTheme::secondary();
    }
    return content;
}

bool ConnectionsViewModel::hasPendingChanges(const BridgeLaunchConfiguration& draft,
                                             const BridgeLaunchConfiguration& saved) {
    // Both sides are normalised before comparing, so drafts that differ only in ways normalisation
    // evens out count as unchanged.
    return draft.normalized() != saved.normalized();
}

bool ConnectionsViewModel::needsRestart(const BridgeLaunchConfiguration& draft,
                                        const BridgeLaunchConfiguration& saved) {
    BridgeLaunchConfiguration comparable = saved.normalized();
    // Giving the saved side the draft's Bluetooth setting keeps that field from counting as a
    // difference here.
    comparable.bluetoothEnabled = draft.bluetoothEnabled;
    return draft.normalized() != comparable;
}

EditorStatus ConnectionsViewModel::status(const BridgeLaunchConfiguration& draft,
                                          const BridgeLaunchConfiguration& saved,
                                          bool engineRunning, bool inSettingsFile) {
    // Pending changes outrank a failed save, and a failed save outranks the applied or saved
    // state.
    if (hasPendingChanges(draft, saved)) {
        return {needsRestart(draft, saved) ? QStringLiteral("Restart required")
                                           : QStringLiteral("Changes pending"),
                QStringLiteral("arrow.clockwise"), NorvTheme::yellow()};
    }
    if (!inSettingsFile)
        return {QStringLiteral("Configuration not saved"), QStringLiteral("exclamationmark.triangle"), NorvTheme::red()};
    return {engineRunning ? QStringLiteral("Configuration applied")
                          : QStringLiteral("Saved configuration"),
            QStringLiteral("checkmark.circle"), NorvTheme::teal()};
}

bool ConnectionsViewModel::applyEnabled(const BridgeLaunchConfiguration& draft,
                                        const BridgeLaunchConfiguration& saved,
                                        bool externalEngine, bool inSettingsFile) {
    // When the engine is external, apply stays disabled even with changes or a failed save.
    return (hasPendingChanges(draft, saved) || !inSettingsFile) && !externalEngine;
}

BridgeLaunchConfiguration ConnectionsViewModel::resetConfiguration() {
    return BridgeLaunchConfiguration{};
}

BridgeLaunchConfiguration ConnectionsViewModel::withWireless(BridgeLaunchConfiguration draft,
                                                             bool enabled) {
    draft.wirelessEnabled = enabled;
    // Switching Wi-Fi off with Bonjour on leaves both off; switching it back on does not restore
    // Bonjour.
    if (!enabled) draft.bonjourEnabled = false;
    return draft;
}

QString ConnectionsViewModel::portText(int port) { return QString::number(port); }

std::optional<int> ConnectionsViewModel::parsePort(const QString& text, const QLocale& locale) {
    // The C locale is tried first, so ASCII digits parse under any user locale; the user's locale
    // follows for native digits. Group separators are rejected in both, so "8,000" fails. The text
    // is trimmed, and no range check is made here: any integer, negative included, is returned.
    for (QLocale plain : {QLocale::c(), locale}) {
        plain.setNumberOptions(QLocale::RejectGroupSeparator);
        bool ok = false;
        const int value = plain.toInt(text.trimmed(), &ok);
        if (ok) return value;
    }
    return std::nullopt;
}

QString ConnectionsViewModel::liveSubtitle(const BridgeHealth& health) {
    return health.liveLinked() ? QStringLiteral("LIVE CONNECTED") : QStringLiteral("LIVE OFFLINE");
}

std::optional<BridgeIdentityLines> ConnectionsViewModel::identity(const AdminSnapshot& snapshot) {
    // Without a device access snapshot there are no identity lines at all.
    if (!snapshot.deviceAccess) return std::nullopt;
    const DeviceAccessSnapshot& access = *snapshot.deviceAccess;
    QStringList parts;
    // Only present, non-empty parts are joined; a platform and model with an empty reference give
    // "platform · model".
    for (const auto* value : {&access.bridgePlatform, &access.bridgeModel, &access.bridgeReference})
        if (*value && !(*value)->empty()) parts.append(QString::fromStdString(**value));
    return BridgeIdentityLines{access.bridgeName ? QString::fromStdString(*access.bridgeName)
                                                 : QStringLiteral("Norv Bridge"),
                               parts.join(QStringLiteral(" · "))};
}

}  // namespace norv
