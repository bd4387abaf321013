#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer + AddressSanitizer) in a build
# folder of their own and runs each for its share of a bounded time
# (OSTREL_FUZZ_SECONDS in all, 60 by default). Fails when a target finds a
# crash, a leak or an error.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${OSTREL_FUZZ_BUILD_DIR:-build-fuzz}"
seconds="${OSTREL_FUZZ_SECONDS:-60}"
targets=(stream_parser onvif_replies)
share=$(( seconds / ${#targets[@]} ))
(( share > 0 )) || share=1
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" \
  -DOSTREL_BUILD_FUZZ=ON -DOSTREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target "${targets[@]/#/fuzz_}" -j "${OSTREL_JOBS:-$(nproc)}"
mkdir -p "$build/artifacts"
run() {  # target, max length, seed folders...
  local target=$1 max_len=$2
  shift 2
  mkdir -p "$build/corpus/$target"
  local dict=()
  [[ -f "fuzz/$target.dict" ]] && dict=(-dict="fuzz/$target.dict")
  "$build/fuzz/fuzz_$target" -max_total_time="$share" -max_len="$max_len" -rss_limit_mb=2048 \
    "${dict[@]}" -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" "$build/corpus/$target" "$@"
}
run stream_parser 65536 fuzz/corpus
run onvif_replies 16384 fuzz/corpus_onvif
