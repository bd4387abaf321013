#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer + AddressSanitizer) in a build
# folder of their own and runs each for a bounded time (OSTREL_FUZZ_SECONDS,
# 60 by default). Fails when a target finds a crash, a leak or an error.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${OSTREL_FUZZ_BUILD_DIR:-build-fuzz}"
seconds="${OSTREL_FUZZ_SECONDS:-60}"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOSTREL_BUILD_FUZZ=ON -DOSTREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target fuzz_stream_parser -j "${OSTREL_JOBS:-$(nproc)}"
corpus="$build/corpus/stream_parser"
mkdir -p "$corpus" "$build/artifacts"
"$build/fuzz/fuzz_stream_parser" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/artifacts/" "$corpus" fuzz/corpus
