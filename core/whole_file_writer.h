#pragma once

#include <QByteArrayView>
#include <QString>
#include <optional>

namespace norv {

// Replaces a file only by a whole new one: the bytes go to a new file beside the target, every
// byte is checked to have reached it, it is synced, renamed over the target, and the folder is
// synced. Until then the old file stays as it was; a failure removes the new file and is said,
// as text naming the file and the system's reason. A target that is a symbolic link is replaced
// where the link points, which keeps the link. One object per replacement; the new file it made
// is removed when it goes unless it was moved into place.
class WholeFileWriter {
public:
    explicit WholeFileWriter(const QString& target);
    ~WholeFileWriter();
    WholeFileWriter(const WholeFileWriter&) = delete;
    WholeFileWriter& operator=(const WholeFileWriter&) = delete;

    // Writes all of `bytes` to `target` as above. Returns the failure's text, or none.
    static std::optional<QString> write(const QString& target, QByteArrayView bytes);

    // Makes the new, empty file beside the target, with the old file's permissions (else the
    // defaults for a new file), under a hidden name of its own that no other file has.
    std::optional<QString> create();
    // Syncs the new file (whatever wrote it), moves it over the target and syncs the folder.
    std::optional<QString> commit();

    const QString& newPath() const { return newPath_; }

private:
    // Appends `bytes` to the new file; each byte is written or the call fails.
    std::optional<QString> append(QByteArrayView bytes);
    std::optional<QString> fail(const QString& what, int error);
    void discard();

    QString target_;
    QString newPath_;  // empty until made, and again once moved into place or removed
    int fd_ = -1;
};

}  // namespace norv
