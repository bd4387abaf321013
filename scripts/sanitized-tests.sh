#!/usr/bin/env bash
# Builds the tests that hand frames, picture buffers, FFmpeg handles, readers,
# workers, plugins, views, drivers, job workers, joysticks, audio threads and their
# threads around with clang 14 and one sanitizer (address or thread) in a build
# folder of their own, and runs them. Called by scripts/asan.sh and
# scripts/tsan.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
sanitizer="$1"
build="$2"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" \
  -DOSTREL_SANITIZE="$sanitizer" >/dev/null

# Whole test folders, then single tests ("folder/tst_Name").
folders=(video ptz player export)
tests=(
  bridge/tst_VideoPlugin
  bridge/tst_PluginController
  bridge/tst_AudioStream
  bridge/tst_JoystickPlugin
  downloads/tst_DownloadEncodeItem_Presentation
  downloads/tst_Download_presentation
  downloads/tst_DownloadItem
  downloads/tst_ArchiveDownload
  transcode/tst_TransferQueues
  transcode/tst_TransferTab
)
# Of those, the tests that load Qt Quick pages: Qt Quick's caches keep the
# textures of their images past the end of the program, which only full
# stacks tell apart from a leak of ours; full stacks are too slow for the
# TLS tests, so only these run with them.
quick=(
  video/tst_BandeauConfig
  video/tst_Bandeau_display
  player/tst_ExportPopup
  player/tst_PlayerPages
  player/tst_Ze_Player_qmlpresentation
)

targets=()
regex=()
for folder in "${folders[@]}"; do
  for src in tests/"$folder"/tst_*.cpp; do
    name=$(basename "$src" .cpp)
    case "$name" in *_xvfb) continue ;; esac
    targets+=("${folder}_${name}")
  done
  regex+=("$folder/")
done
for test in "${tests[@]}"; do
  targets+=("${test/\//_}")
  regex+=("$test\$")
done
cmake --build "$build" -j "${OSTREL_JOBS:-$(nproc)}" --target "${targets[@]}"
pattern="^($(IFS='|'; echo "${regex[*]}"))"
quick_pattern="^($(IFS='|'; echo "${quick[*]}"))\$"
ctest --test-dir "$build" -R "$pattern" -E "_xvfb(_.*)?\$|$quick_pattern" -j 4 --output-on-failure
ASAN_OPTIONS="${ASAN_OPTIONS:-}:fast_unwind_on_malloc=0" \
  ctest --test-dir "$build" -R "$quick_pattern" -j 4 --output-on-failure
