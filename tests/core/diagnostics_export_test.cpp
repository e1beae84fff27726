#include "core/bridge_process_controller.h"
#include "tests/support/core/engine_test_support.h"
#include "tests/support/core/log_capture.h"
#include "tests/support/core/runtime_test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <sys/stat.h>

namespace norv {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// The manifest the fake exporter puts into its archive, read back with Python's zipfile.
nlohmann::json archiveManifest(const QString& archive) {
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).read('manifest.json').decode())"),
                  archive});
    python.waitForFinished(10000);
    return nlohmann::json::parse(python.readAllStandardOutput().toStdString(), nullptr, false);
}

class DiagnosticsExportTest : public test::EngineTest {
protected:
    std::optional<DiagnosticsExportError> exportTo(BridgeProcessController& controller, const QString& destination) {
        bool finished = false;
        std::optional<DiagnosticsExportError> outcome;
        controller.exportDiagnostics(destination, [&](std::optional<DiagnosticsExportError> error) {
            finished = true;
            outcome = std::move(error);
        });
        EXPECT_FALSE(finished);  // always reported later, from the event loop
        EXPECT_TRUE(waitUntil([&] { return finished; }, 15s));
        return outcome;
    }
};

TEST_F(DiagnosticsExportTest, WritesTheArchiveWithTheRunningEnginesCredentialsOnly) {
    auto controller = makeController();
    const QString idle = temp.filePath(QStringLiteral("idle.zip"));
    EXPECT_FALSE(exportTo(*controller, idle).has_value());
    EXPECT_EQ(archiveManifest(idle),
              nlohmann::json({{"desktop_version", "development"},
                              {"admin_token_present", false},
                              {"admin_certificate_present", false}}));

    controller->start(configuration());
    waitForEngine(*controller);
    const QString running = temp.filePath(QStringLiteral("running.zip"));
    EXPECT_FALSE(exportTo(*controller, running).has_value());
    EXPECT_EQ(archiveManifest(running).value("admin_token_present", false), true);
    EXPECT_EQ(archiveManifest(running).value("admin_certificate_present", false), true);
    EXPECT_TRUE(controller->isRunning());
}

// An exporter that fails or is ended part way has written only a new file beside the user's:
// the old file stays as it was, with nothing beside it. A successful one replaces it.
TEST_F(DiagnosticsExportTest, FailuresCarryTheirCodesAndLeaveTheOldFile) {
    const QString folder = temp.filePath(QStringLiteral("exports"));
    const QString destination = folder + QStringLiteral("/diagnostics.zip");
    test::writeFile(destination, "the old archive");
    const auto untouched = [&] {
        QFile old(destination);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("diagnostics.zip")});
        EXPECT_EQ(old.open(QIODevice::ReadOnly) ? old.readAll() : QByteArray(), QByteArray("the old archive"));
    };
    writeScenario({{"admin_port", 0}, {"export_status", 5}});
    auto error = exportTo(*makeController(), destination);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain(), QStringLiteral("NorvBridge"));
    EXPECT_EQ(error->code, 5);  // the exporter's own status
    EXPECT_EQ(error->message, QStringLiteral("Could not export diagnostics. Check the destination folder."));
    untouched();

    writeScenario({{"admin_port", 0}, {"export_delay", 30}});
    auto options = this->options();
    options.exportTimeout = test::scaled(400ms);
    auto hurried = makeController(options);
    error = exportTo(*hurried, destination);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, 2);
    EXPECT_EQ(error->message, QStringLiteral("Diagnostic export timed out. Try again."));
    EXPECT_TRUE(waitUntil([&] { return hurried->findChildren<QProcess*>().isEmpty(); }, 5s));
    untouched();
    writeScenario({{"admin_port", 0}});
    EXPECT_FALSE(exportTo(*makeController(), destination).has_value());
    EXPECT_EQ(archiveManifest(destination).value("desktop_version", ""), "development");

    options.resourceFolder = temp.filePath(QStringLiteral("partial"));
    test::writeFile(options.resourceFolder + QStringLiteral("/BridgeRuntime/tools/run_bridge.py"), "");
    error = exportTo(*makeController(options), temp.filePath(QStringLiteral("a.zip")));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, 1);
    EXPECT_EQ(error->message, QStringLiteral("Bundled Python runtime unavailable"));
    options.resourceFolder = temp.filePath(QStringLiteral("nothing"));
    error = exportTo(*makeController(options), temp.filePath(QStringLiteral("b.zip")));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, QStringLiteral("Bundled diagnostic exporter unavailable"));
}

// The destination's edges are every writer's: a read-only archive is kept and the export said
// failed; a link naming no file yet gets its archive where it points; a drop folder, which
// cannot be listed and so not synced, has its archive said written.
TEST_F(DiagnosticsExportTest, ADestinationsLinksAndPermissionsAreKept) {
    auto controller = makeController();
    const QString readOnly = temp.filePath(QStringLiteral("read-only.zip"));
    test::writeFile(readOnly, "the old archive", 0444);
    const test::LogCapture log;
    const auto refused = exportTo(*controller, readOnly);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->message, QStringLiteral("Could not export diagnostics. Check the destination folder."));
    EXPECT_TRUE(log.contains(QtWarningMsg, test::kProcessCategory, "Could not write " + readOnly + ": Permission denied"));
    QFile old(readOnly);
    EXPECT_EQ(old.open(QIODevice::ReadOnly) ? old.readAll() : QByteArray(), QByteArray("the old archive"));

    ASSERT_TRUE(QDir(temp.path()).mkpath(QStringLiteral("drive/archives")));
    const QString link = temp.filePath(QStringLiteral("linked.zip"));
    ASSERT_TRUE(QFile::link(QStringLiteral("drive/archives/diagnostics.zip"), link));
    EXPECT_FALSE(exportTo(*controller, link).has_value());
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(archiveManifest(temp.filePath(QStringLiteral("drive/archives/diagnostics.zip"))).value("desktop_version", ""),
              "development");

    const QString drop = temp.filePath(QStringLiteral("drop"));
    ASSERT_TRUE(QDir(temp.path()).mkdir(QStringLiteral("drop")));
    ::chmod(QFile::encodeName(drop).constData(), 0300);
    const auto dropped = exportTo(*controller, drop + QStringLiteral("/diagnostics.zip"));
    ::chmod(QFile::encodeName(drop).constData(), 0700);
    EXPECT_FALSE(dropped.has_value());
    EXPECT_EQ(archiveManifest(drop + QStringLiteral("/diagnostics.zip")).value("desktop_version", ""), "development");
}

// The time-out runs on a precise timer: the default kind, for intervals this long, may end an
// export up to 5 % before its time.
TEST_F(DiagnosticsExportTest, TheTimeOutNeverEndsAnExportBeforeItsTime) {
    writeScenario({{"admin_port", 0}, {"export_delay", 30}});
    auto options = this->options();
    options.exportTimeout = 5000ms;
    auto controller = makeController(options);
    QElapsedTimer clock;
    clock.start();
    const auto error = exportTo(*controller, temp.filePath(QStringLiteral("slow.zip")));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, 2);
    EXPECT_GE(clock.elapsed(), 5000);
}

}  // namespace
}  // namespace norv
