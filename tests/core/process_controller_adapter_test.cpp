// The store's engine seam over the real supervisor: what the pages read and the export's outcome
// arrive as the store's plain values.
#include "core/process_controller_adapter.h"
#include "tests/support/core/engine_test_support.h"
#include "tests/support/core/runtime_test_support.h"
#include "tests/support/core/store_fakes.h"

namespace norv {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

class ProcessControllerAdapterTest : public test::EngineTest {
protected:
    // The export's error text once it arrives; nothing on success.
    std::optional<QString> exportWith(ProcessControllerAdapter& engine, const QString& destination) {
        bool finished = false;
        std::optional<QString> outcome;
        engine.exportDiagnostics(destination, [&](std::optional<QString> error) {
            finished = true;
            outcome = std::move(error);
        });
        EXPECT_TRUE(waitUntil([&] { return finished; }, 15s));
        return outcome;
    }
};

TEST_F(ProcessControllerAdapterTest, LogsFollowTheBufferAndExportsReportTheirErrorText) {
    ProcessControllerAdapter engine(store, options());
    int changes = 0;
    engine.setChangeHandler([&] { ++changes; });
    EXPECT_FALSE(engine.lastError());
    EXPECT_FALSE(engine.identityFingerprint());
    engine.controller().diagnosticBuffer().appendLine(QStringLiteral("one line"));
    engine.refreshLogs();
    EXPECT_EQ(engine.logLines(), QStringList{QStringLiteral("one line")});
    EXPECT_EQ(changes, 1);

    EXPECT_FALSE(exportWith(engine, temp.filePath(QStringLiteral("out.zip"))));
    EXPECT_EQ(exportWith(engine, temp.filePath(QStringLiteral("missing/folder/out.zip"))),
              QStringLiteral("Could not export diagnostics. Check the destination folder."));
}

// A settings file the user edited by hand, with a line QSettings reads past (a comment, a UTF-8
// byte-order mark): the engine the store starts has the file's own Wi-Fi, Bonjour and port.
TEST_F(ProcessControllerAdapterTest, TheEngineStartsWithAHandEditedFilesValues) {
    const QByteArray values = "bridge.connections.wirelessEnabled=false\n"
                              "bridge.connections.bonjourEnabled=false\n"
                              "bridge.connections.publicPort=9400\n";
    for (const QByteArray& content : {"[General]\n# Wi-Fi off for the studio\n" + values,
                                      "\xef\xbb\xbf[General]\n" + values}) {
        const QString file = temp.filePath(QStringLiteral("Norv Bridge.conf"));
        test::writeFile(file, content, 0600);
        UserDefaults settings(file);
        test::ScriptedDialogs dialogs;
        auto owned = std::make_unique<ProcessControllerAdapter>(store, options());
        ProcessControllerAdapter& engine = *owned;
        BridgeStore bridge(std::make_unique<test::FakeAdminClient>(), std::move(owned),
                           std::make_unique<test::FakeBluetooth>(), dialogs, settings);
        bridge.startBridge();
        waitForEngine(engine.controller());
        const QStringList arguments = test::processArguments(engine.controller().processId());
        EXPECT_EQ(arguments.mid(5, 4), QStringList({QStringLiteral("--public-host"), QStringLiteral("127.0.0.1"),
                                                    QStringLiteral("--public-port"), QStringLiteral("9400")}))
            << content.toStdString();
        EXPECT_TRUE(arguments.contains(QStringLiteral("--no-bonjour"))) << arguments.join(u' ').toStdString();
        engine.controller().stop();
        ASSERT_TRUE(waitUntil([&] { return !engine.controller().hasProcess(); }));
    }
}

}  // namespace
}  // namespace norv
