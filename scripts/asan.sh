#!/usr/bin/env bash
# Builds the tests that hand frames, picture buffers, FFmpeg handles, readers,
# workers, plugins, views, drivers, job workers, joysticks, audio threads and their
# threads around with clang and AddressSanitizer/LeakSanitizer in a build
# folder of their own and runs them: everything handed out must come back (a
# leak fails the test), also when a stream, a sound or a driver is destroyed
# mid-open or mid-play.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${OSTREL_ASAN_BUILD_DIR:-build-asan}"
flags="-fsanitize=address -fno-omit-frame-pointer"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address" >/dev/null

# Whole test folders, then single tests ("folder/tst_Name").
folders=(video ptz player export)
tests=(
  bridge/tst_VideoPlugin
  bridge/tst_PluginController
  bridge/tst_AudioStream
  bridge/tst_JoystickPlugin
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
cmake --build "$build" -j 6 --target "${targets[@]}"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:exitcode=23"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
pattern="^($(IFS='|'; echo "${regex[*]}"))"
ctest --test-dir "$build" -R "$pattern" -E '_xvfb$' -j 4 --output-on-failure
