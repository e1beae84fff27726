#pragma once

#include <QByteArrayView>
#include <QString>

#include <sys/types.h>

#include <functional>
#include <optional>

namespace norv {

// The one way a file the user or the program depends on is replaced: by a whole new one.
//
// The target is followed link by link to where it ends, whether or not a file stands there yet,
// so a link is kept and a dangling one gets its file; each as the kernel follows it (a relative
// link read from the folder it really lies in, a ".." after a linked folder going up from where
// that link points). A file standing there that this user cannot
// read or write, or that is no regular file, is never replaced. The bytes go to a new hidden file
// beside it, held locked while it lives; every byte is checked to have reached it, it is synced,
// given the old file's permissions where the file system allows, and renamed over the target.
// Once renamed the new file is the file: a folder that cannot be synced afterwards is logged, not
// said as a failure. Until then the old file stays as it was, and a failure removes the new file
// and is said as "Could not write <target>: <the system's reason>". New files that killed writers
// left beside the target (held by no one, a minute old) are removed when the folder is written.
// One object per replacement.
class WholeFileWriter {
public:
    // `newFileMode`: the permissions of a file made where none stood (the umask applies).
    explicit WholeFileWriter(QString target, mode_t newFileMode = 0666);
    ~WholeFileWriter();
    WholeFileWriter(const WholeFileWriter&) = delete;
    WholeFileWriter& operator=(const WholeFileWriter&) = delete;

    // Writes all of `bytes` to `target` as above. Returns the failure's text, or none.
    static std::optional<QString> write(const QString& target, QByteArrayView bytes,
                                        mode_t newFileMode = 0666);

    // Follows the target's links, checks what stands at their end and makes the new, empty file.
    std::optional<QString> create();
    // Appends `bytes` to the new file; each byte is written or the call fails.
    std::optional<QString> append(QByteArrayView bytes);
    // Syncs the new file (whatever wrote it), moves it over the target and syncs the folder.
    std::optional<QString> commit();

    // Where the target's links end; known once create() has succeeded.
    const QString& resolvedTarget() const { return resolved_; }
    const QString& newPath() const { return newPath_; }

    // Removes the files in `folder` that `ours` names, that this user owns and that no live
    // writer holds or wrote in the last minute: what killed writers left there.
    static void removeStale(const QString& folder,
                            const std::function<bool(const char* name)>& ours);

    // The prefix of the new files' names.
    static constexpr const char* kNewFilePrefix = ".norv-write-";

private:
    std::optional<QString> fail(int error);
    std::optional<QString> fail(const QString& reason);
    void discard();

    QString target_;    // as the caller named it, for what is said
    QString resolved_;  // where its links end
    mode_t newFileMode_;
    std::optional<mode_t> oldMode_;  // the permissions of the file being replaced
    QString newPath_;                // empty until made, and again once moved into place or removed
    int fd_ = -1;                    // the new file, locked while this writer lives
};

}  // namespace norv
