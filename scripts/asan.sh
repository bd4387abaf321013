#!/usr/bin/env bash
# Builds the live video tests and the video window's plugin and registry tests
# with clang and AddressSanitizer/LeakSanitizer in a build folder of their own
# and runs them: every frame, picture buffer, FFmpeg handle, plugin and view
# handed out must come back (a leak fails the test).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${OSTREL_ASAN_BUILD_DIR:-build-asan}"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOSTREL_SANITIZE=address >/dev/null
targets="$(cd tests/video && ls tst_*.cpp | sed 's/^/video_/; s/\.cpp$//') bridge_tst_VideoPlugin bridge_tst_PluginController"
# shellcheck disable=SC2086
cmake --build "$build" -j 6 --target $targets
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:exitcode=23"
ctest --test-dir "$build" -R '^(video/|bridge/tst_VideoPlugin$|bridge/tst_PluginController$)' -j 4 --output-on-failure
