#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "midi_helper/unique_fd.h"

struct _snd_seq;

namespace norv {

// The programs that read the helper's sequencer source when it closed, so that a helper started
// again at the same address connects them again: Wine lists ports once, when Live starts, and
// drops what comes from any address other than the one it listed, so Live under Wine keeps
// receiving from a restarted helper only this way.
struct SeqReaders {
    struct Reader {
        int client = -1;
        int port = -1;
        std::string clientName;
        std::string portName;
        bool operator==(const Reader&) const = default;
    };
    int sourceClient = -1;
    std::string sourceName;
    std::vector<Reader> readers;
    bool operator==(const SeqReaders&) const = default;

    // A record: the readers of each address a source of one name ended at, a section each (a
    // record of one section is what every earlier helper wrote). Nothing for a source whose name
    // holds a tab or a line feed, the file's separators; a reader whose names hold them is left
    // out.
    static std::string format(const std::vector<SeqReaders>& sources);
    // Nothing for text that is not exactly what `format` writes.
    static std::optional<std::vector<SeqReaders>> parse(std::string_view text);
};

// The file a source's readers are kept in, one for each source name, so that helpers side by side
// never take each other's: in the user's runtime folder ($XDG_RUNTIME_DIR, only the user's by its
// definition), in a folder "norv-bridge" of mode 0700 owned by the user, named
// "sequencer-readers." and the source name with every byte other than a letter, a digit, "-" and
// "_" written as "%XX" (no name gives another's file, a path or a name of dots). Helpers of one
// name side by side are at different addresses: each changes only its own address's section.
//
// The folder is held open from the start and the file reached from it, so a folder put in its
// place later (a link to elsewhere) changes nothing of what is removed or written.
class SeqReadersFile {
public:
    // How long an end waits for another helper's end to finish with the record.
    static constexpr std::chrono::milliseconds kLockBound{1000};

    // None: readers are not kept.
    SeqReadersFile() = default;
    // The file of `sourceName`; none when there is no such folder and none can be made, which
    // standard error says.
    static SeqReadersFile of(std::string_view sourceName);

    explicit operator bool() const { return bool(folder_); }
    // Where it was, for what standard error says.
    const std::string& path() const { return path_; }

    // Reads the record, which stays until an end changes it: an end that cannot write it leaves
    // the readers the last end that could saw. Nothing when there is none, or it is not a regular
    // file of the user's own. Whatever else stands there is removed, or no file could take its
    // place (never what a link names; a folder only when empty); what cannot be is said on
    // standard error.
    std::vector<SeqReaders> read() const;
    // Puts `mine`, the readers of one source address now, in the record in place of what it held
    // for that address, and leaves every other address's alone; a record left empty is removed.
    // The file is replaced whole (a new file beside it, synced, renamed over it), readable by the
    // user only; ends of helpers of the same name take turns (a lock on the folder, waited for
    // kLockBound at most). Nothing is written when nothing changes. A failure keeps the record
    // there was and says on standard error what a helper started again at that address connects.
    bool update(const SeqReaders& mine) const;

private:
    // The record as it stands, without touching what else stands there.
    std::vector<SeqReaders> current() const;
    // Replaces the record with `sources`, or removes it when there are none; 0 or the errno.
    int write(const std::vector<SeqReaders>& sources) const;

    UniqueFd folder_;
    std::string name_;
    std::string path_;
};

// On an open client: the readers subscribed to `port` of it now.
std::vector<SeqReaders::Reader> currentReaders(_snd_seq* seq, int port);
// Subscribes each reader that is still there under the same client and port names to `port`;
// returns how many.
int reconnectReaders(_snd_seq* seq, int port, const std::vector<SeqReaders::Reader>& readers);

}  // namespace norv
