#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <mutex>

namespace norv {

// The bounded list of log lines the Logs page shows: the engine's raw output, split into lines,
// and the controller's own "[desktop]" lines. One lock guards everything; append() may be called
// from any thread.
class DiagnosticLogBuffer {
public:
    static constexpr int kMaxLineCharacters = 2048;  // user-perceived characters
    static constexpr qsizetype kDefaultLineBytes = 8192;

    explicit DiagnosticLogBuffer(int limit = 1000, qsizetype lineBytes = kDefaultLineBytes);

    DiagnosticLogBuffer(const DiagnosticLogBuffer&) = delete;
    DiagnosticLogBuffer& operator=(const DiagnosticLogBuffer&) = delete;

    // Raw output bytes. A line feed ends a line; a pending line keeps at most lineBytes bytes.
    // A line that had more is cut back to the last character boundary within them (a character
    // being a letter with its marks, an emoji with its modifiers) and marked " [truncated]".
    void append(QByteArrayView data);
    // The output stream has ended: a pending line without its line feed is stored, cut and
    // marked as above when it was longer than the cap.
    void finish();
    // One whole line, stored as given (after the length cut).
    void appendLine(const QString& line);

    QStringList lines() const;

private:
    // The first bytes past the cap: enough to finish the code point the cap fell in and to read
    // the one after it, which together tell where the last whole character ends.
    static constexpr int kLookaheadBytes = 4;

    void endLineLocked();
    void storeLocked(QString line);

    mutable std::mutex lock_;
    QStringList records_;
    QByteArray partial_;
    std::array<char, kLookaheadBytes> lookahead_{};
    int lookaheadSize_ = 0;
    bool oversizedLine_ = false;
    const int limit_;
    const qsizetype lineBytes_;
};

}  // namespace norv
