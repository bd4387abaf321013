#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QThread;

// Rebuilds day indexes in the background: given a day folder, or a folder of
// day folders, runs one ZeIndexManager per day, each in a thread of its own,
// at most max_parallel_days() at once (the others wait their turn). Relays
// the days' error texts and reports once, with allFinished, when every day is
// done. A request while a run is under way is ignored.
class ZeIndexController : public QObject
{
    Q_OBJECT
public:
    explicit ZeIndexController(QObject* parent = nullptr);
    // Starts no waiting day and returns once the running days have ended.
    ~ZeIndexController() override;

    void startBackgroundGeneration(const QString& path);

    static int max_parallel_days();

signals:
    void allFinished();
    void errorOccurred(QString message);
    // Relayed from each day's manager, before its error if any.
    void dayIndexBuilt(QString day_folder, QByteArray index_json, bool written);

private slots:
    void onManagerFinished();

private:
    void startDay(const QString& day);

    int managerCount = 0;
    int finishedCount = 0;
    bool busy = false;
    QList<QPointer<QThread>> threads;
    QStringList waiting;
};
