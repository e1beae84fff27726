# Sourced from build-asan/ by the test and soak commands: the environment every test and
# every program the tests start runs with.
export QT_QPA_PLATFORM=offscreen
# The sanitizers split their options at ':' and white space, so the suppressions path is quoted:
# the checkout may sit in a folder such as "My Projects".
norv_source_root=$(cd "$PWD/.." && pwd)
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=\"$norv_source_root/tests/lsan.supp\":print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# PipeWire's libjack unloads its modules when a client closes. For a user without real-time
# rights its real-time module reaches for RealtimeKit through libspa-dbus, which loads libdbus-1;
# unloading them takes libdbus's globals, which still point at its locks and shutdown list, out
# of the leak check's sight, and those blocks are then reported as leaks of an unknown module.
# PipeWire's own debugging switch keeps what it loaded mapped until exit, so the check sees
# libdbus's globals and names any real leak's frames.
export PIPEWIRE_DLCLOSE="${PIPEWIRE_DLCLOSE:-false}"
# Mesa's EGL unloads its driver when the application closes its display (on Wayland, Qt's EGL
# client buffer integration opens one with the first window). The driver's globals still hold what
# it keeps for the process's life (on AMD Zen processors, the CPU detection's L3 cache masks), and
# once unloaded those blocks are reported as leaks of an unknown module. Mesa has no switch to keep
# its driver, so the build's stand-in software driver (tests/support/leak_check) opens Mesa's own
# for good: the check sees the driver's globals and names any real leak's frames.
if [ -d "$PWD/tests/mesa-dri" ]; then
  export LIBGL_DRIVERS_PATH="${LIBGL_DRIVERS_PATH:-$PWD/tests/mesa-dri}"
fi
# The fonts the tests draw and measure in are pinned, whatever the desktop has: the project's
# own fontconfig file (monospace is DejaVu Sans Mono). The locale and the time zone stay the
# user's, as the product meets them; a test whose texts depend on either sets its own.
export FONTCONFIG_FILE="$norv_source_root/tests/fontconfig/fonts.conf"
unset norv_source_root
