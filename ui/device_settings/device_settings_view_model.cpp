/*
 * Derives the Device settings page's rows, push flag and result text from an AdminSnapshot. The
 * view model holds references to the snapshot and to the pending-action set, not copies, so both
 * must outlive it. Each call reads them afresh.
 */
#include "ui/device_settings/device_settings_view_model.h"

#include <QDateTime>
#include <QLocale>
#include <algorithm>

namespace norv {

DeviceSettingsViewModel::DeviceSettingsViewModel(const AdminSnapshot& snapshot, bool canChange,
                                                 const std::set<std::string>& pendingActions)
    : snapshot_(snapshot), canChange_(canChange), pendingActions_(pendingActions) {}

std::vector<SettingsProfileRow> DeviceSettingsViewModel::rows() const {
    std::vector<SettingsProfileRow> result;
    // A snapshot without UI preferences yields an empty list, not an error.
    if (!snapshot_.uiPreferences) return result;
    for (const SharedDeviceSettingsProfile& profile : snapshot_.uiPreferences->profiles) {
        result.push_back({QString::fromStdString(profile.scope), QString::fromStdString(profile.title()),
                          QString::fromStdString(profile.source),
                          QString::number(profile.count) + QStringLiteral(" settings"),
                          timeOfDay(profile.receivedAt)});
    }
    return result;
}

bool DeviceSettingsViewModel::pushAllowed() const {
    // Any pending action blocks a push, whether or not it concerns settings, and so does having no
    // connected device.
    return canChange_ && pendingActions_.empty() &&
           std::any_of(snapshot_.devices.begin(), snapshot_.devices.end(),
                       [](const BridgeDevice& device) { return device.connected; });
}

std::optional<QString> DeviceSettingsViewModel::resultLabel() const {
    if (!snapshot_.uiPreferences) return std::nullopt;
    const std::string label = snapshot_.uiPreferences->result.label();
    // An empty label is treated the same as having no preferences at all.
    if (label.empty()) return std::nullopt;
    return QString::fromStdString(label);
}

QString DeviceSettingsViewModel::timeOfDay(double receivedAt, const QLocale& locale) {
    // receivedAt is in seconds as a double, and the milliseconds are truncated, so 1.5 becomes
    // 1500 ms. The value is read as UTC and only then shifted to local time.
    const QDateTime moment =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(receivedAt * 1000.0), Qt::UTC).toLocalTime();
    // Hours and minutes: the C locale's short style alone also writes the seconds.
    const QString format =
        locale.language() == QLocale::C ? QStringLiteral("HH:mm") : locale.timeFormat(QLocale::ShortFormat);
    return locale.toString(moment.time(), format);
}

}  // namespace norv
