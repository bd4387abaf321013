#include "support/ThreadSafeTestLog.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace {

QtMessageHandler g_qtest = nullptr;
QMutex g_stderr_mutex;

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        if (g_qtest)
            g_qtest(type, context, message);
        return;
    }
    {
        QMutexLocker lock(&g_stderr_mutex);
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        std::fflush(stderr);
    }
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

namespace thread_safe_test_log {

void install()
{
    QtMessageHandler previous = qInstallMessageHandler(handler);
    if (previous != handler)
        g_qtest = previous;
}

} // namespace thread_safe_test_log
