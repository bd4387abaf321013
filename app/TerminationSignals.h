#pragma once

#include <functional>

class QCoreApplication;

// Ends the event loop when the session or a supervisor asks the program to
// stop (SIGTERM, SIGINT, SIGHUP), so start-up's shutdown steps still run.
// close_windows runs first, for the windows' own closing steps; the loop
// ends afterwards whatever a window answered.
void quit_on_termination_signals(QCoreApplication* app, std::function<void()> close_windows = {});
