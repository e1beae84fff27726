#include "core/diagnostic_log_buffer.h"

#include <QTextBoundaryFinder>

namespace norv {
namespace {

const QString kTruncatedMarker = QStringLiteral(" [truncated]");

// Offset (in UTF-16 units) just past the first `count` grapheme clusters, or -1 when the text
// holds no more than `count` of them.
qsizetype graphemeCut(const QString& text, int count) {
    // A grapheme cluster holds at least one UTF-16 unit, so short texts need no scan.
    if (text.size() <= count) return -1;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    while (finder.toNextBoundary() != -1) {
        if (++seen == count) {
            const qsizetype at = finder.position();
            return at < text.size() ? at : -1;
        }
    }
    return -1;
}

// Decodes UTF-8 with one U+FFFD for each invalid sequence: a lead byte and as many of its
// continuation bytes as were valid so far count as one (the maximal-subpart rule), and any other
// stray byte as one of its own. `unitsWithin`, when given, receives the length of the text
// decoded from the sequences that end within the first `byteLimit` bytes.
QString decodeRepairingUtf8(QByteArrayView bytes, qsizetype byteLimit = 0, qsizetype* unitsWithin = nullptr) {
    constexpr char16_t kReplacement = 0xFFFD;
    QString text;
    text.reserve(bytes.size());
    qsizetype at = 0;
    const auto noteWithin = [&] {
        if (unitsWithin && at <= byteLimit) *unitsWithin = text.size();
    };
    while (at < bytes.size()) {
        noteWithin();  // every sequence so far ended at or before `at`
        const auto lead = static_cast<unsigned char>(bytes[at++]);
        if (lead < 0x80) {
            text.append(QChar(char16_t(lead)));
            continue;
        }
        int needed = 0;
        char32_t code = 0;
        // The range of the first continuation byte rules out overlong forms, surrogates and
        // code points past U+10FFFF.
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            code = lead & 0x0F;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            code = lead & 0x07;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        int taken = 0;
        while (taken < needed && at < bytes.size()) {
            const auto next = static_cast<unsigned char>(bytes[at]);
            if (next < low || next > high) break;
            code = (code << 6) | (next & 0x3F);
            low = 0x80;
            high = 0xBF;
            ++at;
            ++taken;
        }
        if (needed == 0 || taken < needed) {
            text.append(QChar(kReplacement));
        } else if (QChar::requiresSurrogates(code)) {
            text.append(QChar(QChar::highSurrogate(code)));
            text.append(QChar(QChar::lowSurrogate(code)));
        } else {
            text.append(QChar(char16_t(code)));
        }
    }
    noteWithin();
    return text;
}

// The text of a line whose bytes went past the cap (`kept` holds the cap's worth, `lookahead`
// the bytes just after): up to the last grapheme boundary within the kept bytes, so that a
// character the cap fell in is dropped whole rather than shown in part or as U+FFFD.
QString decodeCutLine(const QByteArray& kept, QByteArrayView lookahead) {
    QByteArray bytes = kept;
    bytes.append(lookahead);
    qsizetype within = 0;
    const QString text = decodeRepairingUtf8(bytes, kept.size(), &within);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(within);
    if (!finder.isAtBoundary()) finder.toPreviousBoundary();
    return text.left(qMax<qsizetype>(finder.position(), 0));
}

}  // namespace

DiagnosticLogBuffer::DiagnosticLogBuffer(int limit, qsizetype lineBytes)
    : limit_(limit), lineBytes_(lineBytes) {
    partial_.reserve(lineBytes_);
}

void DiagnosticLogBuffer::append(QByteArrayView data) {
    std::lock_guard guard(lock_);
    for (const char byte : data) {
        if (byte == '\n') {
            endLineLocked();
        } else if (partial_.size() < lineBytes_) {
            partial_.append(byte);
        } else {
            oversizedLine_ = true;
            if (lookaheadSize_ < kLookaheadBytes) lookahead_[lookaheadSize_++] = byte;
        }
    }
}

void DiagnosticLogBuffer::finish() {
    std::lock_guard guard(lock_);
    endLineLocked();
}

void DiagnosticLogBuffer::endLineLocked() {
    if (oversizedLine_) {
        QString line = decodeCutLine(partial_, QByteArrayView(lookahead_.data(), lookaheadSize_));
        // Keep the marker visible: cut the text so that text and marker fit the line cap.
        const qsizetype cut = graphemeCut(line, kMaxLineCharacters - int(kTruncatedMarker.size()));
        if (cut >= 0) line.truncate(cut);
        storeLocked(line + kTruncatedMarker);
    } else if (!partial_.isEmpty()) {
        storeLocked(decodeRepairingUtf8(partial_));
    }
    partial_.resize(0);  // keeps the reserved capacity
    lookaheadSize_ = 0;
    oversizedLine_ = false;
}

void DiagnosticLogBuffer::appendLine(const QString& line) {
    std::lock_guard guard(lock_);
    storeLocked(line);
}

QStringList DiagnosticLogBuffer::lines() const {
    std::lock_guard guard(lock_);
    return records_;
}

void DiagnosticLogBuffer::storeLocked(QString line) {
    if (line.isEmpty()) return;
    const qsizetype cut = graphemeCut(line, kMaxLineCharacters);
    if (cut >= 0) line.truncate(cut);
    records_.append(std::move(line));
    if (records_.size() > limit_) records_.remove(0, records_.size() - limit_);
}

}  // namespace norv
