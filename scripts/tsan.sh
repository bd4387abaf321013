#!/usr/bin/env bash
# The same tests under ThreadSanitizer, run by hand (no stage of the test
# command): Qt is not built with ThreadSanitizer, so what it orders inside
# itself is invisible to it; scripts/tsan.supp names those places.
set -euo pipefail
cd "$(dirname "$0")/.."
export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp halt_on_error=1 exitcode=66 second_deadlock_stack=1 report_signal_unsafe=0"
exec scripts/sanitized-tests.sh thread "${OSTREL_TSAN_BUILD_DIR:-build-tsan}"
