#include "live/wine_launcher.h"

#include "live/wine_prefix.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace norv {

QString WineLauncher::findWine(const QString& path) {
    // Only the given PATH: an empty one finds nothing rather than the application's own.
    for (const QString& folder : path.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QFileInfo candidate(QDir(folder).filePath(QStringLiteral("wine")));
        if (candidate.isFile() && candidate.isExecutable()) return candidate.absoluteFilePath();
    }
    return {};
}

WineLauncher::Result WineLauncher::launch(const QString& executable, const QProcessEnvironment& environment) {
    const QString prefix = WinePrefix::containing(executable);
    if (prefix.isEmpty() || !WinePrefix::isLiveExecutableName(QFileInfo(executable).fileName()))
        return {Outcome::notInPrefix, {}};
    const QString wine = findWine(environment.value(QStringLiteral("PATH")));
    if (wine.isEmpty()) return {Outcome::wineMissing, {}};

    QProcessEnvironment withPrefix = environment;
    withPrefix.insert(QStringLiteral("WINEPREFIX"), QFileInfo(prefix).absoluteFilePath());
    QProcess process;
    process.setProgram(wine);
    process.setArguments({QFileInfo(executable).absoluteFilePath()});
    process.setProcessEnvironment(withPrefix);
    process.setWorkingDirectory(QFileInfo(executable).absolutePath());
    // Nothing of the application's own standard streams: a reader of its output would otherwise
    // wait for Live to end.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached()) return {Outcome::failed, process.errorString()};
    return {Outcome::started, {}};
}

}  // namespace norv
