// The settings file's format, read and written in memory (settings_ini), held to what the
// installed Qt's QSettings reads from and writes to a file: hand-written files at every edge of
// the format, many generated ones, and every kind of value the settings can hold.
#include "core/settings_ini.h"
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>
#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <QIODevice>
#include <QPoint>
#include <QRandomGenerator>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QTemporaryDir>

namespace norv {
namespace {

// A scratch folder and a new file name for each QSettings, which answers a name it has read
// before from memory.
class QtSettingsFiles {
public:
    QString next() { return dir_.filePath(QStringLiteral("%1.conf").arg(++count_)); }

    // Every key QSettings reads from `bytes`, with its value.
    QVariantMap read(const QByteArray& bytes) {
        const QString path = next();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();
        QSettings settings(path, QSettings::IniFormat);
        QVariantMap values;
        for (const QString& key : settings.allKeys()) {
            // QSettings lists a key such as "a//b" or "" that it cannot look up: it is listed as
            // read, its value not compared.
            const bool reachable = !key.isEmpty() && !key.startsWith(u'/') && !key.endsWith(u'/') &&
                                   !key.contains(QLatin1String("//"));
            values.insert(
                key, reachable ? settings.value(key) : QVariant(QStringLiteral("(unreachable)")));
        }
        return values;
    }

