#!/usr/bin/env bash
# Builds the live video tests, the video window's plugin and registry tests and
# the live audio tests with clang and AddressSanitizer/LeakSanitizer in a build
# folder of their own and runs them: every frame, picture buffer, FFmpeg
# handle, plugin, view and audio thread handed out must come back (a leak
# fails the test), also when a stream or a sound is destroyed mid-open or
# mid-play.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${OSTREL_ASAN_BUILD_DIR:-build-asan}"
flags="-fsanitize=address -fno-omit-frame-pointer"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address" >/dev/null
targets="$(cd tests/video && ls tst_*.cpp | sed 's/^/video_/; s/\.cpp$//') bridge_tst_VideoPlugin bridge_tst_PluginController bridge_tst_AudioStream"
# shellcheck disable=SC2086
cmake --build "$build" -j 6 --target $targets
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:exitcode=23"
ctest --test-dir "$build" -R '^(video/|bridge/tst_VideoPlugin$|bridge/tst_PluginController$|bridge/tst_AudioStream$)' -j 4 --output-on-failure
