#include "core/settings_ini.h"

#include <QDataStream>
#include <QIODevice>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringDecoder>
#include <QStringList>

// Reading: every key QSettings reads from a file's bytes.
namespace norv::settings_ini {
namespace {

// ---- lines ----

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

// One line of the file as Qt's reader takes it: white space before it skipped; a line that
// starts with ';' skipped whole; a '\' keeps the byte after it (and a line break after it: the
// line goes on); a quoted part runs over '=', ';' and line breaks; outside quotes a ';' ends the
// line (the rest, a comment, is skipped as the next line). `equals` is the first '=' outside
// quotes, in `data`'s positions, or -1.
struct Line {
    qsizetype start = 0;
    qsizetype end = 0;
    qsizetype equals = -1;
};

bool nextLine(QByteArrayView data, qsizetype& position, Line& line) {
    const qsizetype size = data.size();
    qsizetype start = position;
    while (start < size && isBlank(data[start])) ++start;
    qsizetype equals = -1;
    bool quoted = false;
    qsizetype at = start;
    while (at < size) {
        const char c = data[at++];
        if (c == '=') {
            if (!quoted && equals < 0) equals = at - 1;
        } else if (isLineBreak(c)) {
            if (!quoted) {
                --at;
                break;
            }
        } else if (c == '\\') {
            if (at < size) {
                const char escaped = data[at++];
                if (at < size && isLineBreak(escaped) && isLineBreak(data[at]) &&
                    data[at] != escaped)
                    ++at;
            }
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ';') {
            if (at == start + 1) {  // a comment line, and the white space after it
                while (at < size && !isLineBreak(data[at])) ++at;
                while (at < size && isBlank(data[at])) ++at;
                start = at;
            } else if (!quoted) {
                --at;
                break;
            }
        }
    }
    position = at;
    line = {start, at, equals};
    return at > start;
}

// ---- keys ----

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
int octalValue(char c) { return c >= '0' && c <= '7' ? c - '0' : -1; }

// A key or section name as written: UTF-8 in which '\' stands for '/', "%XX" and "%UXXXX" for
// the character with that code; a '%' that starts neither stays.
QString keyText(QByteArrayView written) {
    const QString text = QString::fromUtf8(written);
    QString key;
    key.reserve(text.size());
    for (qsizetype at = 0; at < text.size();) {
        const QChar c = text[at];
        if (c == u'\\') {
            key += u'/';
            ++at;
            continue;
        }
        if (c != u'%' || at + 1 == text.size()) {
            key += c;
            ++at;
            continue;
        }
        const bool wide = text[at + 1] == u'U';
        const qsizetype first = at + (wide ? 2 : 1);
        const qsizetype digits = wide ? 4 : 2;
        bool ok = false;
        const ushort code = first + digits <= text.size()
                                ? QStringView(text).sliced(first, digits).toUShort(&ok, 16)
                                : 0;
        if (!ok) {
            key += u'%';
            ++at;
            continue;
        }
        key += QChar(code);
        at = first + digits;
    }
    return key;
}

// ---- values ----

void chopBlanks(QString& text, qsizetype keep) {
    while (text.size() > keep && (text.back() == u' ' || text.back() == u'\t'))
        text.truncate(text.size() - 1);
}

// The text after a key's '=' as Qt reads it: blanks before it skipped, blanks after it dropped
// unless quoted or escaped, C escapes, quoted parts, the rest UTF-8 (one decoder for the whole
// value, so a character may straddle an escape, and bytes of an unfinished one at the end are
// dropped). Outside quotes a ',' makes it a list; returns whether it is one, in `items`, else its
// text is `single`.
bool readValue(QByteArrayView raw, QString& single, QStringList& items) {
    static constexpr char kEscapes[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                           {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                           {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    QStringDecoder utf8(QStringDecoder::Utf8);
    const qsizetype size = raw.size();
    bool list = false;
    bool inQuotes = false;
    bool quoted = false;  // this item had a quoted part: its blanks stay
    qsizetype at = 0;
    const auto skipBlanks = [&] {
        while (at < size && (raw[at] == ' ' || raw[at] == '\t')) ++at;
    };
    const auto finish = [&] {
        if (list) items.append(single);
        return list;
    };
    skipBlanks();
    qsizetype keep = 0;  // blanks before this position were written on purpose
    while (at < size) {
        const char c = raw[at];
        if (c == '\\') {
            if (++at == size) return finish();
            const char escaped = raw[at++];
            bool mapped = false;
            for (const auto& escape : kEscapes) {
                if (escaped == escape[0]) {
                    single += QLatin1Char(escape[1]);
                    mapped = true;
                    break;
                }
            }
            if (!mapped) {
                const bool hex = escaped == 'x';
                if (hex && at == size) return finish();
                const int base = hex ? 16 : 8;
                const int first = hex ? hexValue(raw[at]) : octalValue(escaped);
                if (first >= 0) {  // "\x" and hex digits, or octal digits: one UTF-16 unit
                    char16_t code = hex ? 0 : char16_t(first);
                    if (hex) {
                        code = char16_t(first);
                        ++at;
                    }
                    int digit = 0;
                    while (at < size &&
                           (digit = hex ? hexValue(raw[at]) : octalValue(raw[at])) >= 0) {
                        code = char16_t(code * base + digit);
                        ++at;
                    }
                    single += QChar(code);
                    if (at == size) return finish();
                } else if (isLineBreak(escaped) && at < size && isLineBreak(raw[at]) &&
                           raw[at] != escaped) {
                    ++at;  // a line break escaped: the value goes on
                }
                // any other escaped character is dropped
            }
            keep = single.size();
        } else if (c == '"') {
            ++at;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                skipBlanks();
                keep = single.size();
            }
        } else if (c == ',' && !inQuotes) {
            if (!quoted) chopBlanks(single, keep);
            if (!list) {
                list = true;
                items.clear();
                single.squeeze();
            }
            items.append(single);
            single.clear();
            quoted = false;
            ++at;
            skipBlanks();
            keep = 0;
        } else {
            qsizetype end = at + 1;
            while (end < size && raw[end] != '\\' && raw[end] != '"' && raw[end] != ',') ++end;
            single += utf8(raw.sliced(at, end - at));
            at = end;
        }
    }
    if (!quoted) chopBlanks(single, keep);
    return finish();
}

// The numbers of "@Rect(1 2 3 4)" from the '(' at `open`, split at each ' ' and taken at each ')'.
QStringList arguments(QStringView text, qsizetype open) {
    QStringList parts;
    QString part;
    for (qsizetype at = open + 1; at < text.size(); ++at) {
        const QChar c = text[at];
        if (c == u')') {
            parts.append(part);
        } else if (c == u' ') {
            parts.append(part);
            part.clear();
        } else {
            part += c;
        }
    }
    return parts;
}

QVariant streamed(QStringView payload, QDataStream::Version version) {
    QByteArray bytes = payload.toLatin1();
    QDataStream stream(&bytes, QIODevice::ReadOnly);
    stream.setVersion(version);
    QVariant value;
    stream >> value;
    return value;
}

// A value's text as its value: the @-forms of other types; "@@" for a text that starts with '@'.
QVariant textValue(const QString& text) {
    if (!text.startsWith(u'@')) return text;
    if (text.endsWith(u')')) {
        const QStringView view(text);
        if (text.startsWith(QLatin1String("@ByteArray(")))
            return view.sliced(11).chopped(1).toLatin1();
        if (text.startsWith(QLatin1String("@String("))) return view.sliced(8).chopped(1).toString();
        if (text.startsWith(QLatin1String("@Variant(")))
            return streamed(view.sliced(9), QDataStream::Qt_4_0);
        if (text.startsWith(QLatin1String("@DateTime(")))
            return streamed(view.sliced(10), QDataStream::Qt_5_6);
        if (text.startsWith(QLatin1String("@Rect("))) {
            const QStringList n = arguments(view, 5);
            if (n.size() == 4) return QRect(n[0].toInt(), n[1].toInt(), n[2].toInt(), n[3].toInt());
        } else if (text.startsWith(QLatin1String("@Size("))) {
            const QStringList n = arguments(view, 5);
            if (n.size() == 2) return QSize(n[0].toInt(), n[1].toInt());
        } else if (text.startsWith(QLatin1String("@Point("))) {
            const QStringList n = arguments(view, 6);
            if (n.size() == 2) return QPoint(n[0].toInt(), n[1].toInt());
        } else if (text == QLatin1String("@Invalid()")) {
            return QVariant();
        }
    }
    if (text.startsWith(QLatin1String("@@"))) return text.sliced(1);
    return text;
}

// A list's items: strings, with "@@" read as "@"; or, once an item holds an @-form, every item
// as a value.
QVariant listValue(const QStringList& items) {
    QStringList strings = items;
    for (QString& item : strings) {
        if (!item.startsWith(u'@')) continue;
        if (item.size() < 2 || item[1] != u'@') {
            QVariantList values;
            values.reserve(items.size());
            for (const QString& each : items) values.append(textValue(each));
            return values;
        }
        item.remove(0, 1);
    }
    return strings;
}

void parseSection(const QString& prefix, QByteArrayView data, QVariantMap& values) {
    qsizetype position = 0;
    Line line;
    QStringList items;
    while (nextLine(data, position, line)) {
        if (line.equals < 0) continue;  // a line without '=': read past
        QString key = prefix + keyText(data.sliced(line.start, line.equals - line.start).trimmed());
        const QByteArrayView raw = data.sliced(line.equals + 1, line.end - line.equals - 1);
        QString single;
        single.reserve(raw.size());  // as Qt: an empty value is an empty string, not a null one
        values.insert(std::move(key),
                      readValue(raw, single, items) ? listValue(items) : textValue(single));
    }
}

}  // namespace

QVariantMap decode(QByteArrayView bytes) {
    // Each section's lines, in file order, by the prefix it gives its keys; lines before the
    // first section are [General]'s. A UTF-8 byte-order mark is passed over when looking for the
    // lines, but stays in [General]'s: alone on its line (before a section, say) it is a line
    // Qt reads past, and before a key it goes with the key's UTF-8.
    QMap<QString, QByteArray> sections;
    QString prefix;
    qsizetype sectionStart = 0;
    const auto close = [&](qsizetype end) {
        QByteArray& lines = sections[prefix];
        if (!lines.isEmpty()) lines += '\n';
        lines += bytes.sliced(sectionStart, end - sectionStart);
    };
    qsizetype position = bytes.startsWith("\xef\xbb\xbf") ? 3 : 0;
    Line line;
    while (nextLine(bytes, position, line)) {
        const QByteArrayView text = bytes.sliced(line.start, line.end - line.start);
        if (!text.startsWith('[')) continue;
        close(line.start);
        qsizetype bracket = text.indexOf(']');
        if (bracket < 0) bracket = text.size();
        const QByteArrayView name = text.sliced(1, bracket - 1).trimmed();
        if (name.compare("general", Qt::CaseInsensitive) == 0) {
            prefix.clear();
        } else {
            prefix = name.compare("%general", Qt::CaseInsensitive) == 0
                         ? QString::fromLatin1(name.sliced(1))
                         : keyText(name);
            prefix += u'/';
        }
        sectionStart = position;
    }
    close(bytes.size());

    QVariantMap values;
    for (auto it = sections.cbegin(); it != sections.cend(); ++it)
        parseSection(it.key(), it.value(), values);
    return values;
}

}  // namespace norv::settings_ini
