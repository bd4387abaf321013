#!/usr/bin/env bash
# Installs, builds and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# Line tables are enough for the tests' stack traces: with full debug info every test
# program, each linking the whole tree, takes a hundred megabytes or more.
scripts/build.sh "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
build="${OSTREL_BUILD_DIR:-build}"
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure
# The live video and video-window tests again under AddressSanitizer/LeakSanitizer, then the
# fuzz targets for a bounded time.
scripts/asan.sh
scripts/fuzz.sh
