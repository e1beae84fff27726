// What the two ways a file is replaced (a settings save, and a plain whole-file write such as the
// CSV export) do at the edges a desktop holds: files the user cannot read or write, links that
// name no file yet or lead through linked folders, a folder that cannot be listed, what killed
// writers left, the user's own backups beside the file, hand edits, a temporary folder that
// cannot be used, another writer.
#include "core/user_defaults.h"
#include "core/whole_file_writer.h"
#include "tests/support/core/runtime_test_support.h"
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <ctime>
#include <functional>
#include <optional>

namespace norv {
namespace {

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

void age(const QString& path, time_t seconds) {
    const timespec times[2] = {{std::time(nullptr) - seconds, 0},
                               {std::time(nullptr) - seconds, 0}};
    ASSERT_EQ(
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Replaces `path` with a file whose setting "key" is "new": the settings store, or the plain
// writer with the bytes the settings store would write.
using Write = std::function<std::optional<QString>(const QString& path)>;
std::optional<QString> saveSetting(const QString& path) {
    return UserDefaults(path).setValue("key", "new");
}
std::optional<QString> writeFile(const QString& path) {
    return WholeFileWriter::write(path, "[General]\nkey=new\n");
}

struct Edge {
    const char* name;
    // Lays out the folder; returns the path the writer is given and, when the write is to be
    // done, where the new file must end up (else the old one must stay as it was).
    std::function<std::pair<QString, QString>(const QString& folder)> prepare;
    const char* refusal = nullptr;  // the reason a refused write says
};

void PrintTo(const Edge& edge, std::ostream* out) { *out << edge.name; }

const QByteArray kOld = "[General]\nkey=old\nother=kept\n";

std::pair<QString, QString> modeFile(const QString& folder, int mode) {
    test::writeFile(folder + "/settings.conf", kOld, mode);
    return {folder + "/settings.conf", QString()};
}

// The file with `content`, to be replaced where it stands.
std::pair<QString, QString> file(const QString& folder, const QByteArray& content) {
    test::writeFile(folder + "/settings.conf", content, 0600);
    return {folder + "/settings.conf", folder + "/settings.conf"};
}

// $TMPDIR as `path` for this case (the test puts it back).
std::pair<QString, QString> withTmpdir(const QString& folder, const QString& path) {
    qputenv("TMPDIR", QFile::encodeName(path));
    return file(folder, kOld);
}

const Edge kEdges[] = {
    // Another account's file left unreadable (root too keeps a file no one may read).
    {"Unreadable", [](const QString& folder) { return modeFile(folder, 0200); },
     "Permission denied"},
    {"ReadOnly", [](const QString& folder) { return modeFile(folder, 0444); }, "Permission denied"},
    // A dotfile manager's link, onto a file not made yet: the link stays, the file is made there.
    {"DanglingLink",
     [](const QString& folder) {
         EXPECT_TRUE(QDir(folder).mkpath("dotfiles/norv"));
         EXPECT_TRUE(QFile::link("dotfiles/norv/link.conf", folder + "/settings.conf"));
         EXPECT_TRUE(QFile::link("settings.conf", folder + "/dotfiles/norv/link.conf"));
         return std::pair{folder + "/settings.conf", folder + "/dotfiles/norv/settings.conf"};
     },
     nullptr},
    // A drop folder: written and entered, never listed, so never synced either.
    {"UnlistableFolder",
     [](const QString& folder) {
         EXPECT_TRUE(QDir(folder).mkdir("drop"));
         ::chmod(QFile::encodeName(folder + "/drop").constData(), 0300);
         return std::pair{folder + "/drop/settings.conf", folder + "/drop/settings.conf"};
     },
     nullptr},
    // A killed writer's new file goes; a live one's, held by its lock, stays.
    {"KilledWritersFiles",
     [](const QString& folder) {
         test::writeFile(folder + "/.norv-write-killed", "partial", 0600);
         age(folder + "/.norv-write-killed", 120);
         test::writeFile(folder + "/.norv-write-live", "", 0600);
         age(folder + "/.norv-write-live", 120);
         return file(folder, kOld);
     },
     nullptr},
    // Hand edits QSettings reads past (issue 67): every key it reads is kept, the rest goes.
    {"CommentLine",
     [](const QString& folder) {
         return file(folder, "[General]\n# note\nkey=old\nother=kept\n");
     }},
    {"ByteOrderMark", [](const QString& folder) { return file(folder, "\xef\xbb\xbf" + kOld); }},
    {"StrayLine",
     [](const QString& folder) { return file(folder, "[General]\nkey=old\nstray\nother=kept\n"); }},
    {"SemicolonComment",
     [](const QString& folder) {
         return file(folder, "[General]\nkey=old\nstray ; note\n; note\nother=kept\n");
     }},
    // Reading and saving need no temporary folder: one missing, one this user cannot write.
    {"TmpdirMissing", [](const QString& folder) { return withTmpdir(folder, folder + "/gone"); }},
    {"TmpdirNotWritable",
     [](const QString& folder) {
         EXPECT_TRUE(QDir(folder).mkdir("tmp"));
         ::chmod(QFile::encodeName(folder + "/tmp").constData(), 0500);
         return withTmpdir(folder, folder + "/tmp");
     }},
    // The user's own backups, named like an earlier version's staging files, stay.
    {"UserBackups",
     [](const QString& folder) {
         for (const char* name : {"/settings.conf.20240101.backup", "/settings.conf.1.backup",
                                  "/settings.conf.2.before"}) {
             test::writeFile(folder + name, "mine", 0600);
             age(folder + name, 120);
         }
         return file(folder, kOld);
     }},
    // A dotfile manager's linked folder holding a relative link with "..": read from where it lies.
    {"LinkedFolderAndRelativeLink",
     [](const QString& folder) {
         EXPECT_TRUE(QDir(folder).mkpath("config") && QDir(folder).mkpath("dotfiles/norv"));
         test::writeFile(folder + "/dotfiles/shared/norv.conf", kOld, 0600);
         EXPECT_EQ(
             ::symlink("../dotfiles/norv", QFile::encodeName(folder + "/config/Norv").constData()),
             0);
         EXPECT_EQ(
             ::symlink("../shared/norv.conf",
                       QFile::encodeName(folder + "/dotfiles/norv/settings.conf").constData()),
             0);
         return std::pair{folder + "/config/Norv/settings.conf",
                          folder + "/dotfiles/shared/norv.conf"};
     }},
};

class FileEdges : public ::testing::TestWithParam<std::tuple<const char*, Edge>> {};

TEST_P(FileEdges, AFileIsReplacedWholeWhereItEndsOrKeptWithTheReasonSaid) {
    const auto& [writerName, edge] = GetParam();
    const Write write =
        std::string_view(writerName) == "Settings" ? Write(saveSetting) : Write(writeFile);
    const QTemporaryDir dir;
    const QString folder = dir.path();
    const std::optional<QByteArray> tmpdir =
        qEnvironmentVariableIsSet("TMPDIR") ? std::optional(qgetenv("TMPDIR")) : std::nullopt;
    const auto [given, end] = edge.prepare(folder);
    const int live =
        ::open(QFile::encodeName(folder + "/.norv-write-live").constData(), O_RDONLY | O_CLOEXEC);
    if (live >= 0) ::flock(live, LOCK_EX);
    const QStringList before = entries(QFileInfo(given).absolutePath());
    const bool heldOther = contents(given).contains("other=kept");
    // The settings say a file they cannot read as unread, one they may not replace as unwritten.
    const bool read = std::string_view(writerName) != "Settings" ||
                      ::access(QFile::encodeName(given).constData(), R_OK) == 0;

    const std::optional<QString> failure = write(given);
    tmpdir ? qputenv("TMPDIR", *tmpdir) : qunsetenv("TMPDIR");
    if (live >= 0) ::close(live);
    ::chmod(QFile::encodeName(QFileInfo(given).absolutePath()).constData(), 0700);
    ::chmod(QFile::encodeName(given).constData(), 0600);
    if (edge.refusal) {
        EXPECT_EQ(failure, QStringLiteral("Could not %1 %2: %3")
                               .arg(read ? "write" : "read", given, edge.refusal));
        EXPECT_EQ(contents(given), kOld);
        EXPECT_EQ(entries(folder), before);
        return;
    }
    EXPECT_EQ(failure, std::nullopt);
    EXPECT_EQ(UserDefaults(end).value("key"), "new");
    if (heldOther && std::string_view(writerName) == "Settings") {
        EXPECT_EQ(UserDefaults(end).value("other"), "kept");
    }
    EXPECT_FALSE(QFileInfo(end).isSymLink());
    EXPECT_EQ(QFileInfo(given).isSymLink(), given != end);
    const QStringList after = entries(QFileInfo(end).absolutePath());
    EXPECT_FALSE(after.contains(".norv-write-killed"));
    // Only a killed writer's file goes: whatever else stood beside the file stays.
    const QStringList left = entries(QFileInfo(given).absolutePath());
    for (const QString& name : before) {
        if (name != ".norv-write-killed") {
            EXPECT_TRUE(left.contains(name)) << name.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Edges, FileEdges,
                         ::testing::Combine(::testing::Values("Settings", "PlainFile"),
                                            ::testing::ValuesIn(kEdges)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) +
                                    std::get<1>(info.param).name;
                         });

// A change another writer saved while this one had the file open survives this one's save: a
// hand edit, or an instance in another login session. An empty list, which the file holds as no
// value, blocks no later save.
TEST(SettingsFile, AnotherWritersChangeSurvivesAndNoValueBlocksALaterSave) {
    const QTemporaryDir dir;
    const QString file = dir.filePath("Norv Bridge.conf");
    test::writeFile(file, kOld, 0600);
    test::writeFile(file + ".bak", "mine", 0600);
    age(file + ".bak", 120);
    UserDefaults mine(file);
    UserDefaults theirs(file);
    ASSERT_EQ(theirs.setValue("theirs", 2), std::nullopt);
    ASSERT_EQ(theirs.remove("other"), std::nullopt);
    ASSERT_EQ(mine.setValue("list", QStringList{}), std::nullopt);
    ASSERT_EQ(mine.setValue("key", "mine"), std::nullopt);
    EXPECT_FALSE(mine.unsaved());

    const UserDefaults next(file);
    EXPECT_EQ(next.keys(), QStringList({"key", "list", "theirs"}));
    EXPECT_EQ(next.value("key"), "mine");
    EXPECT_EQ(next.value("theirs").toInt(), 2);
    EXPECT_EQ(entries(dir.path()), QStringList({"Norv Bridge.conf", "Norv Bridge.conf.bak"}));
}

// Root without its power over file modes, on this thread while this lives, as a desktop user.
class AsDesktopUser {
public:
    AsDesktopUser() {
        if (::geteuid() != 0 || ::syscall(SYS_capget, &header_, kept_) != 0) return;
        __user_cap_data_struct without[2] = {kept_[0], kept_[1]};
        without[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped_ = ::syscall(SYS_capset, &header_, without) == 0;
    }
    ~AsDesktopUser() {
        if (dropped_) ::syscall(SYS_capset, &header_, kept_);
    }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct kept_[2] = {};
    bool dropped_ = false;
};

// Another program replaces the file (a hand edit, another login's instance).
void edit(const QString& path, const QByteArray& bytes, int mode = 0600) {
    ::chmod(QFile::encodeName(path).constData(), 0600);
    test::writeFile(path, bytes, mode);
}

struct Held {
    const char* name;
    QByteArray file;  // with its mode, read at start
    int mode;
    std::function<void(UserDefaults&, const QString& path)> since;  // what happened since
    std::vector<UserDefaults::Change> write;
    const char* refusal;  // in what the write says; none: saved
    QByteArray after;     // the file then
};

const Held kHeld[] = {
    {"AnotherTypeWithTheSameText", "[General]\nb=@ByteArray(x)\nfolders=\nname=a, b\n", 0600,
     {}, {{"folders", QStringList{"/a", "/b"}}, {"name", QString("")}, {"b", "x"}}, nullptr,
     "[General]\nb=x\nfolders=/a, /b\nname=\n"},
    {"RemovalOverAnUnreadableFile", "[General]\nk=1\n", 0000, {}, {{"k", std::nullopt}},
     ": Permission denied", "[General]\nk=1\n"},
    {"RemovalAfterAFailedSet", "[General]\nk=1\n", 0000,
     [](UserDefaults& settings, const QString& path) {
         EXPECT_NE(settings.setValue("a", 1), std::nullopt);
         EXPECT_NE(settings.remove("k"), std::nullopt);
         ::chmod(QFile::encodeName(path).constData(), 0600);
     },
     {{"b", 2}}, nullptr, "[General]\na=1\nb=2\n"},
    {"SetBackOverAnotherProgramsEdit", "[General]\nport=9311\n", 0600,
     [](UserDefaults&, const QString& path) { edit(path, "[General]\nport=9400\n"); },
     {{"port", 9311}}, nullptr, "[General]\nport=9311\n"},
    {"SetBackAfterAFailedSaveAndAnotherProgramsEdit", "[General]\nport=9311\n", 0444,
     [](UserDefaults& settings, const QString& path) {
         EXPECT_NE(settings.setValue("port", 9400), std::nullopt);
         edit(path, "[General]\nport=9500\n", 0444);
     },
     {{"port", 9311}}, ": Permission denied", "[General]\nport=9500\n"},
    {"AnotherProgramsOtherKeySurvives", "[General]\nport=9311\n", 0600,
     [](UserDefaults&, const QString& path) { edit(path, "[General]\nport=9311\nx=1\n"); },
     {{"port", 9400}}, nullptr, "[General]\nport=9400\nx=1\n"},
    // Another change's failure is said by its own write.
    {"HeldWhileAnotherWaits", "[General]\nport=9311\nrate=10\n", 0444,
     [](UserDefaults& settings, const QString&) {
         EXPECT_NE(settings.setValue("rate", 30), std::nullopt);
     },
     {{"port", 9311}}, nullptr, "[General]\nport=9311\nrate=10\n"},
    // Said at once, naming what stands there; set back, it waits no more, though unlocked.
    {"SetBackWhereAFolderStandsForTheLock", "[General]\nport=9311\n", 0600,
     [](UserDefaults& settings, const QString& path) {
         QDir().mkdir(path + ".lock");
         EXPECT_EQ(settings.setValue("port", 9400),
                   QString("Could not lock %1: a folder stands where its lock file %1.lock goes")
                       .replace("%1", path));
     },
     {{"port", 9311}}, nullptr, "[General]\nport=9311\n"},
};

// A change is said saved only when the file, read as it stands, holds it as a save writes it;
// otherwise it is written, or waits and its write says why; saved() only once none waits.
TEST(SettingsFile, AChangeIsHeldOnlyWhenTheFileAsItStandsHoldsIt) {
    for (const Held& row : kHeld) {
        SCOPED_TRACE(row.name);
        const QTemporaryDir dir;
        const QString path = dir.filePath("Norv Bridge.conf");
        test::writeFile(path, row.file, row.mode);
        const AsDesktopUser desktopUser;
        UserDefaults settings(path);
        if (row.since) row.since(settings, path);
        int saved = 0;
        QObject::connect(&settings, &UserDefaults::saved, [&saved] { ++saved; });
        const std::optional<QString> said = settings.write(row.write);
        ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
        ::chmod(QFile::encodeName(path).constData(), 0600);
        EXPECT_TRUE(row.refusal ? said && said->endsWith(row.refusal) : !said)
            << said.value_or("").toStdString();
        EXPECT_EQ(saved, settings.unsaved() ? 0 : 1);
        EXPECT_EQ(contents(path), row.after);
    }
}

// A file system that refuses to change permissions (sshfs, some gvfs mounts) still gets its file:
// fchmod and its relatives answer EPERM in a child made so.
TEST(WholeFileWriterDeathTest, AFileSystemThatRefusesPermissionsStillGetsTheFile) {
    const QTemporaryDir dir;
    const QString file = dir.filePath("take.csv");
    test::writeFile(file, "old", 0640);
    const auto refusingPermissions = [&file] {
        sock_filter rules[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fchmod, 2, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fchmodat, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        };
        sock_fprog program{sizeof rules / sizeof rules[0], rules};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            ::_exit(2);
        ::_exit(WholeFileWriter::write(file, "new") ? 1 : 0);
    };
    EXPECT_EXIT(refusingPermissions(), ::testing::ExitedWithCode(0),
                "its old permissions: Operation not permitted");
    EXPECT_EQ(contents(file), "new");
}

}  // namespace
}  // namespace norv
