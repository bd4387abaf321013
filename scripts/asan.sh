#!/usr/bin/env bash
# The tests that hand frames, buffers, FFmpeg handles, readers, workers,
# plugins, views, drivers and threads around, under AddressSanitizer and
# LeakSanitizer: everything handed out must come back (a leak fails the test),
# also when a stream, a sound or a driver is destroyed mid-open or mid-play.
set -euo pipefail
cd "$(dirname "$0")/.."
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:exitcode=23"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
exec scripts/sanitized-tests.sh address "${OSTREL_ASAN_BUILD_DIR:-build-asan}"
