// What one settings save costs: its time, and the syncs it makes (every fsync and fdatasync of
// this process, Qt's included, is counted here), with those of throwaway files: any but the new
// file that becomes the settings file and its folder (QLockFile syncs its lock file, scratch
// files elsewhere would count too). And what reading the file costs. The file
// holds what a desktop's does: the connection settings, the refresh rate and the Live choices.
// Run by hand from build/bench/: core_bench [--benchmark_filter=...]; the folder is $TMPDIR's.
#include <benchmark/benchmark.h>

#include "core/user_defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<long> syncs{0};
std::atomic<long> throwawaySyncs{0};
QByteArray watchedFolder;  // the settings file's folder, resolved

void counted(int fd) {
    ++syncs;
    char link[64];
    char path[PATH_MAX + 1];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = ::readlink(link, path, PATH_MAX);
    const QByteArray target(path, length > 0 ? length : 0);
    if (target != watchedFolder && !target.startsWith(watchedFolder + "/.norv-write-"))
        ++throwawaySyncs;
}

}  // namespace

// Every sync of this process, the settings code's and Qt's, passes through here.
extern "C" int fsync(int fd) {
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    counted(fd);
    return real(fd);
}
extern "C" int fdatasync(int fd) {
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fdatasync"));
    counted(fd);
    return real(fd);
}

namespace {

const QByteArray kDesktopFile =
    "[General]\n"
    "bridge.connections.androidUSBEnabled=true\n"
    "bridge.connections.bluetoothEnabled=false\n"
    "bridge.connections.bonjourEnabled=true\n"
    "bridge.connections.iosUSBEnabled=true\n"
    "bridge.connections.publicPort=9311\n"
    "bridge.connections.requireDeviceApproval=true\n"
    "bridge.connections.wirelessEnabled=true\n"
    "bridge.live.custom=/home/user/.wine/drive_c/ProgramData/Ableton/Live 12 Suite/Program/Ableton "
    "Live 12 Suite.exe\n"
    "bridge.live.library.%2Fhome%2Fuser%2F.wine=/home/user/Music/Ableton/User Library\n"
    "bridge.live.selected=/home/user/.wine/drive_c/ProgramData/Ableton/Live 12 "
    "Suite/Program/Ableton Live 12 Suite.exe\n"
    "midiMonitorRefreshRate=10\n";

struct SettingsFolder {
    SettingsFolder() : file(dir.filePath(QStringLiteral("Norv Bridge.conf"))) {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(kDesktopFile) != kDesktopFile.size())
            std::abort();
        watchedFolder = QFile::encodeName(QDir(dir.path()).canonicalPath());
    }
    QTemporaryDir dir;
    QString file;
};

// One change of one setting, saved: what each click on the Connections page or the refresh rate
// menu costs.
void BM_SaveOneChange(benchmark::State& state) {
    SettingsFolder folder;
    norv::UserDefaults settings(folder.file);
    syncs = throwawaySyncs = 0;
    long failures = 0;
    int rate = 10;
    for (auto _ : state) {
        rate = rate == 10 ? 20 : 10;
        if (settings.setValue(QStringLiteral("midiMonitorRefreshRate"), rate)) ++failures;
    }
    if (failures) state.SkipWithError("a save failed");
    state.counters["syncs_per_save"] =
        benchmark::Counter(double(syncs), benchmark::Counter::kAvgIterations);
    state.counters["throwaway_syncs_per_save"] =
        benchmark::Counter(double(throwawaySyncs), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SaveOneChange)->Unit(benchmark::kMicrosecond);

// Reading the file at start.
void BM_ReadFile(benchmark::State& state) {
    SettingsFolder folder;
    for (auto _ : state) {
        norv::UserDefaults settings(folder.file);
        benchmark::DoNotOptimize(settings.keys().size());
    }
}
BENCHMARK(BM_ReadFile)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
