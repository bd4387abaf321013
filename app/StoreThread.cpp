#include "app/StoreThread.h"

#include "app/Http_singleton.h"
#include "app/Log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <QSettings>
#include <QThread>

namespace {

// The GUI thread's handle: Qt would write the file from the GUI thread at
// its next event after a change; the store thread writes it instead.
class GuiHandle final : public QSettings
{
public:
    using QSettings::QSettings;

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::UpdateRequest)
            return true;
        return QSettings::event(event);
    }
};

std::unique_ptr<QSettings> open_store()
{
    Http_singleton* hs = Http_singleton::instance();
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, hs->get_store_organisation(),
                                       hs->get_store_application());
}

QMutex g_mutex;
std::atomic<qint64> g_inline_limit{StoreThread::kInlineWriteBytes};
StoreThread* g_instance = nullptr;
std::unique_ptr<GuiHandle> g_gui_handle;

void shut_down_at_exit()
{
    StoreThread::shut_down();
}

} // namespace

class StoreThread::Worker : public QObject
{
public:
    QSettings& store()
    {
        if (!m_store)
            m_store = open_store();
        return *m_store;
    }
    void reset() { m_store.reset(); }

private:
    std::unique_ptr<QSettings> m_store;
};

StoreThread::StoreThread()
    : m_thread(std::make_unique<QThread>())
    , m_worker(new Worker)
{
    m_path = open_store()->fileName();
    m_thread->setObjectName(QStringLiteral("settings store"));
    m_worker->moveToThread(m_thread.get());
    m_thread->start();
}

StoreThread::~StoreThread()
{
    if (m_thread->isRunning()) {
        QMetaObject::invokeMethod(
            m_worker, [w = m_worker] { w->reset(); }, Qt::BlockingQueuedConnection);
        m_thread->quit();
        m_thread->wait();
    }
    delete m_worker;
}

StoreThread* StoreThread::instance()
{
    QMutexLocker lock(&g_mutex);
    if (!g_instance) {
        g_instance = new StoreThread;
        // Before the application object goes: the last changes are written.
        qAddPostRoutine(shut_down_at_exit);
    }
    return g_instance;
}

QSettings& StoreThread::gui_handle()
{
    instance();
    QMutexLocker lock(&g_mutex);
    if (!g_gui_handle) {
        Http_singleton* hs = Http_singleton::instance();
        g_gui_handle = std::make_unique<GuiHandle>(QSettings::NativeFormat, QSettings::UserScope,
                                                   hs->get_store_organisation(), hs->get_store_application());
    }
    return *g_gui_handle;
}

bool StoreThread::running()
{
    QMutexLocker lock(&g_mutex);
    return g_instance != nullptr;
}

void StoreThread::request_reload()
{
    m_reload_asked = true;
    request_flush();
}

void StoreThread::request_flush()
{
    if (m_flush_asked.exchange(true))
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        // After the event being handled: what it reads next is not held up
        // by the write.
        QMetaObject::invokeMethod(
            this, [this] { post_flush(); }, Qt::QueuedConnection);
    } else {
        post_flush();
    }
}

void StoreThread::post_flush()
{
    QMetaObject::invokeMethod(
        m_worker,
        [this] {
            m_flush_asked = false;
            const bool reload = m_reload_asked.exchange(false);
            m_busy = true;
            m_worker->store().sync();
            note_written();
            m_busy = false;
            if (reload)
                note_changed();
            // Told on the thread of this object, the GUI thread.
            QMetaObject::invokeMethod(
                this, [this] { emit flushed(); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

StoreThread::Stamp StoreThread::stamp() const
{
    const QFileInfo file(m_path);
    if (!file.exists())
        return Stamp{};
    return Stamp{file.size(), file.lastModified().toMSecsSinceEpoch()};
}

void StoreThread::note_written()
{
    const Stamp now = stamp();
    QMutexLocker lock(&m_stamp_mutex);
    m_known = now;
    m_known_set = true;
}

bool StoreThread::writes_inline() const
{
    const qint64 size = QFileInfo(m_path).size();
    return size < g_inline_limit.load();
}

void StoreThread::set_inline_write_limit_for_tests(qint64 bytes)
{
    g_inline_limit = bytes < 0 ? kInlineWriteBytes : bytes;
}

bool StoreThread::changed_elsewhere()
{
    // The store thread's own write may be under way.
    if (m_busy)
        return false;
    const Stamp now = stamp();
    QMutexLocker lock(&m_stamp_mutex);
    if (!m_known_set || m_known == now) {
        m_known = now;
        m_known_set = true;
        return false;
    }
    m_known = now;
    return true;
}

void StoreThread::flush_now()
{
    if (QThread::currentThread() == m_thread.get()) {
        m_worker->store().sync();
        note_written();
        return;
    }
    QMetaObject::invokeMethod(
        m_worker,
        [this] {
            m_busy = true;
            m_worker->store().sync();
            note_written();
            m_busy = false;
        },
        Qt::BlockingQueuedConnection);
}

void StoreThread::run(std::function<void(QSettings& store)> job, QObject* context, std::function<void()> done)
{
    QPointer<QObject> guarded(context);
    const bool with_context = context != nullptr;
    QMetaObject::invokeMethod(
        m_worker,
        [this, job = std::move(job), done = std::move(done), guarded, with_context] {
            m_busy = true;
            job(m_worker->store());
            note_written();
            m_busy = false;
            if (!done)
                return;
            QCoreApplication* app = QCoreApplication::instance();
            if (!app)
                return;
            QMetaObject::invokeMethod(
                app,
                [done, guarded, with_context] {
                    if (!with_context || guarded)
                        done();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void StoreThread::shut_down()
{
    StoreThread* instance = nullptr;
    std::unique_ptr<GuiHandle> handle;
    {
        QMutexLocker lock(&g_mutex);
        instance = std::exchange(g_instance, nullptr);
        handle = std::move(g_gui_handle);
    }
    if (!instance)
        return;
    // The jobs asked, then one write of everything the handles changed.
    instance->flush_now();
    delete instance;
    // Nothing left to write: its own write finds the file as it is.
    handle.reset();
}
