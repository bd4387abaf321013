/*
 * Owns the queued frames and locks in each method. The mutex is not recursive, so calling these
 * methods with mutex() already held deadlocks.
 */
#include "video/FrameQueue.h"

#include "video/Frame.h"

FrameQueue::~FrameQueue()
{
    QMutexLocker lock(&m_mutex);
    for (Frame* f : m_frames)
        delete f;
    m_frames.clear();
}

int FrameQueue::size()
{
    QMutexLocker lock(&m_mutex);
    return int(m_frames.size());
}

void FrameQueue::push_back(Frame* frame)
{
    QMutexLocker lock(&m_mutex);
    m_frames.push_back(frame);
}

// The frame stays owned by the queue; another taker may remove it once the lock is released.
Frame* FrameQueue::front()
{
    QMutexLocker lock(&m_mutex);
    return m_frames.empty() ? nullptr : m_frames.front();
}

Frame* FrameQueue::take_front_if(Frame* expected)
{
    QMutexLocker lock(&m_mutex);
    // Compares pointers without reading the frame, so an expected frame that is already gone does
    // no harm.
    if (m_frames.empty() || m_frames.front() != expected)
        return nullptr;
    m_frames.pop_front();
    return expected;
}

Frame* FrameQueue::take_front()
{
    QMutexLocker lock(&m_mutex);
    if (m_frames.empty())
        return nullptr;
    Frame* f = m_frames.front();
    m_frames.pop_front();
    return f;
}
