#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  # toolchain and build
  build-essential cmake ninja-build pkg-config git ccache
  clang-14 libclang-rt-14-dev
  # libraries
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev
  qtkeychain-qt6-dev libssl-dev
  nlohmann-json3-dev zlib1g-dev libicu-dev
  libasound2-dev libjack-jackd2-dev libbluetooth-dev libsystemd-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # run time and test services
  openssl python3 jackd2 gnome-keyring dbus dbus-x11 libsecret-tools
  # the helper's tests on PipeWire: the server, WirePlumber and PipeWire's libjack
  pipewire pipewire-bin wireplumber pipewire-jack
  # the helper's test of a cut link joins network namespaces of its own with a veth pair
  iproute2
  # the tests' ALSA sequencer stand-in, served through FUSE
  libfuse3-dev fuse3
  qt6-qpa-plugins libqt6svg6 xvfb xauth procps zip unzip
  # the fonts the tests pin (tests/fontconfig), and the fonts most desktops carry, with which
  # CI also runs a share of the tests
  fonts-dejavu-core fonts-noto-core fonts-noto-mono
  # the locales that locale tests and CI's runs use (generated below)
  locales
  # the monitor's demo probe (bench/ui) clicks through XTEST
  libxtst6
  # the fake BlueZ of the Bluetooth tests and the keyring's stand-in prompter (its secret exchange)
  python3-dbus python3-gi python3-cryptography
  # Wayland: Qt's platform plugin and the compositor (headless) the Wayland test runs in; libxcb's
  # headers for the tests that close the X11 window as a window manager would
  qt6-wayland weston libxcb1-dev
  # a later launch's Wayland activation token goes to the compositor over Qt's connection:
  # Qt's platform interface, libwayland-client and the xdg-activation protocol it is generated from
  qt6-base-private-dev libwayland-dev wayland-protocols
  # on Wayland the application opens EGL (Qt's EGL client buffer integration) through Mesa's EGL
  # and, with no GPU, its software driver, as every desktop has them (Qt's GUI library depends on
  # them already); named here since the leak check keeps that driver loaded (scripts/test-env.sh)
  libegl1 libegl-mesa0 libgl1-mesa-dri
  # the Debian package (scripts/package.sh) and its checks
  dpkg-dev file gzip man-db groff-base lintian appstream desktop-file-utils
)

SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
else
  # sudo drops the caller's environment, so the setting goes through env to apt and debconf.
  apt=("${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive)
  echo "jackd2 jackd/tweak_rt_limits boolean false" | "${apt[@]}" debconf-set-selections || true
  "${apt[@]}" apt-get update -qq
  "${apt[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The locales the tests and CI's runs use, generated once: German (a decimal comma), Turkish (its
# own dotted and dotless i) and Egyptian Arabic (Arabic-Indic digits).
wanted=(de_DE tr_TR ar_EG)
generate=()
for name in "${wanted[@]}"; do
  if ! locale -a 2>/dev/null | grep -qix "${name}\.utf-\?8"; then generate+=("$name"); fi
done
if [ ${#generate[@]} -gt 0 ]; then
  echo "install-deps: generating ${generate[*]/%/.UTF-8}"
  for name in "${generate[@]}"; do
    "${SUDO[@]}" sed -i -E "s/^# *(${name}\.UTF-8 UTF-8)/\1/" /etc/locale.gen
    grep -qx "${name}.UTF-8 UTF-8" /etc/locale.gen ||
      echo "${name}.UTF-8 UTF-8" | "${SUDO[@]}" tee -a /etc/locale.gen >/dev/null
  done
  "${SUDO[@]}" locale-gen
fi
