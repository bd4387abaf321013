#!/usr/bin/env bash
# Runs one test executable in a sandbox of its own: a temporary HOME (settings
# store, data folder and log), temporary XDG and TMP folders, offscreen Qt and
# dummy SDL drivers (OSTREL_TEST_QPA names another Qt platform: xcb under
# xvfb-run). Chromium's sandbox is switched off only as root.
set -u
sandbox=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-test.XXXXXX")
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" "$sandbox/tmp" "$sandbox/runtime" "$sandbox/config" "$sandbox/data" "$sandbox/cache"
chmod 700 "$sandbox/runtime"
export HOME="$sandbox/home"
export TMPDIR="$sandbox/tmp"
export XDG_RUNTIME_DIR="$sandbox/runtime"
export XDG_CONFIG_HOME="$sandbox/config"
export XDG_DATA_HOME="$sandbox/data"
export XDG_CACHE_HOME="$sandbox/cache"
export QT_QPA_PLATFORM="${OSTREL_TEST_QPA:-offscreen}"
export SDL_VIDEODRIVER=dummy
export SDL_AUDIODRIVER=dummy
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --disable-background-networking --disable-component-update --disable-sync --no-first-run"
if [ "$(id -u)" = "0" ]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export no_proxy="127.0.0.1,localhost"
cd "$sandbox/tmp"
"$@"
