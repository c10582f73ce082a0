#!/usr/bin/env bash
# Installs the Debian packages Tarvix builds, runs and tests with. Quiet and quick when all are present.
set -euo pipefail
pkgs=(
  cmake ninja-build g++ pkg-config make
  libhidapi-dev libudev-dev libusb-1.0-0-dev libx11-dev libxcb1-dev
  libglib2.0-dev libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libpulse-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-x gstreamer1.0-tools
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libyuv-dev libturbojpeg0-dev
  qt6-base-dev qt6-svg-dev libgl-dev fonts-crosextra-carlito
  xvfb xauth qt6-wayland weston
  umockdev libumockdev-dev
  pulseaudio pulseaudio-utils gstreamer1.0-pulseaudio
  dpkg-dev file lintian help2man appstream desktop-file-utils bash-completion
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
