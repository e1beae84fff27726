#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace norv {

// Starts Live for Windows as the desktop starts a program: `wine` runs the executable in the
// prefix that holds it (WINEPREFIX set to that prefix, whatever the application's own says), in a
// process of its own that outlives the application and is not waited for.
class WineLauncher {
public:
    enum class Outcome {
        started,
        notInPrefix,  // not an executable inside a Wine prefix: for the desktop to open
        wineMissing,  // no `wine` on the PATH
        failed,       // `wine` found but not started; `error` says why
    };
    struct Result {
        Outcome outcome = Outcome::notInPrefix;
        QString error;
    };

    // `wine` is looked for on the PATH of `environment`, which it then runs with.
    static Result launch(const QString& executable, const QProcessEnvironment& environment);

    // The `wine` program on `path` (folders separated by ':'); empty when there is none.
    static QString findWine(const QString& path);
};

}  // namespace norv
