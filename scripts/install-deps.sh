#!/usr/bin/env bash
# Installs what Ostrel needs to build, run and test on Debian 12.
set -euo pipefail
SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-webengine-dev
  qt6-webengine-dev-tools qt6-webchannel-dev qt6-multimedia-dev qt6-tools-dev
  qt6-tools-dev-tools qt6-l10n-tools qt6-translations-l10n libqt6svg6-dev
  libqt6opengl6-dev libgl-dev qt6-qpa-plugins qt6-image-formats-plugins
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtqml-workerscript
  qml6-module-qtquick-templates qml6-module-qtwebchannel
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
  libcurl4-openssl-dev curl libsdl2-dev libssl-dev openssl libzip-dev libarchive-dev
  libxml2-dev zlib1g-dev python3
  xvfb xauth x11-utils imagemagick fonts-dejavu-core libnss3-tools openbox libxcb1-dev
  dosfstools exfatprogs exfat-fuse
  clang-14 libclang-rt-14-dev llvm-14
  pulseaudio pulseaudio-utils gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-pulseaudio gstreamer1.0-libav gstreamer1.0-plugins-bad
)
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${packages[@]}"
