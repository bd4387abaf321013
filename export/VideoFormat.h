#pragma once

#include <QObject>
#include <QString>

// The export formats a server page may ask for: the file extension (without
// its dot) and the codec of each. A name with an empty answer is no format.
class VideoFormat : public QObject
{
    Q_OBJECT
public:
    VideoFormat() = delete;

    // Names compare exactly; any thread.
    static QString get_extension(const QString& format_name);
    static QString get_codec(const QString& format_name);
};
