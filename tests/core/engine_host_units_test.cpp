// The engine host's small units: the adb lookup, the non-blocking port probe and the process
// hardening.
#include "core/adb_lookup.h"
#include "core/port_probe.h"
#include "core/process_hardening.h"
#include "tests/support/core/engine_test_support.h"
#include "tests/support/core/runtime_test_support.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <algorithm>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace norv {
namespace {

using namespace std::chrono_literals;

TEST(AdbLookupTest, TheFirstCandidateThatIsAnExecutableFileWins) {
    QTemporaryDir temp;
    const QString named = temp.filePath(QStringLiteral("adb"));
    const QString sdk = temp.filePath(QStringLiteral("Android/Sdk/platform-tools/adb"));
    test::writeFile(named, "#!/bin/sh\n", 0644);
    test::writeFile(sdk, "#!/bin/sh\n", 0755);
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("NORV_ANDROID_ADB_PATH"), named);
    environment.insert(QStringLiteral("HOME"), temp.path());
    EXPECT_EQ(AdbLookup::candidates(environment),
              QStringList({named, sdk, QStringLiteral("/usr/local/bin/adb"),
                           QStringLiteral("/usr/bin/adb")}));
    EXPECT_EQ(AdbLookup::find(environment), sdk);  // the named file is not executable

    QFile::setPermissions(named, QFile::permissions(named) | QFile::ExeOwner);
    EXPECT_EQ(AdbLookup::find(environment), named);
    EXPECT_EQ(AdbLookup::candidates(QProcessEnvironment()),
              QStringList({QStringLiteral("/usr/local/bin/adb"), QStringLiteral("/usr/bin/adb")}));
}

TEST(PortProbeTest, AnswersLaterWhetherSomethingServesTheLoopbackPort) {
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    const auto probe = [](int port) {
        QObject context;
        std::optional<bool> served;
        PortProbe::start(&context, port, 1s, [&](bool answer) { served = answer; });
        EXPECT_FALSE(served.has_value());  // never inside start()
        EXPECT_TRUE(test::waitUntil([&] { return served.has_value(); }));
        return served.value_or(false);
    };
    EXPECT_TRUE(probe(listener.serverPort()));
    EXPECT_FALSE(probe(test::freePort()));
}

// Core dumps are refused for the whole process: checked in a child, so this one stays as it is.
TEST(ProcessHardeningTest, DenyCoreDumpsClearsTheDumpableFlag) {
    if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 1) GTEST_SKIP() << "this test process is not dumpable";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(ProcessHardening::denyCoreDumps() && ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Secrets are overwritten where they lie, and only when the storage is the value's own.
TEST(ProcessHardeningTest, WipeOverwritesOwnStorageAndLeavesSharedCopiesAlone) {
    QByteArray bytes("-----BEGIN PRIVATE KEY-----");
    bytes.detach();
    const char* storage = bytes.constData();
    const qsizetype size = bytes.size();
    ProcessHardening::wipe(bytes);
    EXPECT_TRUE(bytes.isEmpty());
    EXPECT_EQ(std::count(storage, storage + size, '\0'), size);  // the storage stays with the value

    QString text = QString::fromLatin1("0123456789abcdef");
    const QChar* characters = text.constData();
    ProcessHardening::wipe(text);
    EXPECT_TRUE(std::all_of(characters, characters + 16, [](QChar c) { return c.isNull(); }));

    std::string key(64, 'k');
    const char* keyStorage = key.data();
    ProcessHardening::wipe(key);
    EXPECT_EQ(std::count(keyStorage, keyStorage + 64, '\0'), 64);

    QByteArray shared("shared key material");
    const QByteArray copy = shared;
    ProcessHardening::wipe(shared);
    EXPECT_TRUE(shared.isEmpty());
    EXPECT_EQ(copy, QByteArray("shared key material"));
    QString literal = QStringLiteral("static text");
    ProcessHardening::wipe(literal);  // static data: only emptied
    EXPECT_TRUE(literal.isEmpty());
}

}  // namespace
}  // namespace norv
