#include "support/GuiStallProbe.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <mutex>

struct GuiStallProbe::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
    bool answered = true;
    qint64 posted_ms = 0;
    qint64 longest_ms = 0;

    static qint64 now_ms() { return QDeadlineTimer::current().deadline(); }
};

GuiStallProbe::GuiStallProbe()
    : m_state(std::make_shared<State>())
{
    std::shared_ptr<State> state = m_state;
    m_thread.reset(QThread::create([state] {
        std::unique_lock lock(state->mutex);
        while (!state->stop) {
            state->answered = false;
            state->posted_ms = State::now_ms();
            lock.unlock();
            QMetaObject::invokeMethod(QCoreApplication::instance(), [state] {
                std::lock_guard answer(state->mutex);
                state->longest_ms = std::max(state->longest_ms, State::now_ms() - state->posted_ms);
                state->answered = true;
                state->changed.notify_all();
            }, Qt::QueuedConnection);
            lock.lock();
            state->changed.wait(lock, [&] { return state->answered || state->stop; });
            // The next call a little later, unless the probe ends.
            state->changed.wait_for(lock, std::chrono::milliseconds(5), [&] { return state->stop; });
        }
    }));
    m_thread->start();
}

GuiStallProbe::~GuiStallProbe()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stop = true;
        m_state->changed.notify_all();
    }
    m_thread->wait();
}

qint64 GuiStallProbe::longest_ms() const
{
    std::lock_guard lock(m_state->mutex);
    if (!m_state->answered)
        return std::max(m_state->longest_ms, State::now_ms() - m_state->posted_ms);
    return m_state->longest_ms;
}
