#include "midi_helper/seq_readers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <alsa/asoundlib.h>

namespace norv {
namespace {

constexpr std::string_view kHeader = "norv-seq-readers 1\n";
constexpr size_t kFileLimit = 64 * 1024;
constexpr int kAddressLimit = 255;

bool plain(std::string_view name) { return name.find_first_of("\t\n") == std::string_view::npos; }

std::vector<std::string_view> split(std::string_view line, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t at; (at = line.find(separator, start)) != std::string_view::npos; start = at + 1)
        parts.push_back(line.substr(start, at - start));
    parts.push_back(line.substr(start));
    return parts;
}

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
    UniqueFd folder(::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!folder || ::fstat(folder.get(), &info) != 0 || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0)
        return {};
    return folder;
}

// The record `name` in `folder`, found by fstatat as `entry`: nothing when it is not a regular
// file of the user's own, or not what `format` writes.
std::optional<SeqReaders> readRecord(int folder, const std::string& name,
                                     const struct stat& entry) {
    UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || info.st_ino != entry.st_ino ||
        info.st_dev != entry.st_dev || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        info.st_size > off_t(kFileLimit))
        return std::nullopt;
    std::string text(size_t(info.st_size), '\0');
    if (::read(fd.get(), text.data(), text.size()) != ssize_t(text.size())) return std::nullopt;
    return SeqReaders::parse(text);
}

// Writes all of `text`; 0, or the error that stopped it.
int writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return written < 0 ? errno : EIO;
        text.remove_prefix(size_t(written));
    }
    return 0;
}

}  // namespace

std::string SeqReaders::format() const {
    if (!plain(sourceName)) return {};
    std::string text(kHeader);
    text += std::to_string(sourceClient) + "\t" + sourceName + "\n";
    for (const Reader& r : readers) {
        if (!plain(r.clientName) || !plain(r.portName)) continue;
        text += std::to_string(r.client) + "\t" + std::to_string(r.port) + "\t" + r.clientName +
                "\t" + r.portName + "\n";
    }
    return text;
}

std::optional<SeqReaders> SeqReaders::parse(std::string_view text) {
    if (text.size() <= kHeader.size() || text.substr(0, kHeader.size()) != kHeader ||
        text.back() != '\n')
        return std::nullopt;
    text.remove_prefix(kHeader.size());
    text.remove_suffix(1);
    SeqReaders result;
    bool first = true;
    for (std::string_view line : split(text, '\n')) {
        const std::vector<std::string_view> parts = split(line, '\t');
        if (first) {
            const auto client = parts.size() == 2 ? address(parts[0]) : std::nullopt;
            if (!client) return std::nullopt;
            result.sourceClient = *client;
            result.sourceName = std::string(parts[1]);
            first = false;
            continue;
        }
        const auto client = parts.size() == 4 ? address(parts[0]) : std::nullopt;
        const auto port = parts.size() == 4 ? address(parts[1]) : std::nullopt;
        if (!client || !port) return std::nullopt;
        result.readers.push_back({*client, *port, std::string(parts[2]), std::string(parts[3])});
    }
    if (first) return std::nullopt;
    return result;
}

SeqReadersFile SeqReadersFile::of(std::string_view sourceName) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return {};
    const UniqueFd runtimeFolder = privateFolder(AT_FDCWD, runtime);
    if (!runtimeFolder) return {};
    if (::mkdirat(runtimeFolder.get(), "norv-bridge", 0700) != 0 && errno != EEXIST) return {};
    SeqReadersFile file;
    file.folder_ = privateFolder(runtimeFolder.get(), "norv-bridge");
    if (!file.folder_) return {};
    // A port's name holds 63 bytes: at most 189 once encoded, within a file name's 255.
    file.name_ = "sequencer-readers.";
    constexpr char kHex[] = "0123456789ABCDEF";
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
    file.path_ = std::string(runtime) + "/norv-bridge/" + file.name_;
    return file;
}

std::optional<SeqReaders> SeqReadersFile::read() const {
    struct stat entry {};
    if (!folder_ || ::fstatat(folder_.get(), name_.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    if (S_ISREG(entry.st_mode)) return readRecord(folder_.get(), name_, entry);
    forget();
    return std::nullopt;
}

void SeqReadersFile::forget() const {
    struct stat entry {};
    if (!folder_ || ::fstatat(folder_.get(), name_.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    // A link itself, never what it names, and a folder only when empty.
    if (::unlinkat(folder_.get(), name_.c_str(), S_ISDIR(entry.st_mode) ? AT_REMOVEDIR : 0) != 0 &&
        errno != ENOENT)
        std::fprintf(stderr,
                     "NorvMIDIHelper: %s could not be removed (%s): the programs reading the "
                     "output port are not kept for the next start until it is.\n",
                     path_.c_str(), std::strerror(errno));
}

bool SeqReadersFile::keep(const SeqReaders& readers) const {
    const std::string text = readers.format();
    if (!folder_ || text.empty()) return false;
    const std::string partial = name_ + ".new";
    ::unlinkat(folder_.get(), partial.c_str(), 0);
    UniqueFd fd(::openat(folder_.get(), partial.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    int error = fd ? writeAll(fd.get(), text) : errno;
    if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
    fd.reset();
    if (error == 0 &&
        ::renameat(folder_.get(), partial.c_str(), folder_.get(), name_.c_str()) != 0)
        error = errno;
    if (error == 0) return true;
    ::unlinkat(folder_.get(), partial.c_str(), 0);
    std::fprintf(stderr,
                 "NorvMIDIHelper: %s could not be written (%s): the programs reading the output "
                 "port now are not kept for the next start; the record from before stays.\n",
                 path_.c_str(), std::strerror(error));
    return false;
}

std::vector<SeqReaders::Reader> currentReaders(snd_seq_t* seq, int port) {
    std::vector<SeqReaders::Reader> readers;
    snd_seq_query_subscribe_t* query = nullptr;
    snd_seq_query_subscribe_alloca(&query);
    snd_seq_addr_t root{uint8_t(snd_seq_client_id(seq)), uint8_t(port)};
    snd_seq_query_subscribe_set_root(query, &root);
    snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_READ);
    snd_seq_client_info_t* client = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_t* info = nullptr;
    snd_seq_port_info_alloca(&info);
    for (int index = 0; index <= kAddressLimit; ++index) {
        snd_seq_query_subscribe_set_index(query, index);
        if (snd_seq_query_port_subscribers(seq, query) < 0) break;
        const snd_seq_addr_t* reader = snd_seq_query_subscribe_get_addr(query);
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
    const snd_seq_addr_t sender{uint8_t(snd_seq_client_id(seq)), uint8_t(port)};
    int connected = 0;
    for (const SeqReaders::Reader& r : readers) {
        // Only the same program's port: a number another program took since is left alone.
        if (snd_seq_get_any_client_info(seq, r.client, client) < 0 ||
            snd_seq_get_any_port_info(seq, r.client, r.port, info) < 0 ||
            r.clientName != snd_seq_client_info_get_name(client) ||
            r.portName != snd_seq_port_info_get_name(info))
            continue;
        const snd_seq_addr_t dest{uint8_t(r.client), uint8_t(r.port)};
        snd_seq_port_subscribe_set_sender(subscription, &sender);
        snd_seq_port_subscribe_set_dest(subscription, &dest);
        if (snd_seq_subscribe_port(seq, subscription) == 0) ++connected;
    }
    return connected;
}

}  // namespace norv
