#!/usr/bin/env bash
# Installs, builds and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
build="${OSTREL_BUILD_DIR:-build}"
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure
# The live video and video-window tests again under AddressSanitizer/LeakSanitizer, then the
# fuzz targets for a bounded time.
scripts/asan.sh
scripts/fuzz.sh
