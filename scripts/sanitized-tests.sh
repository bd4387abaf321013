#!/usr/bin/env bash
# Builds the tests that hand frames, picture buffers, FFmpeg handles, readers,
# workers, plugins, views, drivers, job workers, audio threads and their
# threads around with clang 14 and one sanitizer (address or thread) in a build
# folder of their own, and runs them. Called by scripts/asan.sh and
# scripts/tsan.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
sanitizer="$1"
build="$2"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOSTREL_SANITIZE="$sanitizer" >/dev/null

# Whole test folders, then single tests ("folder/tst_Name").
folders=(video ptz player export)
tests=(
  bridge/tst_VideoPlugin
  bridge/tst_PluginController
  bridge/tst_AudioStream
  downloads/tst_DownloadEncodeItem_Presentation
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
ctest --test-dir "$build" -R "$pattern" -E '_xvfb$' -j 4 --output-on-failure
