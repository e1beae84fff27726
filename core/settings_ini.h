#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <variant>

namespace norv::settings_ini {

// Qt's INI settings format, as QSettings reads and writes it, to and from bytes in memory.
// QSettings works only on files, and keeps each file it has read or written in memory by name,
// answering a later read from there while the file's size and modification time match. Here
// every conversion goes through a private scratch folder of its own, under names no reader in
// this process has seen, so what comes back is what the bytes hold. A failure is said as text.

// Every key the bytes hold, with its value.
std::variant<QVariantMap, QString> decode(const QByteArray& bytes);

struct Encoded {
    QByteArray bytes;
    QVariantMap values;  // what the bytes read back as (an empty list reads back as no value)
};
std::variant<Encoded, QString> encode(const QVariantMap& values);

}  // namespace norv::settings_ini
