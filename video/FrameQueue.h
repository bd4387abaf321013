#pragma once

#include <QMutex>
#include <deque>

class Frame;

// The frame FIFO a consumer shares with its producer: frames are appended at
// the back and taken from the front, always under the queue's own lock. It is
// held by shared ownership, so a producer that outlives its consumer still
// appends to live memory; frames left in it die with it.
class FrameQueue
{
public:
    FrameQueue() = default;
    ~FrameQueue();
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    QMutex& mutex() { return m_mutex; }
    // Only with mutex() held.
    std::deque<Frame*>& frames() { return m_frames; }

    int size();
    void push_back(Frame* frame);
    Frame* front();
    // Takes the front frame off when it is still `expected`; null otherwise.
    Frame* take_front_if(Frame* expected);
    Frame* take_front();

private:
    QMutex m_mutex;
    std::deque<Frame*> m_frames;
};
