/*
 * Runs one child process through a QProcess, guarded by two single-shot timers. The deadline
 * starts with the run; when it fires, the run reports a time-out, asks the child to end and starts
 * the grace timer, which kills the child if it is still there. finish() is the one reporting path
 * and sets reported_, so a later finished signal only deletes the object. The object deletes
 * itself only once it has reported and the child is no longer running.
 */
#include "live/remote_script_process.h"

#include <QCoreApplication>
#include <QProcess>

namespace norv {

RemoteScriptProcess::RemoteScriptProcess(Timing timing, QObject* parent)
    : QObject(parent), timing_(timing), process_(new QProcess(this)) {
    deadline_.setSingleShot(true);
    deadline_.setTimerType(Qt::PreciseTimer);
    grace_.setSingleShot(true);
    grace_.setTimerType(Qt::PreciseTimer);
    connect(&deadline_, &QTimer::timeout, this, &RemoteScriptProcess::onDeadline);
    connect(&grace_, &QTimer::timeout, this, &RemoteScriptProcess::onGraceOver);
    connect(process_, &QProcess::readyReadStandardOutput, this, &RemoteScriptProcess::drain);
    connect(process_, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        onFinished(exitCode, status == QProcess::CrashExit);
    });
    // Only a failure to start ends the run here; a crash arrives through the finished signal.
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        Result result;
        result.kind = Result::Kind::FailedToStart;
        result.startError = process_->errorString();
        finish(std::move(result));
    });
}

RemoteScriptProcess::~RemoteScriptProcess() {
    // Disconnected first, so the finished signal from the wait below reaches no handler on an
    // object being destroyed.
    process_->disconnect(this);
    if (process_->state() != QProcess::NotRunning) {
        // Only when the application object goes away with a run still going (runs delete
        // themselves once their child is gone): SIGKILL cannot be ignored, reaping is quick.
        process_->kill();
        process_->waitForFinished(1000);
    }
}

void RemoteScriptProcess::start(const QString& program, const QStringList& arguments,
                                const QProcessEnvironment& environment, Completion done) {
    done_ = std::move(done);
    process_->setProgram(program);
    process_->setArguments(arguments);
    process_->setProcessEnvironment(environment);
    process_->setStandardInputFile(QProcess::nullDevice());
    process_->setStandardErrorFile(QProcess::nullDevice());
    process_->setReadChannel(QProcess::StandardOutput);
    deadline_.start(timing_.limit);
    process_->start(QIODevice::ReadOnly);
}

void RemoteScriptProcess::abandon() {
    // With done_ cleared, finish() calls nothing. Reparenting keeps a running child's object alive
    // after the owner and its children are deleted.
    done_ = nullptr;
    if (process_->state() != QProcess::NotRunning)
        setParent(QCoreApplication::instance());
}

void RemoteScriptProcess::drain() {
    const QByteArray chunk = process_->readAllStandardOutput();
    // If 10 bytes of room are left and 100 arrive, 10 are kept and overflowed_ is set; once the
    // buffer is full, nothing more is added.
    const qsizetype room = outputLimit - output_.size();
    if (chunk.size() > room) {
        output_.append(chunk.left(room));
        overflowed_ = true;
    } else {
        output_.append(chunk);
    }
}

// The time-out is reported at once; the child is asked to end and, past the grace period, made
// to. This object stays until the child is reaped.
void RemoteScriptProcess::onDeadline() {
    process_->terminate();
    grace_.start(timing_.terminateGrace);
    Result result;
    result.kind = Result::Kind::TimedOut;
    finish(std::move(result));
}

void RemoteScriptProcess::onGraceOver() {
    if (process_->state() != QProcess::NotRunning) process_->kill();
}

void RemoteScriptProcess::onFinished(int exitCode, bool crashed) {
    // The time-out was already reported, so the child's end only releases the object.
    if (reported_) {
        deleteLater();
        return;
    }
    drain();
    Result result;
    result.exitCode = crashed ? -1 : exitCode;
    result.output = std::move(output_);
    result.overflowed = overflowed_;
    finish(std::move(result));
}

void RemoteScriptProcess::finish(Result result) {
    deadline_.stop();
    reported_ = true;
    // A child still running after a time-out delays deletion until onFinished sees reported_.
    if (process_->state() == QProcess::NotRunning)
        deleteLater();
    // done_ is moved out and cleared before the call, so the callback runs at most once.
    Completion done = std::move(done_);
    done_ = nullptr;
    if (done)
        done(result);
}

}  // namespace norv
