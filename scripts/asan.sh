#!/usr/bin/env bash
# The live video tests and the video window's plugin and registry tests under
# AddressSanitizer/LeakSanitizer: every frame, picture buffer, FFmpeg handle,
# plugin and view handed out must come back (a leak fails the test).
set -euo pipefail
cd "$(dirname "$0")/.."
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:exitcode=23"
exec scripts/sanitized-tests.sh address "${OSTREL_ASAN_BUILD_DIR:-build-asan}"
