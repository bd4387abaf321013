#!/usr/bin/env bash
# Builds the live video tests, the video window's plugin and registry tests,
# the export tests (encoder, remux, server export and its row), the downloads
# page and the Downloads dialog's rows, the PTZ tests and the recorded-video
# player's tests
# with clang and AddressSanitizer/LeakSanitizer in a build folder of their own
# and runs them: every frame, picture buffer, FFmpeg handle, reader, worker,
# plugin, view, row, reply, driver, job worker and its thread handed out must come back
# (a leak fails the test).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${OSTREL_ASAN_BUILD_DIR:-build-asan}"
flags="-fsanitize=address -fno-omit-frame-pointer"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address" >/dev/null
targets="$(cd tests/video && ls tst_*.cpp | sed 's/^/video_/; s/\.cpp$//') bridge_tst_VideoPlugin bridge_tst_PluginController
  $(cd tests/export && ls tst_*.cpp | sed 's/^/export_/; s/\.cpp$//') downloads_tst_DownloadEncodeItem_Presentation
  downloads_tst_Download_presentation downloads_tst_DownloadItem
  $(cd tests/ptz && ls tst_*.cpp | sed 's/^/ptz_/; s/\.cpp$//')
  $(cd tests/player && ls tst_*.cpp | sed 's/^/player_/; s/\.cpp$//')"
# shellcheck disable=SC2086
cmake --build "$build" -j 6 --target $targets
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:exitcode=23"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
ctest --test-dir "$build" -R '^(video/|ptz/|player/|bridge/tst_VideoPlugin$|bridge/tst_PluginController$|export/|downloads/tst_DownloadEncodeItem_Presentation$|downloads/tst_Download_presentation$|downloads/tst_DownloadItem$)' -j 4 --output-on-failure
