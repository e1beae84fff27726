/*
 * Reads and writes the Live integration's choices in a UserDefaults, either the one handed in or
 * one it creates and owns for the standard file name. Every getter goes through string(), and
 * every setter returns what UserDefaults gives back from setValue or remove.
 */
#include "live/live_settings.h"

#include "core/user_defaults.h"
#include "model/settings_keys.h"

namespace norv {

namespace keys = settings_keys;

// owned_ is declared before settings_, so it is built first and settings_ can point at it when no
// store is given.
LiveSettings::LiveSettings(UserDefaults* settings)
    : owned_(settings ? nullptr : std::make_unique<UserDefaults>(UserDefaults::standardFileName())),
      settings_(settings ? settings : owned_.get()) {}

LiveSettings::~LiveSettings() = default;

std::optional<QString> LiveSettings::string(QAnyStringView key) const {
    const QVariant value = settings_->value(key);
    // Only strings count; another type stored under the key is treated as absent.
    if (!value.isValid() || value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<QString> LiveSettings::selected() const {
    return string(keys::liveSelected);
}

std::optional<QString> LiveSettings::setSelected(const QString& id) {
    return settings_->setValue(keys::liveSelected, id);
}

std::optional<QString> LiveSettings::custom() const {
    return string(keys::liveCustom);
}

std::optional<QString> LiveSettings::setCustom(const QString& bundlePath) {
    return settings_->setValue(keys::liveCustom, bundlePath);
}

std::optional<QString> LiveSettings::library(const QString& installationId) const {
    return string(libraryKey(installationId));
}

std::optional<QString> LiveSettings::setLibrary(const QString& installationId,
                                                const std::optional<QString>& path) {
    // An absent path removes the key, so library() answers nothing afterwards.
    if (path) return settings_->setValue(libraryKey(installationId), *path);
    return settings_->remove(libraryKey(installationId));
}

// Escaping "%" keeps the encoding unambiguous: the id "a/b%2F" becomes "a%2Fb%252F", which no
// other id produces.
QString LiveSettings::libraryKey(const QString& installationId) {
    QString escaped;
    escaped.reserve(installationId.size());
    for (QChar c : installationId) {
        if (c == QLatin1Char('%'))
            escaped += QLatin1String("%25");
        else if (c == QLatin1Char('/'))
            escaped += QLatin1String("%2F");
        else if (c == QLatin1Char('\\'))
            escaped += QLatin1String("%5C");
        else
            escaped += c;
    }
    return QString::fromUtf8(keys::liveLibraryPrefix) + escaped;
}

}  // namespace norv
