#pragma once

// The resource trees live in a static library: whoever uses them (main,
// tests) calls this once, after which ":/imgs/..." paths resolve.
void ostrel_init_resources();
