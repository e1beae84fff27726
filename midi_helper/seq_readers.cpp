/*
 * Keeps, per source name, a record of the sequencer ports subscribed to the helper's output, so
 * that those ports can be subscribed again later. SeqReaders::format and parse turn a list of
 * per-address sections into tab-separated text behind a version header, and back.
 * SeqReadersFile::of checks the runtime folder once, holds it open and builds the file name; read,
 * current, write and update then reach the file only through that held descriptor. update takes an
 * flock on the folder, reads the record with current, swaps in its own address's section and
 * replaces the file through write. currentReaders and reconnectReaders are the ALSA side: they
 * list the subscribers now and subscribe saved ones again.
 */
#include "midi_helper/seq_readers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <alsa/asoundlib.h>

namespace norv {
namespace {

// The first line of every record: parse rejects text that does not begin with exactly these bytes,
// so a record in any other layout reads as none.
constexpr std::string_view kHeader = "norv-seq-readers 1\n";
// A bigger file is not read at all: readRecord returns nothing for a record over 64 KiB rather
// than reading part of it.
constexpr size_t kFileLimit = 64 * 1024;
// Client and port numbers outside 0..255 fail parsing, and currentReaders stops asking after index
// 255.
constexpr int kAddressLimit = 255;

// Tab and line feed separate fields and lines in the record, so a name holding either could not be
// read back; format and update drop such names rather than escape them.
bool plain(std::string_view name) { return name.find_first_of("\t\n") == std::string_view::npos; }

// Every separator makes a cut, so "a\t\tb" gives three parts with an empty middle one, and empty
// input gives one empty part; parse relies on this count to tell source lines from reader lines.
std::vector<std::string_view> split(std::string_view line, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t at; (at = line.find(separator, start)) != std::string_view::npos; start = at + 1)
        parts.push_back(line.substr(start, at - start));
    parts.push_back(line.substr(start));
    return parts;
}

// The whole text must be digits: "14" gives 14, while "", " 14", "14x", "+14" and "-1" give
// nothing, because from_chars fails, stops early or yields a value below 0.
std::optional<int> address(std::string_view text) {
    int value = -1;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0 ||
        value > kAddressLimit)
        return std::nullopt;
    return value;
}

// The folder `name` in `at` (or the path `name`) opened, when it is one of the user's own that
// nobody else may enter and not a link to one.
UniqueFd privateFolder(int at, const char* name) {
    // O_PATH opens the folder without needing read permission on it, and O_NOFOLLOW refuses a link
    // as the last component, so the stat below describes the folder itself.
    UniqueFd folder(::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    // It must be owned by the effective user with no group or other bits: mode 0700 passes, while
    // 0750 or 0755 fails.
    if (!folder || ::fstat(folder.get(), &info) != 0 || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0)
        return {};
    return folder;
}

// The record `name` in `folder`, found by fstatat as `entry`: nothing when it is not a regular
// file of the user's own, or not what `format` writes.
std::vector<SeqReaders> readRecord(int folder, const std::string& name, const struct stat& entry) {
    // With O_NONBLOCK, the open does not wait if a FIFO was put in place of the file after
    // fstatat; the checks below then reject it.
    UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat info {};
    // Matching inode and device tie the opened file to what fstatat saw, so a file swapped in
    // between the two calls is not read.
    if (!fd || ::fstat(fd.get(), &info) != 0 || info.st_ino != entry.st_ino ||
        info.st_dev != entry.st_dev || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        info.st_size > off_t(kFileLimit))
        return {};
    std::string text(size_t(info.st_size), '\0');
    // One read must return the whole size; a short read, such as from a file shrinking meanwhile,
    // gives nothing rather than a cut record.
    if (::read(fd.get(), text.data(), text.size()) != ssize_t(text.size())) return {};
    // Text that does not parse counts as no record.
    return SeqReaders::parse(text).value_or(std::vector<SeqReaders>{});
}

// The held folder locked for this process's turn with the record, as long as it is held; none,
// with `failure` set, when another helper's turn outlasted kLockBound.
UniqueFd lockFolder(int folder, std::string& failure) {
    // "." is opened again read-only to get a descriptor that flock takes; the lock lasts as long
    // as the returned descriptor stays open.
    UniqueFd fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        failure = std::strerror(errno);
        return {};
    }
    const auto deadline = std::chrono::steady_clock::now() + SeqReadersFile::kLockBound;
    // Non-blocking tries with 2 ms sleeps between them: roughly 500 tries before the deadline
    // gives up.
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        // A try interrupted by a signal is repeated at once.
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            failure = std::strerror(errno);
            return {};
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // The message states the bound in words, so a change to kLockBound must change the
            // message too; the assertion stops any build where they differ.
            static_assert(SeqReadersFile::kLockBound == std::chrono::seconds(1));
            failure = "another helper's end held it for 1 s";
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return fd;
}

