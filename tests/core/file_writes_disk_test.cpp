#include <gtest/gtest.h>

#include "core/bridge_tls_identity_store.h"
#include "core/memory_bridge_identity_vault.h"
#include "tests/support/core/engine_test_support.h"
#include "tests/support/core/runtime_test_support.h"
#include "tests/support/private_mounts.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>

namespace norv {
namespace {

QStringList entries(const QString& folder) { return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }

class DiagnosticsExportOnDisk : public test::EngineTest {};

// A full disk: the exporter fails, and the user's old archive stays as it was, nothing beside it.
TEST_F(DiagnosticsExportOnDisk, AFullDiskLeavesTheOldArchive) {
    test::SmallDisk disk(64 * 1024);
    if (disk.path().empty()) GTEST_SKIP() << disk.why();
    const QString folder = QString::fromStdString(disk.path());
    QFile old(folder + QStringLiteral("/diagnostics.zip"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly) && old.write("old") == 3 && old.flush() && disk.fillLeaving(0));
    old.close();
    auto controller = makeController();
    std::optional<int> code;
    controller->exportDiagnostics(old.fileName(), [&](auto error) { code = error ? error->code : 0; });
    ASSERT_TRUE(test::waitUntil([&] { return code && controller->findChildren<QProcess*>().isEmpty(); }));
    EXPECT_EQ(code, 3);  // the exporter could not write
    EXPECT_EQ(entries(folder), QStringList({QStringLiteral(".filler"), QStringLiteral("diagnostics.zip")}));
    EXPECT_EQ(old.open(QIODevice::ReadOnly) ? old.readAll() : QByteArray(), QByteArray("old"));
}

// Making the identity in a full temporary folder (nothing free; or one page, where openssl writes
// empty files and still succeeds) is said as a failure to create it, the reason kept for the log;
// nothing is stored or left behind. A folder that a killed generation left, with its key, goes;
// one that a running generation holds stays.
TEST(IdentityOnDisk, AFullTemporaryFolderFailsAsNotCreatedAndLeavesNothing) {
    for (const std::size_t leaveFree : {0, 4096}) {
        test::SmallDisk disk(64 * 1024);
        if (disk.path().empty()) GTEST_SKIP() << disk.why();
        const QString folder = QString::fromStdString(disk.path());
        test::writeFile(folder + QStringLiteral("/norv-identity-left/key.pem"), "", 0600);  // frees no room
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/norv-identity-held")));
        const int holder = ::open(QFile::encodeName(folder + QStringLiteral("/norv-identity-held")).constData(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
        ASSERT_TRUE(disk.fillLeaving(leaveFree));
        const QByteArray savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(folder));
        auto vault = std::make_shared<MemoryBridgeIdentityVault>();
        try {
            BridgeTLSIdentityStore(vault, [] { return BridgeTLSIdentity::generate(); }).loadOrCreate();
            ADD_FAILURE() << "an identity was made";
        } catch (const BridgeTLSIdentityError& error) {
            EXPECT_EQ(error.description(), QStringLiteral("Could not create the Bridge identity."));
            const char* why = leaveFree == 0 ? "No space left on device" : "(0 bytes free there)";
            EXPECT_TRUE(error.reason().contains(QLatin1String(why))) << error.reason().toStdString();
        }
        qputenv("TMPDIR", savedTmp);
        ::close(holder);
        EXPECT_EQ(entries(folder), QStringList({QStringLiteral(".filler"), QStringLiteral("norv-identity-held")}));
        EXPECT_FALSE(vault->read().has_value());
    }
}

}  // namespace
}  // namespace norv
