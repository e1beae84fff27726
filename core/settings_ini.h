#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QVariantMap>

namespace norv::settings_ini {

// Qt 6.4's INI settings format, read and written in memory exactly as QSettings reads and writes
// its files: no file, no scratch folder, no temporary space. (QSettings works only on files, and
// answers a later read of a file from what it kept in memory while the file's size and time
// match.) tests/core/settings_ini_test.cpp holds both directions to the installed QSettings.

// Every key QSettings reads from `bytes`, with its value, whatever it warns about: QSettings
// reads past a line it cannot make out (a "# note", a byte-order mark, a line without '=') and
// reports FormatError, with every other key read. So any bytes decode.
QVariantMap decode(QByteArrayView bytes);

// The bytes QSettings writes for `values`: sections by the first part of each key, sections and
// keys in order, strings and lists quoted and escaped, other types as Qt's @-forms.
QByteArray encode(const QVariantMap& values);

}  // namespace norv::settings_ini
