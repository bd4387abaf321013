#pragma once

#include <QString>

// Starts the out-of-process crash handler once at start: the handler
// program beside the executable, writing into the "crash_reports" database
// of the data folder. Both database folders are created either way; a
// missing handler is logged and start-up goes on.
void start_crash_handler();

// Where the handler program is looked for.
QString crash_handler_path();

// The crash database: "crash_reports" in the data folder.
QString crash_database_path();
