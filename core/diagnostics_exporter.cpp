#include "core/diagnostics_exporter.h"

#include "core/admin_capability.h"
#include "core/app_log.h"
#include "core/bridge_runtime_files.h"
#include "core/process_hardening.h"
#include "core/whole_file_writer.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

namespace norv {
namespace {

QStringList exporterArguments(const QString& root, const QString& destination) {
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty()) version = QStringLiteral("development");
    return {QStringLiteral("-I"),
            QStringLiteral("-B"),
            QStringLiteral("-u"),
            root + QStringLiteral("/tools/run_bridge.py"),
            QStringLiteral("--export-diagnostics"),
            destination,
            QStringLiteral("--desktop-version"),
            version};
}

// The running engine's token and certificate, so that the exporter can reach that engine; with
// no engine, neither. The allow-list keeps any value inherited by the application out.
QProcessEnvironment exporterEnvironment() {
    QProcessEnvironment environment =
        BridgeRuntimeFiles::environment(QProcessEnvironment::systemEnvironment());
    if (const auto identity = AdminCapability::current()) {
        environment.insert(QStringLiteral("NORV_ADMIN_TOKEN"), identity->token);
        if (identity->certificatePEM)
            environment.insert(QStringLiteral("NORV_ADMIN_CERTIFICATE_PEM"), *identity->certificatePEM);
    }
    return environment;
}

// The new archive beside the destination, which the exporter writes. A child of the exporter's
// process, so it goes only once that process has ended (and been killed, if it had to be): then
// the new file is removed unless it was moved into place.
class StagedArchive : public QObject {
public:
    StagedArchive(const QString& destination, QObject* process) : QObject(process), file(destination) {}
    WholeFileWriter file;
};

// Our own failure with the destination folder, said as the exporter's would be.
DiagnosticsExportError destinationError() {
    return {1, QStringLiteral("Could not export diagnostics. Check the destination folder.")};
}

}  // namespace

DiagnosticsExporter::DiagnosticsExporter(std::chrono::milliseconds timeout,
                                         std::chrono::milliseconds terminationGrace,
                                         QObject* parent)
    : QObject(parent), timeout_(timeout), terminationGrace_(terminationGrace) {}

DiagnosticsExporter::~DiagnosticsExporter() {
    // Our processes die with us (QProcess kills and reaps them); none may call back first.
    for (QProcess* process : findChildren<QProcess*>(Qt::FindDirectChildrenOnly))
        process->disconnect(this);
}

void DiagnosticsExporter::run(const QString& resourceFolder, const QString& destination,
                              Completion completion) {
    const auto fail = [this, &completion](int code, const QString& message) {
        QMetaObject::invokeMethod(
            this,
            [completion, code, message] {
                completion(DiagnosticsExportError{code, message});
            },
            Qt::QueuedConnection);
    };
    const std::optional<QString> root = BridgeRuntimeFiles::shippedRoot(resourceFolder);
    if (!root) return fail(1, QStringLiteral("Bundled diagnostic exporter unavailable"));
    const std::optional<QString> interpreter = BridgeRuntimeFiles::interpreter(*root);
    if (!interpreter) return fail(1, QStringLiteral("Bundled Python runtime unavailable"));

    // The user's file is replaced only by a whole archive: the exporter writes a new file beside
    // it, which is moved into place once the exporter has succeeded.
    auto* process = new QProcess(this);
    auto* staged = new StagedArchive(destination, process);
    if (const std::optional<QString> failure = staged->file.create()) {
        qCWarning(AppLog::process, "%s", qUtf8Printable(*failure));
        delete process;
        return fail(destinationError().code, destinationError().message);
    }
    process->setProgram(*interpreter);
    process->setArguments(exporterArguments(*root, staged->file.newPath()));
    process->setProcessEnvironment(exporterEnvironment());
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    ProcessHardening::guardChild(*process);

    // One outcome per export: the first of exit, failure to start and time-out.
    auto pending = std::make_shared<Completion>(std::move(completion));
    const auto finish = [pending](std::optional<DiagnosticsExportError> outcome) {
        if (!*pending) return;
        std::exchange(*pending, nullptr)(std::move(outcome));
    };
    auto* deadline = new QTimer(process);
    deadline->setSingleShot(true);
    deadline->setTimerType(Qt::PreciseTimer);  // the default kind may fire up to 5 % early
    connect(deadline, &QTimer::timeout, this, [this, process, finish] {
        if (process->state() == QProcess::NotRunning) return;
        // The exporter is ended without waiting; it is deleted once it has exited.
        process->terminate();
        QTimer::singleShot(terminationGrace_, Qt::PreciseTimer, process, [process] {
            if (process->state() != QProcess::NotRunning) process->kill();
        });
        finish(
            DiagnosticsExportError{2, QStringLiteral("Diagnostic export timed out. Try again.")});
    });
    connect(process, &QProcess::finished, this, [process, deadline, finish, staged, pending] {
        deadline->stop();
        process->deleteLater();
        // QProcess reports the signal number as the exit code of a crashed process.
        const int status = process->exitCode();
        // After the time-out nothing is moved into place: the export was reported failed.
        if (status == 0 && *pending) {
            if (const std::optional<QString> failure = staged->file.commit()) {
                qCWarning(AppLog::process, "%s", qUtf8Printable(*failure));
                return finish(destinationError());
            }
            return finish(std::nullopt);
        }
        finish(DiagnosticsExportError{
            status, QStringLiteral("Could not export diagnostics. Check the destination folder.")});
    });
    connect(process, &QProcess::errorOccurred, this,
            [process, finish](QProcess::ProcessError error) {
                if (error != QProcess::FailedToStart) return;
                process->deleteLater();
                finish(DiagnosticsExportError{1, process->errorString()});
            });
    process->start();
    deadline->start(timeout_);
}

}  // namespace norv
