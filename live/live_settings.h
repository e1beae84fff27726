#pragma once

#include <QAnyStringView>
#include <QString>

#include <memory>
#include <optional>

namespace norv {

class UserDefaults;

// The Live integration's persisted choices, as strings under "bridge.live." keys.
// Keys that hold a path are escaped so the settings store does not split them into groups.
// Each setter says why the choice could not be saved (it then holds for this run only).
class LiveSettings {
public:
    // Uses `settings` when given (not owned), otherwise the application's own settings file
    // (organisation "Norv", application "Norv Bridge").
    explicit LiveSettings(UserDefaults* settings = nullptr);
    ~LiveSettings();
    LiveSettings(const LiveSettings&) = delete;
    LiveSettings& operator=(const LiveSettings&) = delete;

    std::optional<QString> selected() const;
    std::optional<QString> setSelected(const QString& id);

    std::optional<QString> custom() const;
    std::optional<QString> setCustom(const QString& bundlePath);

    // The User Library the user chose for one installation; absent means the detected one.
    std::optional<QString> library(const QString& installationId) const;
    std::optional<QString> setLibrary(const QString& installationId, const std::optional<QString>& path);

    // "bridge.live.library." followed by the installation id, with "%", "/" and "\" percent-encoded.
    static QString libraryKey(const QString& installationId);

    // The settings file the choices live in.
    UserDefaults& defaults() const { return *settings_; }

private:
    std::optional<QString> string(QAnyStringView key) const;

    std::unique_ptr<UserDefaults> owned_;
    UserDefaults* settings_;
};

}  // namespace norv