    // The bytes QSettings writes for `values`.
    QByteArray written(const QVariantMap& values) {
        const QString path = next();
        {
            QSettings settings(path, QSettings::IniFormat);
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                settings.setValue(it.key(), it.value());
            settings.sync();
            EXPECT_EQ(settings.status(), QSettings::NoError);
        }
        QFile file(path);
        if (values.isEmpty() && !file.exists()) return QByteArray();  // nothing to write: no file
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(not written)");
    }

private:
    QTemporaryDir dir_;
    int count_ = 0;
};

// A value as the bytes of its stream: compares any two values, NaN and unknown types too.
QByteArray streamed(const QVariant& value) {
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << value;
    return QByteArray(value.typeName() ? value.typeName() : "(invalid)") + ':' + bytes.toHex();
}

// The keys of `ours` and of what QSettings read match; so do the values of the keys it can look up.
void expectSameRead(const QVariantMap& ours, const QVariantMap& qt, const QByteArray& bytes) {
    const std::string context = "reading: " + bytes.toPercentEncoding(" =[];,\"@()").toStdString();
    ASSERT_EQ(ours.keys(), qt.keys()) << context;
    for (auto it = qt.cbegin(); it != qt.cend(); ++it) {
        if (it.value() == QVariant(QStringLiteral("(unreachable)"))) continue;
        EXPECT_EQ(streamed(ours.value(it.key())), streamed(it.value()))
            << context << " key " << it.key().toStdString();
    }
}

// The hand edits issue 67 found QSettings reading past, and the format's other edges.
const char* const kFiles[] = {
    "[General]\n# "
    "note\nbridge.connections.wirelessEnabled=false\nbridge.connections.publicPort=9400\n",
    "\xef\xbb\xbf[General]\nbridge.connections.wirelessEnabled=false\nbridge.connections."
    "publicPort=9400\n",
    "[General]\nwifi=false\nstray line\nport=9400\n",
    "[General]\nwifi=false\nstray ; note\n; a comment\n;\nport=9400 ; trailing\n",
    "\xef\xbb\xbf[bridge]\nport=1\n[General]\nport=2\n",
    "before=section\n[General]\na=1\n[general]\nb=2\n[%General]\nc=3\n[%general]\nd=4\n[GENERAL]"
    "\ne=5\n",
    "[a]\nb=1\n[General]\na\\b=2\n[a]\nc=3\n[a%2Fb]\nx=y\n[ spaced ]\n k  =  v  "
    "\n[unclosed\nu=1\n[x]tail\nt=1\n",
    "k\xc3\xa9=raw\n%C3%A9=esc\n%U00e9=wide\n%zz=bad\n%=pct\n%U12=short\nend%=e\n",
    "list=a, b ,c\none=\"x\"\nquoted=\"a,b\" , \" c \"\nempty=\nblank=   "
    "\nnone=@Invalid()\nlistNone=@Invalid(), x\n",
    "esc=\\a\\b\\f\\n\\r\\t\\v\\\"\\?\\'\\\\\\z\\x41\\x4g\\101\\0\\x\ntrail=ab\\x20  "
    "\noct=\\777777\nhex=\\x1F600\n",
    "cont=a\\\nb\ncrlf=a\\\r\nb\r\nother=1\r\n\r\nq=\"multi\nline\"\nsemi=\"a;b\";c\n=nokey\n  "
    "=also\n",
    "ba=@ByteArray(\\x1\\xff())\nstr=@String(a\\0\\x62)\nat=@@x\natList=@@a, b\nmixed=@Invalid(), "
    "@ByteArray(x)\n",
    "rect=@Rect(1 2 3 4)\nsize=@Size(5 6)\npoint=@Point(7 8)\nbadRect=@Rect(1 2)\nodd=@Rect(1 2) 3 "
    "4)\nv=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\0\\x5)\n",
    "u=\xc3\"x\"\xa9 , \\x41\xc3\\x42\xa9\ncut=abc\xc3\nbad=\xff\xfe\n",
    "[s]\n\\\\a=1\nb\\=2\n[t/u]\nv=1\n",
    "",
    "\n\n   \n",
    ";only a comment",
};

TEST(SettingsIni, EveryFileReadsAsQSettingsReadsIt) {
    QtSettingsFiles qt;
    for (const char* file : kFiles) {
        const QByteArray bytes(file);
        expectSameRead(settings_ini::decode(bytes), qt.read(bytes), bytes);
    }
    // What issue 67's hand-edited files hold, comment line and byte-order mark and all.
    const QVariantMap commented = settings_ini::decode(kFiles[0]);
    EXPECT_EQ(commented.value("bridge.connections.wirelessEnabled"), "false");
    EXPECT_EQ(commented.value("bridge.connections.publicPort"), "9400");
    EXPECT_EQ(settings_ini::decode(kFiles[1]), commented);
}

// Files made of the format's own pieces, in random order: the same keys and values as QSettings.
TEST(SettingsIni, GeneratedFilesReadAsQSettingsReadsThem) {
    static const char* const kPieces[] = {"[",           "]",          "=",
                                          ";",           "\"",         "\\",
                                          ",",           " ",          "\t",
                                          "\n",          "\r",         "%",
                                          "U",           "x",          "0",
                                          "7",           "a",          "F",
                                          "g",           "@",          "(",
                                          ")",           "/",          "#",
                                          "\xc3",        "\xa9",       "\xef\xbb\xbf",
                                          "[General]",   "[%General]", "[s]",
                                          "@ByteArray(", "@Invalid()", "@Rect(1 2 3 4)",
                                          "@Size(",      "@String(",   "@@",
                                          "\\x4",        "\\0",        "\\n",
                                          "%2F",         "%U00E9",     "key",
                                          "k=v\n",       "\\\r\n",     "\xe2\x82\xac",
                                          "@Point(1 2)", "\xff"};
    QRandomGenerator random(67);
    QtSettingsFiles qt;
    for (int round = 0; round < 3000; ++round) {
        QByteArray bytes;
        const int pieces = random.bounded(1, 40);
        for (int i = 0; i < pieces; ++i) bytes += kPieces[random.bounded(int(std::size(kPieces)))];
        expectSameRead(settings_ini::decode(bytes), qt.read(bytes), bytes);
        if (HasFatalFailure()) return;
    }
}

QString text(QRandomGenerator& random, bool withControls) {
    static const char16_t kUnits[] = {
        u'a',  u'Z',   u'0',    u'9',    u'f',    u' ',     u'\t',     u'\n',     u'\r',
        u'\0', u'\x1', u'\x7f', u'\xe9', u'\xff', u'\x100', u'\x20ac', u'\xd83d', u'\xde00',
        u'"',  u'\\',  u',',    u';',    u'=',    u'@',     u'(',      u')',      u'/',
        u'%',  u'[',   u']',    u'.',    u'-',    u'_',     u'#',      u'\v',     u'\a'};
    QString result;
    const int size = random.bounded(0, 8);
    for (int i = 0; i < size; ++i) {
        const char16_t unit = kUnits[random.bounded(int(std::size(kUnits)))];
        if (!withControls && (unit < 0x20 || unit == u'/')) continue;
        result += QChar(unit);
    }
    return result;
}

QVariant value(QRandomGenerator& random) {
    switch (random.bounded(13)) {
        case 0:
            return text(random, true);
        case 1:
            return QStringLiteral("@") + text(random, true);
        case 2: {
            QStringList list;
            for (int i = random.bounded(4); i > 0; --i) list << text(random, true);
            return list;
        }
        case 3:
            return QVariantList{text(random, true), random.bounded(100), QByteArray("\x01@(")};
        case 4:
            return QVariantList{text(random, true)};
        case 5:
            return random.bounded(-100000, 100000);
        case 6:
            return bool(random.bounded(2));
        case 7:
            return random.bounded(1000.0) - 500.0;
        case 8:
            return QByteArray::fromStdString(text(random, true).toStdString()) +
                   QByteArray("\0\xff", 2);
        case 9:
            return QRect(random.bounded(9), -3, 4, 5);
        case 10:
            return QSize(1, 2);
        case 11:
            return QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC);
        default:
            return QVariant();
    }
}

// The values the store keeps and every other kind a hand-edited or older file may hold, under
// keys with sections, escapes and characters beyond Latin-1: the bytes QSettings writes.
TEST(SettingsIni, ValuesAreWrittenAsQSettingsWritesThem) {
    QtSettingsFiles qt;
    const QVariantMap store{
        {"bridge.connections.wirelessEnabled", false},
        {"bridge.connections.publicPort", 9400},
        {"midiMonitorRefreshRate", qint64(30)},
        {"bridge.live.library./Applications/Ableton Live 12.app", "/music/a, b; c=d"},
        {"bridge.live.selected", QStringLiteral("@home/\u00e9\u20ac\U0001F600")},
        {"bridge.live.custom", QStringList{}},
        {"general/x", 1},
        {"General/y", 2},
        {"s/t/u", " padded "},
        {QStringLiteral("\u043a\u043b\u044e\u0447"), 1.5f}};
    EXPECT_EQ(settings_ini::encode(store), qt.written(store));
    EXPECT_EQ(settings_ini::encode({}), qt.written({}));

    QRandomGenerator random(64);
    for (int round = 0; round < 1000; ++round) {
        QVariantMap values;
        for (int i = random.bounded(1, 6); i > 0; --i) {
            QString key = text(random, false);
            if (random.bounded(3) == 0) key += QStringLiteral("/") + text(random, false);
            if (key.isEmpty() || key.startsWith(u'/') || key.endsWith(u'/')) continue;
            values.insert(key, value(random));
        }
        const QByteArray bytes = qt.written(values);
        ASSERT_EQ(settings_ini::encode(values), bytes) << bytes.toStdString();
        expectSameRead(settings_ini::decode(bytes), qt.read(bytes), bytes);
    }
}

}  // namespace
}  // namespace norv
