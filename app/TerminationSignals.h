#pragma once

class QCoreApplication;

// Ends the event loop when the session or a supervisor asks the program to
// stop (SIGTERM, SIGINT, SIGHUP), so start-up's shutdown steps still run.
void quit_on_termination_signals(QCoreApplication* app);
