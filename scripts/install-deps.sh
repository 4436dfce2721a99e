#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and running Penwhisk needs.
# Idempotent and non-interactive; run as root (or through sudo).
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang-format git
  # libraries of the program
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 libgl-dev libglx-dev libopengl-dev
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libpcre2-dev libutf8proc-dev libmd4c-dev
  libsecret-1-dev libglib2.0-dev libatspi2.0-dev
  libx11-dev libxi-dev libxtst-dev libx11-xcb-dev libxcb1-dev libxcb-keysyms1-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev libcpp-httplib-dev zlib1g-dev python3
  python3-numpy
  # the headless desktop the end-to-end tests run on
  xvfb openbox dbus dbus-x11 at-spi2-core x11-utils xdotool xclip gnome-keyring libsecret-tools
  libglib2.0-bin python3-gi gir1.2-gtk-3.0 gir1.2-atspi-2.0 trayer imagemagick
  qt6-qpa-plugins fonts-dejavu-core
  # real applications the desktop tests drive: a Qt 5 editor, a GTK 3 editor, two browsers,
  # a GTK 4 editor, a KDE Frameworks 5 editor
  featherpad mousepad firefox-esr chromium gnome-text-editor kwrite
  # the runtime model tests built for aarch64 and run under user-mode emulation
  g++-aarch64-linux-gnu qemu-user
  # the fuzz targets: Clang with libFuzzer and the sanitizer runtimes
  clang-14 libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
