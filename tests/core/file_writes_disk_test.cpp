#include <gtest/gtest.h>

#include "tests/support/core/engine_test_support.h"
#include "tests/support/core/runtime_test_support.h"
#include "tests/support/private_mounts.h"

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

}  // namespace
}  // namespace norv
