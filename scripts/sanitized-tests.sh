#!/usr/bin/env bash
# Builds the live video tests and the video window's plugin and registry tests
# with clang 14 and one sanitizer (address or thread) in a build folder of
# their own, and runs them. Called by scripts/asan.sh and scripts/tsan.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
sanitizer="$1"
build="$2"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOSTREL_SANITIZE="$sanitizer" >/dev/null
targets="$(cd tests/video && ls tst_*.cpp | sed 's/^/video_/; s/\.cpp$//') bridge_tst_VideoPlugin bridge_tst_PluginController"
# shellcheck disable=SC2086
cmake --build "$build" -j "${OSTREL_JOBS:-$(nproc)}" --target $targets
ctest --test-dir "$build" -R '^(video/|bridge/tst_VideoPlugin$|bridge/tst_PluginController$)' -j 4 --output-on-failure
