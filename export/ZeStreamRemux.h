#pragma once

#include <QObject>
#include <QString>

// Copies the streams of an input (a file of concatenated compressed frames,
// or a stream address) into a new container without re-encoding, timing
// every packet from a constant frame rate. Video, audio and subtitles are
// kept, other streams dropped.
class ZeStreamRemux : public QObject
{
    Q_OBJECT
public:
    ZeStreamRemux();
    ~ZeStreamRemux() override;

    // 0 on success (temporary_output moved to destination, which is written
    // as named, input deleted); otherwise 1 or one of -15 to -21.
    int remux(QString input, const QString& temporary_output, const QString& destination, double fps);
    // The system's error number of the last call's failure to put the file
    // at destination (ENOSPC, ENOENT...); 0 when it was not that.
    int destination_error() const { return m_destination_error; }

private:
    int m_destination_error = 0;
};