// "14:0 (Midi Through:Midi Through Port-0), ..." for standard error.
std::string listed(const std::vector<SeqReaders::Reader>& readers) {
    // For example, readers 14:0 and 20:1 give "14:0 (A:B), 20:1 (C:D)"; an empty list gives an
    // empty string.
    std::string text;
    for (const SeqReaders::Reader& r : readers) {
        if (!text.empty()) text += ", ";
        text += std::to_string(r.client) + ":" + std::to_string(r.port) + " (" + r.clientName +
                ":" + r.portName + ")";
    }
    return text;
}

// The readers of `of` that `in` does not hold.
std::vector<SeqReaders::Reader> without(const std::vector<SeqReaders::Reader>& of,
                                        const std::vector<SeqReaders::Reader>& in) {
    // Keeps the order of `of`, and a reader repeated in `of` is kept each time.
    std::vector<SeqReaders::Reader> rest;
    for (const SeqReaders::Reader& r : of)
        if (std::find(in.begin(), in.end(), r) == in.end()) rest.push_back(r);
    return rest;
}

// Writes all of `text`; 0, or the error that stopped it.
int writeAll(int fd, std::string_view text) {
    // A write of zero bytes is taken as EIO, so a descriptor that accepts nothing cannot loop
    // forever; on EINTR the same bytes are tried again.
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return written < 0 ? errno : EIO;
        text.remove_prefix(size_t(written));
    }
    return 0;
}

// What the record `was` makes a start at the address of `mine` connect, when it stays as it is.
std::string whatStays(const std::vector<SeqReaders>& was, const SeqReaders& mine) {
    // The earlier section for the same client address, if the record holds one.
    const auto earlier = std::find_if(was.begin(), was.end(), [&](const SeqReaders& s) {
        return s.sourceClient == mine.sourceClient;
    });
    // With no earlier readers kept for this address, the record that stays gives this address
    // nothing to reconnect.
    if (earlier == was.end() || earlier->readers.empty())
        return "the programs reading the output port now are not connected again at the next "
               "start.";
    std::string said =
        "it still names what an earlier end kept, which a helper started again at client " +
        std::to_string(mine.sourceClient) + " connects again: " + listed(earlier->readers);
    // Example: earlier 14:0 and 20:0, now 20:0 and 24:0. Then 14:0 is listed as gone but still
    // reconnected, and 24:0 as missing.
    if (const auto gone = without(earlier->readers, mine.readers); !gone.empty())
        said +=
            "; of those, no longer reading the output port now but connected again all the "
            "same: " +
            listed(gone);
    if (const auto missing = without(mine.readers, earlier->readers); !missing.empty())
        said += "; reading it now but not connected again: " + listed(missing);
    return said + ".";
}

}  // namespace

