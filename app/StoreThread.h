#pragma once

#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QSettings;
class QThread;

// The thread that writes the settings store. Writing the store rewrites its
// whole file, which takes a large share of a second with tens of thousands
// of favourites: the GUI thread keeps its changes in one handle (every
// handle of the process shares the store's keys in memory) and writes a
// small store's file itself as each operation ends; a large store's is
// written by this thread once the GUI thread is done with the event that
// changed it. Long store work (an import) runs here too, one job at a time,
// in the order asked.
class StoreThread : public QObject
{
    Q_OBJECT
public:
    // Created on first use; ended by shut_down (or when the application goes).
    static StoreThread* instance();
    // The GUI thread's handle on the store, made on first use.
    static QSettings& gui_handle();
    // The store's handles shared by the GUI thread exist.
    static bool running();

    // The store is written soon, after the GUI thread's current event when
    // asked from it. Any thread; asks made before a write are merged.
    void request_flush();
    // The file changed elsewhere: the shared keys are read from it again
    // (with this process's changes kept), then the generation moves on.
    void request_reload();

    // Moves on at every change of the store's keys in this process and at
    // every change of its file found from elsewhere: what was read at one
    // value is the store's as long as the value holds.
    static quint64 generation() { return s_generation.load(); }
    // The same, for the changes that may touch favourites (any but those of
    // group records and of other settings): a listing whose favourites were
    // read at one value keeps them while it holds.
    static quint64 favourites_generation() { return s_favourites_generation.load(); }
    static void note_changed(bool favourites = true)
    {
        ++s_generation;
        if (favourites)
            ++s_favourites_generation;
    }
    // Written now; waits for the store thread (for the end of the program
    // and for tests, never for a user's action).
    void flush_now();
    // Runs job on the store thread with its own handle on the store, after
    // what was asked before; done is then called on the GUI thread (when
    // context still exists).
    void run(std::function<void(QSettings& store)> job, QObject* context = nullptr,
             std::function<void()> done = {});
    // True while the store thread writes the file or runs a job.
    bool busy() const { return m_busy.load(); }
    // A store whose file is smaller than this is written at once, by the
    // thread that changed it, when its operation ends: a few milliseconds.
    static constexpr qint64 kInlineWriteBytes = 128 * 1024;
    bool writes_inline() const;
    static void set_inline_write_limit_for_tests(qint64 bytes);
    // The store's file changed since the store thread last wrote it or this
    // was last asked (another program, a handle of another thread): true
    // once for each change.
    bool changed_elsewhere();

    // Writes what is left and ends the thread; the GUI handle goes too.
    static void shut_down();

signals:
    // A write of the file ended (for the page's tests and benchmarks).
    void flushed();
    // The listing read ahead at start is there (Settings::read_listing_ahead).
    void listing_ahead_read();

private:
    StoreThread();
    ~StoreThread() override;
    void post_flush();
    // On the store thread, after it wrote the file.
    void note_written();
    struct Stamp {
        qint64 size = -1;
        qint64 modified_ms = -1;
        bool operator==(const Stamp& o) const { return size == o.size && modified_ms == o.modified_ms; }
    };
    Stamp stamp() const;

    class Worker;
    std::unique_ptr<QThread> m_thread;
    Worker* m_worker = nullptr;  // lives on m_thread
    // From 1: 0 stands for none.
    static inline std::atomic<quint64> s_generation{1};
    static inline std::atomic<quint64> s_favourites_generation{1};
    std::atomic<bool> m_flush_asked{false};
    std::atomic<bool> m_reload_asked{false};
    std::atomic<bool> m_busy{false};
    QString m_path;  // the store's file
    mutable QMutex m_stamp_mutex;
    Stamp m_known;   // as this process last left the file
    bool m_known_set = false;
};
