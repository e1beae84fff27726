#include "core/settings_ini.h"

#include <QDataStream>
#include <QIODevice>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringEncoder>
#include <QStringList>

// Writing: the bytes QSettings writes for a set of values.
namespace norv::settings_ini {
namespace {

bool isHexDigit(char16_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A key or section name as Qt writes it: '/' as '\', characters other than letters, digits,
// '_', '-' and '.' as "%XX" or "%UXXXX".
void writeKey(QStringView key, QByteArray& out) {
    static const char hex[] = "0123456789ABCDEF";
    for (const QChar qc : key) {
        const char16_t c = qc.unicode();
        if (c == '/') {
            out += '\\';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '-' || c == '.') {
            out += char(c);
        } else if (c <= 0xFF) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
        }
    }
}

// ---- writing values ----

QString valueText(const QVariant& value) {
    switch (value.metaType().id()) {
        case QMetaType::UnknownType:
            return QStringLiteral("@Invalid()");
        case QMetaType::QByteArray:
            return QLatin1String("@ByteArray(") + QLatin1String(value.toByteArray()) + u')';
        case QMetaType::QKeySequence:
        case QMetaType::QString:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Bool:
        case QMetaType::Float:
        case QMetaType::Double: {
            QString text = value.toString();
            if (text.contains(QChar::Null)) return QLatin1String("@String(") + text + u')';
            if (text.startsWith(u'@')) text.prepend(u'@');
            return text;
        }
        case QMetaType::QRect: {
            const QRect r = value.toRect();
            return QString::asprintf("@Rect(%d %d %d %d)", r.x(), r.y(), r.width(), r.height());
        }
        case QMetaType::QSize: {
            const QSize s = value.toSize();
            return QString::asprintf("@Size(%d %d)", s.width(), s.height());
        }
        case QMetaType::QPoint: {
            const QPoint p = value.toPoint();
            return QString::asprintf("@Point(%d %d)", p.x(), p.y());
        }
        default: {
            const bool dateTime = value.metaType().id() == QMetaType::QDateTime;
            QByteArray bytes;
            {
                QDataStream stream(&bytes, QIODevice::WriteOnly);
                stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
                stream << value;
            }
            return QLatin1String(dateTime ? "@DateTime(" : "@Variant(") + QLatin1String(bytes) +
                   u')';
        }
    }
}

// A value's text as written: C escapes for control characters (and "\x" for the bytes of an
// @-form's binary payload), UTF-8 for the rest, quoted when it holds ';', ',' or '=' or starts or
// ends with a blank. A hex digit right after a "\0" or "\x" escape is escaped too.
void writeText(const QString& text, QByteArray& out) {
    const qsizetype start = out.size();
    const bool binary = text.startsWith(QLatin1String("@ByteArray(")) ||
                        text.startsWith(QLatin1String("@Variant(")) ||
                        text.startsWith(QLatin1String("@DateTime("));
    QStringEncoder utf8(QStringEncoder::Utf8);
    bool quote = false;
    bool afterNumericEscape = false;
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c == ';' || c == ',' || c == '=') quote = true;
        if (afterNumericEscape && isHexDigit(c)) {
            out += "\\x" + QByteArray::number(c, 16);
            continue;
        }
        afterNumericEscape = false;
        switch (c) {
            case 0:
                out += "\\0";
                afterNumericEscape = true;
                break;
            case '\a':
                out += "\\a";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\v':
                out += "\\v";
                break;
            case '"':
            case '\\':
                out += '\\';
                out += char(c);
                break;
            default:
                if (c <= 0x1F || (c >= 0x7F && binary)) {
                    out += "\\x" + QByteArray::number(c, 16);
                    afterNumericEscape = true;
                } else if (binary) {
                    out += char(c);
                } else {
                    out += QByteArray(utf8(QStringView(&qc, 1)));
                }
        }
    }
    if (quote || (start < out.size() && (out[start] == ' ' || out.back() == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

void writeValue(const QVariant& value, QByteArray& out) {
    const int type = value.metaType().id();
    // A list of one item other than a string list is written whole, as an @Variant.
    if (type == QMetaType::QStringList ||
        (type == QMetaType::QVariantList && value.toList().size() != 1)) {
        const QVariantList items = value.toList();
        if (items.isEmpty()) out += "@Invalid()";  // an empty list reads back as no value
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (i > 0) out += ", ";
            writeText(valueText(items[i]), out);
        }
        return;
    }
    writeText(valueText(value), out);
}

}  // namespace

QByteArray encode(const QVariantMap& values) {
    // Sections by the part of each key before its first '/', in order, each key in order.
    QMap<QString, QMap<QString, QVariant>> sections;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const qsizetype slash = it.key().indexOf(u'/');
        if (slash < 0)
            sections[QString()].insert(it.key(), it.value());
        else
            sections[it.key().left(slash)].insert(it.key().sliced(slash + 1), it.value());
    }
    QByteArray out;
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        if (section != sections.cbegin()) out += '\n';
        QByteArray name;
        writeKey(section.key(), name);
        if (name.isEmpty())
            out += "[General]";
        else if (name.compare("general", Qt::CaseInsensitive) == 0)
            out += "[%General]";  // as Qt writes it, whatever the case
        else
            out += '[' + name + ']';
        out += '\n';
        for (auto it = section->cbegin(); it != section->cend(); ++it) {
            writeKey(it.key(), out);
            out += '=';
            writeValue(it.value(), out);
            out += '\n';
        }
    }
    return out;
}

}  // namespace norv::settings_ini