// Example: source 128 "Norv" with reader 14:0 gives the header, then "128\tNorv\n", then "14\t0\t"
// followed by the two names, tab-separated, and a line feed.
std::string SeqReaders::format(const std::vector<SeqReaders>& sources) {
    std::string text(kHeader);
    for (const SeqReaders& source : sources) {
        // One source name that cannot be written voids the whole text; write turns this empty
        // result into EINVAL.
        if (!plain(source.sourceName)) return {};
        text += std::to_string(source.sourceClient) + "\t" + source.sourceName + "\n";
        for (const Reader& r : source.readers) {
            // Such a reader is dropped silently, so a round trip through parse can give back fewer
            // readers than were put in.
            if (!plain(r.clientName) || !plain(r.portName)) continue;
            text += std::to_string(r.client) + "\t" + std::to_string(r.port) + "\t" + r.clientName +
                    "\t" + r.portName + "\n";
        }
    }
    // No sources gives the empty string, the same as failure; write handles an empty list by
    // removal before ever calling this.
    return sources.empty() ? std::string() : text;
}

std::optional<std::vector<SeqReaders>> SeqReaders::parse(std::string_view text) {
    // At least one byte past the header and a final line feed are required; the header followed by
    // a single "\n" leaves one empty line, which has one field and is rejected.
    if (text.size() <= kHeader.size() || text.substr(0, kHeader.size()) != kHeader ||
        text.back() != '\n')
        return std::nullopt;
    text.remove_prefix(kHeader.size());
    text.remove_suffix(1);
    // A line of two fields opens a source's section, one of four is a reader of it.
    std::vector<SeqReaders> sources;
    for (std::string_view line : split(text, '\n')) {
        const std::vector<std::string_view> parts = split(line, '\t');
        if (parts.size() == 2) {
            const auto client = address(parts[0]);
            if (!client) return std::nullopt;
            sources.push_back({*client, std::string(parts[1]), {}});
            continue;
        }
        // Any field count other than two or four fails here, as does a reader line that comes
        // before any source line.
        const auto client = parts.size() == 4 ? address(parts[0]) : std::nullopt;
        const auto port = parts.size() == 4 ? address(parts[1]) : std::nullopt;
        if (!client || !port || sources.empty()) return std::nullopt;
        sources.back().readers.push_back(
            {*client, *port, std::string(parts[2]), std::string(parts[3])});
    }
    // Sections keep their file order; parse neither sorts them nor checks for repeated client
    // addresses.
    return sources;
}

SeqReadersFile SeqReadersFile::of(std::string_view sourceName) {
    // Said once, at start: nothing is kept for the next start.
    const auto unkept = [](const std::string& why) {
        std::fprintf(stderr,
                     "NorvMIDIHelper: the programs reading the output port are not kept for the "
                     "next start: %s.\n",
                     why.c_str());
        return SeqReadersFile();
    };
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute path is accepted; an empty or relative value counts as unset.
    if (!runtime || runtime[0] != '/') return unkept("XDG_RUNTIME_DIR names no folder");
    const std::string folder = std::string(runtime) + "/norv-bridge";
    const std::string notPrivate = " is not a folder of the user's own closed to others";
    // The runtime folder must pass the same ownership and mode check as the folder made inside it.
    const UniqueFd runtimeFolder = privateFolder(AT_FDCWD, runtime);
    if (!runtimeFolder) return unkept(runtime + notPrivate);
    // mkdirat's mode is reduced by the umask, and an existing folder is taken as it is; either
    // way, privateFolder below decides whether it can be used.
    if (::mkdirat(runtimeFolder.get(), "norv-bridge", 0700) != 0 && errno != EEXIST)
        return unkept(folder + " could not be made (" + std::strerror(errno) + ")");
    SeqReadersFile file;
    // Every later call goes through the descriptor kept here; path_ serves only the messages.
    file.folder_ = privateFolder(runtimeFolder.get(), "norv-bridge");
    if (!file.folder_) return unkept(folder + notPrivate);
    // A port's name holds 63 bytes: at most 189 once encoded, within a file name's 255.
    file.name_ = "sequencer-readers.";
    constexpr char kHex[] = "0123456789ABCDEF";
    // Example: "Norv MIDI" becomes "sequencer-readers.Norv%20MIDI", and a "." or "/" becomes "%2E"
    // or "%2F".
    for (const char c : sourceName) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_') {
            file.name_ += c;
        } else {
            file.name_ += '%';
            file.name_ += kHex[byte >> 4];
            file.name_ += kHex[byte & 0x0F];
        }
    }
    file.path_ = folder + "/" + file.name_;
    return file;
}

