/*
 * Splits a request into day folders and works through them with a limited number of threads.
 * startBackgroundGeneration fills the first slots, and each finished day comes back through
 * onManagerFinished, which gives its slot to the next waiting day or ends the run. That signal is
 * queued, so the counters and the waiting list need no lock as long as requests are also made on
 * the controller's thread.
 */
#include "player/ZeIndexController.h"

#include "app/Log.h"
#include "player/ZeIndexManager.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QThread>

namespace {
// The format is strict and the date must exist: "2024-03-05" passes, "2024-3-5" and "2024-02-30"
// do not.
bool is_day_name(const QString& name)
{
    return QDate::fromString(name, QStringLiteral("yyyy-MM-dd")).isValid();
}
} // namespace

ZeIndexController::ZeIndexController(QObject* parent) : QObject(parent) {}

ZeIndexController::~ZeIndexController()
{
    waiting.clear();
    // Ended threads delete themselves, which turns their QPointer null. For the others, quit only
    // takes effect once the day in progress returns to the thread's event loop, so wait can last
    // as long as that day.
    for (const QPointer<QThread>& thread : std::as_const(threads)) {
        if (thread && thread->isRunning()) {
            thread->quit();
            thread->wait();
        }
    }
    log_message(QStringLiteral("[INFO] ZeIndex Controller:: destroy"));
}

int ZeIndexController::max_parallel_days()
{
    // At least one, because with a limit of 0 no day would start and allFinished would never come.
    return qMax(1, QThread::idealThreadCount());
}

void ZeIndexController::startBackgroundGeneration(const QString& path)
{
    if (busy) {
        log_message(QStringLiteral("[WARNING] ZeIndex Controller :: Une indexation est déjà en cours. Ignoré."));
        return;
    }
    const QFileInfo info(path);
    if (!info.exists()) {
        const QString message = QStringLiteral("Le chemin n'existe pas : ") + path;
        log_message(QStringLiteral("[ERROR] ZeIndex Controller :: ") + message);
        // A caller waits for allFinished: it comes, after the reason.
        emit errorOccurred(message);
        emit allFinished();
        return;
    }
    QStringList days;
    if (info.isDir() && is_day_name(info.fileName())) {
        days.append(info.absoluteFilePath());
    } else if (info.isDir()) {
        const QFileInfoList subs = QDir(path).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QFileInfo& sub : subs)
            if (is_day_name(sub.fileName()))
                days.append(sub.absoluteFilePath());
    }

    managerCount = 0;
    finishedCount = 0;
    busy = true;
    threads.clear();
    managerCount = int(days.size());
    waiting = days;
    // With 10 days and a limit of 4, four start now and six stay in waiting, while managerCount is
    // already 10.
    const int now = qMin(int(days.size()), max_parallel_days());
    for (int i = 0; i < now; ++i)
        startDay(waiting.takeFirst());
    // With no day to run, no manager will ever report, so the run is closed here. A path to a
    // plain file ends this way too.
    if (managerCount == 0) {
        busy = false;
        emit allFinished();
    }
}

void ZeIndexController::startDay(const QString& day)
{
    log_message(QStringLiteral("[INFO] ZeIndex Controller :: background generation :: day :: ") + day);
    auto* thread = new QThread(this);
    thread->setObjectName(QStringLiteral("ZeIndexWorker_") + QFileInfo(day).fileName());
    threads.append(thread);
    // Deletes itself once its day is done (deleteLater below).
    auto* manager = new ZeIndexManager;
    manager->moveToThread(thread);
    // The manager is the context object and has been moved to the thread, so the day's work runs
    // there and not on the controller's thread.
    connect(thread, &QThread::started, manager, [manager, day] { manager->background_generation(day); });
    connect(manager, &ZeIndexManager::dayIndexBuilt, this, &ZeIndexController::dayIndexBuilt, Qt::QueuedConnection);
    connect(manager, &ZeIndexManager::errorOccurred, this, &ZeIndexController::errorOccurred, Qt::QueuedConnection);
    connect(manager, &ZeIndexManager::finished, this, &ZeIndexController::onManagerFinished, Qt::QueuedConnection);
    // Tear-down starts from the manager's finished signal: the thread's loop is told to end, the
    // manager is deleted, and the QThread object goes last, once its loop has ended.
    connect(manager, &ZeIndexManager::finished, thread, &QThread::quit);
    connect(manager, &ZeIndexManager::finished, manager, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
}

void ZeIndexController::onManagerFinished()
{
    ++finishedCount;
    log_message(QStringLiteral("[INFO] ZeIndex Controller :: manager finished :: ") + QString::number(finishedCount)
                + QStringLiteral(" / ") + QString::number(managerCount));
    if (!waiting.isEmpty())
        startDay(waiting.takeFirst());
    // The total covers waiting days too, so starting one above cannot end the run early: of 10
    // days, only the tenth report matches. busy is cleared before the signal, so a directly
    // connected slot may start a new run.
    if (finishedCount == managerCount) {
        busy = false;
        emit allFinished();
    }
}
