#pragma once

#include <QtGlobal>
#include <atomic>
#include <memory>

class QThread;

// Measures how long the GUI thread takes to answer: from a thread of its
// own it posts a call to the GUI thread every few milliseconds and keeps the
// longest wait for one to run (a call still waiting counts too).
class GuiStallProbe
{
public:
    GuiStallProbe();
    ~GuiStallProbe();
    GuiStallProbe(const GuiStallProbe&) = delete;
    GuiStallProbe& operator=(const GuiStallProbe&) = delete;

    qint64 longest_ms() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::unique_ptr<QThread> m_thread;
};
