#include "core/diagnostic_log_buffer.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace norv {
namespace {

TEST(DiagnosticLogBufferTest, SplitsLinesTheSameHoweverTheBytesAreChunked) {
    DiagnosticLogBuffer whole;
    whole.append("first line\r\n\nsecond \xff line\nno line feed");
    DiagnosticLogBuffer split;
    for (const char* chunk : {"first li", "ne\r\n\nsec", "ond \xff line\nno line", " feed"}) split.append(chunk);
    const QStringList expected{QStringLiteral("first line\r"), QStringLiteral("second \uFFFD line")};
    EXPECT_EQ(whole.lines(), expected);  // the empty line stores nothing, CR stays
    EXPECT_EQ(split.lines(), expected);
    split.finish();
    split.finish();
    EXPECT_EQ(split.lines(), expected + QStringList{QStringLiteral("no line feed")});
}

// A cut-off sequence whose bytes were valid so far is one U+FFFD; bytes that can never start or
// continue one (C0, a surrogate's ED A0, past U+10FFFF) are one each.
TEST(DiagnosticLogBufferTest, EachInvalidSequenceBecomesOneReplacementCharacter) {
    DiagnosticLogBuffer buffer;
    buffer.append("a\xe2\x82" "b\n\xf0\x9f\x98\n\xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80\n\xf0\x9f\x98\x80\xe2\x82\xac");
    buffer.finish();
    const QStringList expected{QStringLiteral("a\uFFFDb"), QStringLiteral("\uFFFD"),
                               QStringLiteral("\uFFFD\uFFFD \uFFFD\uFFFD\uFFFD \uFFFD\uFFFD\uFFFD\uFFFD"),
                               QStringLiteral("\U0001F600\u20AC")};
    EXPECT_EQ(buffer.lines(), expected);
}

TEST(DiagnosticLogBufferTest, CapsLinesInBytesAndInUserPerceivedCharacters) {
    DiagnosticLogBuffer buffer;
    buffer.append(QByteArray(10000, 'x'));
    buffer.append("\nnext\n");
    // "e" + combining acute accent: one character, two UTF-16 units.
    QByteArray accented;
    for (int i = 0; i < 2100; ++i) accented += "e\xcc\x81";
    buffer.append(accented + "\n");
    const QStringList lines = buffer.lines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].size(), DiagnosticLogBuffer::kMaxLineCharacters);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("x [truncated]")));
    EXPECT_EQ(lines[1], QStringLiteral("next"));
    EXPECT_EQ(lines[2].size(), 2 * DiagnosticLogBuffer::kMaxLineCharacters);
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("e\u0301")));
}

// Past the byte cap a line keeps whole characters only: the one the cap falls in (an emoji with its
// skin tone, a letter with two marks) goes whole, the one just before the cap stays, and the line
// is marked whether a line feed or the end of the output ended it.
TEST(DiagnosticLogBufferTest, CutsAnOversizedLineBeforeTheCharacterTheCapFallsIn) {
    const QByteArray thumbsUp = "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd";  // U+1F44D U+1F3FD
    const QByteArray marked = "e\xcc\x81\xcc\xa3";                    // e U+0301 U+0323
    struct Case {
        QByteArray lead;
        QByteArray unit;
        int kept;
    };
    const Case cases[] = {
        {"ab", thumbsUp, 1023},  // the cap falls inside the skin tone's bytes
        {"", thumbsUp, 1024},    // just after one: nothing more is lost
        {"xxx", marked, 1637},   // inside the second mark
        {"x", marked, 1638},     // between the letter and its marks
    };
    for (const Case& c : cases) {
        for (const bool byFinish : {false, true}) {
            DiagnosticLogBuffer buffer;
            QByteArray line = c.lead;
            while (line.size() < 9000) line += c.unit;
            buffer.append(line);
            byFinish ? buffer.finish() : buffer.append("\n");
            const QString expected = QString::fromUtf8(c.lead + c.unit.repeated(c.kept)) + " [truncated]";
            const QStringList lines = buffer.lines();
            EXPECT_TRUE(lines == QStringList{expected})  // the tail says what went wrong
                << c.lead.data() << " finish " << byFinish << ": ..." << lines.value(0).right(16).toStdString();
        }
    }
}

TEST(DiagnosticLogBufferTest, KeepsTheNewestLinesAndLosesNoneToConcurrentWriters) {
    DiagnosticLogBuffer shared(100000);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&shared, t] {
            for (int i = 0; i < 300; ++i) {
                if (t % 2) {
                    shared.appendLine(QStringLiteral("desktop %1").arg(i));
                } else {
                    shared.append("engine line\n");
                }
                (void)shared.lines();
            }
        });
    }
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(shared.lines().size(), 1200);

    DiagnosticLogBuffer buffer;
    for (int i = 0; i <= 1000; ++i) buffer.append(QByteArray::number(i) + "\n");
    const QStringList lines = buffer.lines();
    ASSERT_EQ(lines.size(), 1000);
    EXPECT_EQ(lines.front(), QStringLiteral("1"));
    EXPECT_EQ(lines.back(), QStringLiteral("1000"));
}

}  // namespace
}  // namespace norv
