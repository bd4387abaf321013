#pragma once

// QtTest's message handler names the running test function and row, which
// the main thread changes between rows: a line logged by another thread at
// that moment (a reader still ending after its row) can read them half
// changed and crash the test. Once installed, lines of other threads go
// straight to stderr; the main thread's still reach QtTest. Install it in
// initTestCase, after QtTest has put its own handler in place.
namespace thread_safe_test_log {
void install();
}
