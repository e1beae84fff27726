#include "core/settings_ini.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

namespace norv::settings_ini {
namespace {

QString scratchFailure(const QTemporaryDir& scratch) {
    return QStringLiteral("No scratch folder for the settings: %1").arg(scratch.errorString());
}

std::variant<QVariantMap, QString> readFile(const QString& path) {
    QSettings reader(path, QSettings::IniFormat);
    QVariantMap values;
    const QStringList keys = reader.allKeys();
    for (const QString& key : keys) values.insert(key, reader.value(key));
    if (reader.status() != QSettings::NoError)
        return QStringLiteral("The settings file is not in a format Qt reads");
    return values;
}

}  // namespace

std::variant<QVariantMap, QString> decode(const QByteArray& bytes) {
    const QTemporaryDir scratch;
    if (!scratch.isValid()) return scratchFailure(scratch);
    const QString path = scratch.filePath(QStringLiteral("read.conf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
        return QStringLiteral("The settings could not be read: %1").arg(file.errorString());
    file.close();
    return readFile(path);
}

std::variant<Encoded, QString> encode(const QVariantMap& values) {
    const QTemporaryDir scratch;
    if (!scratch.isValid()) return scratchFailure(scratch);
    const QString written = scratch.filePath(QStringLiteral("written.conf"));
    {
        QSettings out(written, QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            out.setValue(it.key(), it.value());
        out.sync();
        if (out.status() != QSettings::NoError)
            return QStringLiteral("The settings could not be encoded");
    }
    QFile file(written);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("The settings could not be encoded: %1").arg(file.errorString());
    Encoded encoded{file.readAll(), {}};
    auto readBack = decode(encoded.bytes);
    if (QString* failure = std::get_if<QString>(&readBack)) return *failure;
    encoded.values = std::get<QVariantMap>(std::move(readBack));
    return encoded;
}

}  // namespace norv::settings_ini