std::vector<SeqReaders> SeqReadersFile::read() const {
    struct stat entry {};
    // A missing entry, or a file without a folder, reads as no record.
    if (!folder_ || ::fstatat(folder_.get(), name_.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    // Anything else at the name (a link, a folder or a device) is removed below, so that write's
    // rename can later put a file there.
    if (S_ISREG(entry.st_mode)) return readRecord(folder_.get(), name_, entry);
    // A link itself, never what it names, and a folder only when empty.
    if (::unlinkat(folder_.get(), name_.c_str(), S_ISDIR(entry.st_mode) ? AT_REMOVEDIR : 0) != 0 &&
        errno != ENOENT)
        std::fprintf(stderr,
                     "NorvMIDIHelper: %s could not be removed (%s): the programs reading the "
                     "output port are not kept for the next start until it is.\n",
                     path_.c_str(), std::strerror(errno));
    // Even when the removal succeeds the result is empty: nothing that stood there is read as a
    // record.
    return {};
}

// Used by update under the lock; unlike read it never removes anything, so a failed update leaves
// whatever stands there.
std::vector<SeqReaders> SeqReadersFile::current() const {
    struct stat entry {};
    if (::fstatat(folder_.get(), name_.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(entry.st_mode))
        return {};
    return readRecord(folder_.get(), name_, entry);
}

int SeqReadersFile::write(const std::vector<SeqReaders>& sources) const {
    // Removing a record that is already gone counts as success.
    if (sources.empty())
        return ::unlinkat(folder_.get(), name_.c_str(), 0) != 0 && errno != ENOENT ? errno : 0;
    const std::string text = SeqReaders::format(sources);
    if (text.empty()) return EINVAL;
    // The new text goes to a sibling name in the same folder, so renameat swaps it in whole: a
    // reader sees either the old record or the complete new one.
    const std::string partial = name_ + ".new";
    ::unlinkat(folder_.get(), partial.c_str(), 0);
    // Any leftover file from an interrupted write is removed first, since O_EXCL would fail on it;
    // O_EXCL with O_NOFOLLOW also means a link at that name is never followed.
    UniqueFd fd(::openat(folder_.get(), partial.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    // When the open failed, the error is its errno, and fsync and rename are skipped.
    int error = fd ? writeAll(fd.get(), text) : errno;
    // Synced before the rename, so the file's contents are on disk before it replaces the old
    // record.
    if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
    // Closed before the rename and before any cleanup.
    fd.reset();
    if (error == 0 && ::renameat(folder_.get(), partial.c_str(), folder_.get(), name_.c_str()) != 0)
        error = errno;
    // Any failure leaves the old record in place and removes the half-written file.
    if (error != 0) ::unlinkat(folder_.get(), partial.c_str(), 0);
    return error;
}

bool SeqReadersFile::update(const SeqReaders& mine) const {
    // A source name with a tab or line feed could never be written, so nothing is tried.
    if (!folder_ || !plain(mine.sourceName)) return false;
    SeqReaders kept = mine;
    // Dropped here just as format would drop them, so the comparison with the stored record below
    // compares what would really be written.
    std::erase_if(kept.readers, [](const SeqReaders::Reader& r) {
        return !plain(r.clientName) || !plain(r.portName);
    });
    // No other helper is at this address while this one is: its section is this helper's alone.
    std::string failure;
    // A failed lock does not stop the work below: the record is still read, so an unchanged record
    // returns true and a changed one is reported along with what stays.
    const UniqueFd turn = lockFolder(folder_.get(), failure);
    const std::vector<SeqReaders> was = current();
    std::vector<SeqReaders> now;
    // Sections for other addresses carry over untouched and in their order.
    for (const SeqReaders& source : was)
        if (source.sourceClient != kept.sourceClient) now.push_back(source);
    // An address with no readers now loses its section; otherwise its section goes before the
    // first higher client (30 between 20 and 40), so a sorted record stays sorted.
    if (!kept.readers.empty())
        now.insert(
            std::find_if(now.begin(), now.end(),
                         [&](const SeqReaders& s) { return s.sourceClient > kept.sourceClient; }),
            kept);
    // Nothing changed, so nothing is written, even when the lock was not obtained.
    if (now == was) return true;
    // Without the lock, failure already holds lockFolder's reason, and the record is left
    // untouched.
    if (turn) {
        const int error = write(now);
        if (error == 0) return true;
        failure = std::strerror(error);
    }
    // Says "removed" when the new record would be empty, since write removes the file in that case
    // rather than writing it.
    std::fprintf(stderr, "NorvMIDIHelper: %s could not be %s (%s): %s\n", path_.c_str(),
                 now.empty() ? "removed" : "written", failure.c_str(),
                 whatStays(was, kept).c_str());
    return false;
}

std::vector<SeqReaders::Reader> currentReaders(snd_seq_t* seq, int port) {
    std::vector<SeqReaders::Reader> readers;
    // alloca allocates on this function's stack, so nothing needs freeing and none of these
    // pointers may outlive the call.
    snd_seq_query_subscribe_t* query = nullptr;
    snd_seq_query_subscribe_alloca(&query);
    // The root is this client's own port, with the ids narrowed to the 8-bit fields of an ALSA
    // address.
    snd_seq_addr_t root{uint8_t(snd_seq_client_id(seq)), uint8_t(port)};
    snd_seq_query_subscribe_set_root(query, &root);
    // The READ type lists the subscribers that receive from the root port, that is, the programs
    // reading its output.
    snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_READ);
    snd_seq_client_info_t* client = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_t* info = nullptr;
    snd_seq_port_info_alloca(&info);
    // Indexes count up from 0; the first failing query means there is no subscriber at that index
    // and ends the list, and at most 256 are asked for.
    for (int index = 0; index <= kAddressLimit; ++index) {
        snd_seq_query_subscribe_set_index(query, index);
        if (snd_seq_query_port_subscribers(seq, query) < 0) break;
        const snd_seq_addr_t* reader = snd_seq_query_subscribe_get_addr(query);
        // A subscriber whose client or port cannot be described is skipped, since its names are
        // needed to recognise it later, but the next index is still queried.
        if (snd_seq_get_any_client_info(seq, reader->client, client) < 0 ||
            snd_seq_get_any_port_info(seq, reader->client, reader->port, info) < 0)
            continue;
        readers.push_back({reader->client, reader->port, snd_seq_client_info_get_name(client),
                           snd_seq_port_info_get_name(info)});
    }
    return readers;
}

int reconnectReaders(snd_seq_t* seq, int port, const std::vector<SeqReaders::Reader>& readers) {
    snd_seq_client_info_t* client = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_t* info = nullptr;
    snd_seq_port_info_alloca(&info);
    snd_seq_port_subscribe_t* subscription = nullptr;
    snd_seq_port_subscribe_alloca(&subscription);
    // This client's port is the sender of every subscription made below.
    const snd_seq_addr_t sender{uint8_t(snd_seq_client_id(seq)), uint8_t(port)};
    int connected = 0;
    for (const SeqReaders::Reader& r : readers) {
        // Only the same program's port: a number another program took since is left alone.
        if (snd_seq_get_any_client_info(seq, r.client, client) < 0 ||
            snd_seq_get_any_port_info(seq, r.client, r.port, info) < 0 ||
            r.clientName != snd_seq_client_info_get_name(client) ||
            r.portName != snd_seq_port_info_get_name(info))
            continue;
        // One subscription object is reused, with its sender and destination set again for each
        // reader.
        const snd_seq_addr_t dest{uint8_t(r.client), uint8_t(r.port)};
        snd_seq_port_subscribe_set_sender(subscription, &sender);
        snd_seq_port_subscribe_set_dest(subscription, &dest);
        if (snd_seq_subscribe_port(seq, subscription) == 0) ++connected;
    }
    // For example, three saved readers, one renamed since and one refused, give 1.
    return connected;
}

}  // namespace norv
