#!/usr/bin/env bash
# Builds the live video tests and the video window's plugin and registry tests
# with clang and ThreadSanitizer in a build folder of their own and runs them:
# a field that two threads use without a lock or an atomic fails the test.
# Qt and FFmpeg are not built with ThreadSanitizer, so what they synchronise
# inside themselves is invisible to it: scripts/tsan.supp names those places.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${OSTREL_TSAN_BUILD_DIR:-build-tsan}"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOSTREL_SANITIZE=thread >/dev/null
targets="$(cd tests/video && ls tst_*.cpp | sed 's/^/video_/; s/\.cpp$//') bridge_tst_VideoPlugin bridge_tst_PluginController"
# shellcheck disable=SC2086
cmake --build "$build" -j 6 --target $targets
export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp halt_on_error=1 exitcode=66 second_deadlock_stack=1 report_signal_unsafe=0"
ctest --test-dir "$build" -R '^(video/|bridge/tst_VideoPlugin$|bridge/tst_PluginController$)' -j 4 --output-on-failure
