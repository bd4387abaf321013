#pragma once

#include <QApplication>
#include <QEvent>

#include <ctime>
#include <functional>

// The application of a benchmark that times the paints of some widgets
// (those the filter accepts): CPU time of the GUI thread spent in each one's
// paint event, its children's not counted apart.
class PaintTimedApplication : public QApplication
{
public:
    using QApplication::QApplication;

    struct Paints {
        long count = 0;
        double seconds = 0;
        double us_each() const { return count ? seconds * 1e6 / double(count) : 0; }
    };
    // Which of the timed kinds a widget is (0, 1, ...), or -1.
    std::function<int(QObject*)> kind_of;
    Paints paints[2];

    void reset()
    {
        paints[0] = Paints();
        paints[1] = Paints();
    }

    bool notify(QObject* receiver, QEvent* event) override
    {
        const int kind = event->type() == QEvent::Paint && kind_of ? kind_of(receiver) : -1;
        if (kind < 0 || kind > 1)
            return QApplication::notify(receiver, event);
        const double t0 = thread_cpu();
        const bool done = QApplication::notify(receiver, event);
        paints[kind].seconds += thread_cpu() - t0;
        ++paints[kind].count;
        return done;
    }

    static double thread_cpu()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    }
};
